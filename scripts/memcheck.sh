#!/usr/bin/env bash
# Runs qdshade on a few example networks (one thread and several, a
# MaterialX document, a bake through the image layer), qdinfo, and qdrender
# on two tiny scenes (one textured and lit by an environment map, written as
# a set of PNG files) under valgrind's memcheck. Any memory error or definite
# leak fails; tests/valgrind.supp holds the only suppressions, each with
# its reason.
#
# --run-libc-freeres=no: at exit valgrind would call glibc's own clean-up,
# which frees the dynamic loader's records of a library opened with dlopen
# (qdshade's image layer) but not the dependency lists they point to, so
# those would read as lost. glibc's memory is then reported as still in use,
# which is not an error; no leak of ours is affected.
set -euo pipefail
build=${1:-build}
bin=$build/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

vg=(valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite --run-libc-freeres=no
    --show-leak-kinds=definite --suppressions=tests/valgrind.supp --num-callers=40)
printf '{"u": 0.25, "v": 0.5}\n{"u": 0.75, "P": [1, 2, 3], "user": {"Pref": [0.5, 0.5, 0]}}\n{"u": "nan"}\n' >"$work/in.jsonl"
cat >"$work/scene.json" <<SCENE
{"options": {"resolution": [8, 6], "samples": 1, "output": "$work/tiny.exr"},
 "camera": {"position": [0, 1, 4], "lookAt": [0, 0.5, 0], "fov": 40},
 "lights": [{"type": "point", "position": [3, 4, 3], "intensity": 40}],
 "nodes": [{"name": "noise", "type": "qdFractal"},
           {"name": "lit", "type": "qdsLitSurface", "params": {"diffuseColor": {"link": "noise"}}},
           {"name": "curvature", "type": "qdCurvature"}],
 "objects": [{"name": "ball", "type": "sphere", "shader": "lit"},
             {"name": "floor", "type": "plane", "size": 6, "shader": "curvature"}]}
SCENE
# A texture, an environment map and a set of PNG files (the beauty and a
# layer file each).
cat >"$work/textured.json" <<SCENE
{"options": {"resolution": [8, 6], "samples": 1, "output": "$work/textured.png", "channels": ["Z", "N"]},
 "camera": {"position": [0, 1, 4], "lookAt": [0, 0.5, 0], "fov": 40},
 "lights": [{"type": "environment", "file": "$PWD/examples/scenes/lookdev/sky.exr"}],
 "nodes": [{"name": "paint", "type": "qdsImage", "params": {"filename": "$PWD/examples/scenes/lookdev/ground.tx"}},
           {"name": "lit", "type": "qdsLitSurface", "params": {"diffuseColor": {"link": "paint"}}}],
 "objects": [{"name": "ball", "type": "sphere", "shader": "lit"}]}
SCENE
"$bin/qdinfo" --convert examples/layer-color.json "$work/layer-color.mtlx" >/dev/null

failed=0
run() {
  echo "memcheck: $*" >&2
  if ! "${vg[@]}" "$@" >"$work/out" 2>"$work/err"; then
    cat "$work/err" >&2
    failed=$((failed + 1))
  fi
}
run "$bin/qdshade" --input "$work/in.jsonl" examples/remap-float.json
run "$bin/qdshade" --input "$work/in.jsonl" --threads 3 examples/cel.json
run "$bin/qdshade" --input "$work/in.jsonl" examples/gabor-noise-uv.json
run "$bin/qdshade" --input "$work/in.jsonl" "$work/layer-color.mtlx"
run "$bin/qdshade" --bake 6x4 --threads 2 --image "$work/bake.png" examples/pattern-uv.json
run "$bin/qdinfo" qdCellNoise
run "$bin/qdrender" --quiet --threads 3 "$work/scene.json"
run "$bin/qdrender" --quiet --threads 2 "$work/textured.json"
[ "$failed" -eq 0 ] || { echo "memcheck: $failed runs with errors" >&2; exit 1; }
echo "memcheck: clean" >&2
