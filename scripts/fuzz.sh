#!/usr/bin/env bash
# Fuzzes every loader with libFuzzer (clang, AddressSanitizer and UBSan):
# scenes, networks, qdshade's sample lines, MaterialX documents, image files
# and the studio's requests, each for
# FUZZ_SECONDS (default 60) on FUZZ_JOBS parallel workers (default 4), or only
# the targets named as arguments. Not part of make test.
#
# Each target starts from its seed folders (the list CMake writes to
# build-fuzz/fuzz/<target>.seeds: examples, corpora under tests/ and the
# target's tests/fuzz-regressions folder), with a dictionary of our formats'
# keys and every node type, parameter and value name of the build, and keeps
# its growing corpus in build-fuzz/corpus/<target>. Inputs that crash, time
# out (FUZZ_TIMEOUT seconds, default 10) or run out of memory land in
# build-fuzz/findings/<target>; once fixed, copy them to
# tests/fuzz-regressions/<target>/, where make test replays them. Leaks of
# the libraries we use are suppressed by tests/lsan.supp, each with its reason.
set -euo pipefail
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-4}
timeout=${FUZZ_TIMEOUT:-10}
dir=build-fuzz
root=$PWD
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(scene network samples materialx images requests)
declare -A maxlen=([scene]=4096 [network]=4096 [samples]=4096 [materialx]=8192 [images]=16384 [requests]=8192)

CC=clang CXX=clang++ CXXFLAGS="-fsanitize=fuzzer-no-link,address,undefined" LDFLAGS="-fsanitize=address,undefined" \
  cmake -S . -B $dir -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQD_FUZZ=ON -DQD_WERROR=ON >/dev/null
cmake --build $dir -j "${JOBS:-8}" --target "${targets[@]/#/fuzz_}" qdinfo qd_all_plugins qdstudio_page

# Dictionaries: the keys of our formats and every node type, parameter and
# enumeration value name the build has, as JSON strings and as MaterialX.
$dir/bin/qdinfo --json >"$dir/fuzz/types.json"
python3 - "$dir/fuzz" <<'PY'
import json, sys
folder = sys.argv[1]
types = json.load(open(folder + "/types.json"))["nodes"]
names = set()
for t in types:
    names.add(t["name"])
    for p in t["params"]:
        names.add(p["name"])
        names.update(p.get("values", []))
keys = ["nodes", "name", "type", "params", "link", "root", "options", "camera", "lights", "background",
        "objects", "resolution", "samples", "output", "channels", "threads", "position", "lookAt", "up", "fov",
        "direction", "color", "intensity", "radius", "size", "file", "rest", "transform", "translate", "rotate",
        "scale", "shader", "traceSets", "user", "flipNormals", "sphere", "plane", "box", "mesh", "point",
        "distant", "nan", "inf", "-inf", "P", "Po", "N", "Nf", "Ng", "Ngf", "Ns", "dPdu", "dPdv", "Ld", "Rd",
        "Ro", "u", "v", "area", "fi", "tid", "Rr", "Rt", "object", "messages", "Pref"]
def entry(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'
def write(target, tokens):
    with open(f"{folder}/{target}.dict", "w") as out:
        for tok in sorted(set(tokens)):
            out.write(entry(tok) + "\n")
json_tokens = ['"' + n + '"' for n in names | set(keys)] + [".r", ".g", ".b", ".x", ".y", ".z", "{\"link\": "]
for t in ("scene", "network", "samples"):
    write(t, json_tokens)
# The studio's bodies are networks and paths; image files get the formats' magic.
write("requests", json_tokens + ['"path"', '"network"', '"wiring"', '"diffuse"', '"shader"', ".json", ".mtlx",
                                 "Content-Length: ", "Host: ", "Origin: ", "Sec-Fetch-Site: "])
# (libFuzzer reads \xNN in an entry as that byte)
with open(f"{folder}/images.dict", "w") as out:
    for tok in [r"\x89PNG\x0d\x0a\x1a\x0a", "IHDR", "IDAT", "IEND", r"v/1\x01", r"II*\x00", r"MM\x00*",
                r"\xff\xd8\xff", "#?RADIANCE", r"P6\x0a", "BM", "channels", "compression", "dataWindow",
                "displayWindow", "lineOrder", "pixelAspectRatio", "tiles"]:
        out.write('"' + tok + '"\n')
mtlx = ['<?xml version="1.0"?>', '<materialx version="1.39">', "</materialx>", "<nodegraph", "</nodegraph>",
        "<output", "<input", "/>", "nodename=", "name=", "type=", "value=", "output=", "nodedef=", "<extract",
        "<convert", "index", "in", "out", "float", "integer", "boolean", "color3", "vector3", "string", "matrix44",
        "floatarray", "color3array", "true", "false"]
mtlx += ["<" + t["name"] for t in types] + ['"' + n + '"' for n in names]
write("materialx", mtlx)
PY

found=0
for t in "${targets[@]}"; do
  fuzzer=$PWD/$dir/bin/fuzz_$t
  dict=$PWD/$dir/fuzz/$t.dict
  corpus=$PWD/$dir/corpus/$t
  findings=$PWD/$dir/findings/$t
  mkdir -p "$corpus" "$findings"
  while IFS= read -r seeds; do
    [ -d "$seeds" ] && find "$seeds" -maxdepth 1 -type f ! -name README.md -exec cp {} "$corpus"/ \;
  done <"$dir/fuzz/$t.seeds"
  echo "fuzz_$t: ${seconds}s on $jobs workers, corpus $(find "$corpus" -type f | wc -l) inputs" >&2
  # -jobs runs its workers' logs to fuzz-<n>.log in the working folder.
  (cd "$findings" && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions="$root/tests/lsan.supp" \
    "$fuzzer" -max_total_time="$seconds" \
    -jobs="$jobs" -workers="$jobs" -timeout="$timeout" -rss_limit_mb=4096 -max_len="${maxlen[$t]}" \
    -dict="$dict" -artifact_prefix="$findings/" -print_final_stats=1 "$corpus" >/dev/null 2>&1) || true
  n=$(find "$findings" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \) | wc -l)
  execs=$(grep -h "stat::number_of_executed_units" "$findings"/fuzz-*.log 2>/dev/null | awk '{s += $2} END {print s + 0}')
  echo "fuzz_$t: $execs inputs run, corpus $(find "$corpus" -type f | wc -l), findings $n" >&2
  found=$((found + n))
done
[ "$found" -eq 0 ] || { echo "findings in $dir/findings" >&2; exit 1; }
