#!/usr/bin/env bash
# Runs every benchmark and prints a compact table: ns per sample (per call
# for primitives) and items per second; then qdstudio's page in Chromium
# (bench/studio_page.mjs) and qdrender beside Blender's Cycles
# (bench/cycles/compare.py).
set -euo pipefail
# Further arguments go to the benchmark binary (e.g. --benchmark_repetitions=3:
# the scaling table takes the median of each).
build=${1:-build}
shift || true
# QD_BENCH_OUT=FILE keeps the run's JSON; QD_BENCH_FILTER=REGEX runs a subset,
# the Cycles comparison's parts named Cycles/<scene> and Cycles/furnace
# (QD_BENCH_FILTER=Cycles: the comparison alone; a leading '-' excludes).
# QD_BENCH_CYCLES_OUT=FILE keeps the comparison's figures as JSON.
filter=${QD_BENCH_FILTER:-}
if [ -n "${QD_BENCH_OUT:-}" ]; then
  json=$QD_BENCH_OUT
else
  json=$(mktemp)
  trap 'rm -f "$json"' EXIT
fi
# The Google Benchmark suites, unless the filter leaves none of them.
if [ -z "$filter" ] || [ -n "$("$build/bin/qdbench" --benchmark_list_tests --benchmark_filter="$filter" 2>/dev/null)" ]; then
  "$build/bin/qdbench" --benchmark_format=console --benchmark_out="$json" --benchmark_out_format=json \
    ${filter:+--benchmark_filter="$filter"} "$@" >&2
  python3 - "$json" <<'PY'
import json, re, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
print()
print(f"{'benchmark':<58} {'time/item':>14} {'items/s':>14}")
print("-" * 86)
for r in runs:
    if r.get("run_type") == "aggregate":
        continue
    ns = r["real_time"] if r["name"].endswith(("/real_time", "/manual_time")) or r.get("threads", 1) > 1 else r["cpu_time"]
    unit = r.get("time_unit", "ns")
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[unit]
    ips = r.get("items_per_second")
    per_item = (1e9 / ips) if ips else ns * scale
    extra = "  ".join(f"{k}={v:.4g}" for k, v in r.items()
                      if k not in ("name", "family_index", "per_family_instance_index", "run_name",
                                   "run_type", "repetitions", "repetition_index", "threads",
                                   "iterations", "real_time", "cpu_time", "time_unit",
                                   "items_per_second", "bytes_per_second", "label", "aggregate_name",
                                   "error_occurred", "error_message")
                      and isinstance(v, (int, float)))
    ips_text = f"{ips:14.4g}" if ips else f"{'':>14}"
    # ns for samples and calls, ms for whole renders, table builds and
    # processes (and whatever a benchmark that counts no items reports in ms)
    in_ms = per_item >= 1e6 or (unit == "ms" and not ips)
    time_text = f"{per_item / 1e6:11.2f} ms" if in_ms else f"{per_item:11.2f} ns"
    print(f"{r['name']:<58} {time_text:>14} {ips_text}  {r.get('label', '')} {extra}")

# Whole renders beside raw Embree on the same camera rays, thread by thread:
# the median of the repetitions of each, in ms.
def ms(r):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1, "s": 1e3}[r.get("time_unit", "ns")]
    return r["real_time"] * scale
times, cpus, steps = {}, {}, {}
for r in runs:
    if r.get("run_type") != "aggregate":
        key = re.sub(r"/min_time:[0-9.]+$", "", r["name"].removesuffix("/real_time").removesuffix("/manual_time"))
        times.setdefault(key, []).append(ms(r))
        if "cpus" in r:
            cpus.setdefault(key, []).append(r["cpus"])
        for k in ("in_process_ms", "over_in_process_ms", "load_ms", "render_ms", "write_ms"):
            if k in r:
                steps.setdefault(key + ":" + k, []).append(r[k])
def median(name, table=times):
    v = sorted(table.get(name, []))
    return v[len(v) // 2] if len(v) % 2 else (v[len(v) // 2 - 1] + v[len(v) // 2]) / 2 if v else None
def cell(v, f):
    return format(v, f) if v is not None else "-"
def scaling_table(kind, title, rows):
    scenes = []
    for name in times:
        parts = name.split("/")
        if parts[0] == kind and parts[1] not in scenes:
            scenes.append(parts[1])
    if not scenes:
        return
    print()
    for line in title:
        print(line)
    print("(cpus: the cores the threads had, CPU time over wall time; ratio: speed-up over Embree's; per core:")
    print(" the same with each speed-up divided by its cpus, which discounts cores that other work on a shared")
    print(" machine took)")
    print(f"{'scene':<10} {'threads':>7} {rows + ' ms':>11} {'speed-up':>9} {'cpus':>6} {'embree ms':>11} {'speed-up':>9} "
          f"{'cpus':>6} {'ratio':>7} {'per core':>9}")
    for scene in scenes:
        counts = sorted(int(n.split(":")[-1]) for n in times if n.startswith(f"{kind}/{scene}/threads:"))
        r1 = median(f"{kind}/{scene}/threads:1")
        e1 = median(f"BM_SceneRawEmbree/{scene}/threads:1")
        for t in counts:
            r = median(f"{kind}/{scene}/threads:{t}")
            e = median(f"BM_SceneRawEmbree/{scene}/threads:{t}")
            su = r1 / r if r1 and r else None
            se = e1 / e if e1 and e else None
            rc = median(f"{kind}/{scene}/threads:{t}", cpus)
            ec = median(f"BM_SceneRawEmbree/{scene}/threads:{t}", cpus)
            r1c = median(f"{kind}/{scene}/threads:1", cpus)
            e1c = median(f"BM_SceneRawEmbree/{scene}/threads:1", cpus)
            per = (su / (rc / r1c)) / (se / (ec / e1c)) if su and se and rc and ec and r1c and e1c else None
            print(f"{scene:<10} {t:>7} {cell(r, '.1f'):>11} {cell(su, '.2f'):>8}x {cell(rc, '.1f'):>6} {cell(e, '.1f'):>11} "
                  f"{cell(se, '.2f'):>8}x {cell(ec, '.1f'):>6} {cell(su / se if su and se else None, '.3f'):>7} "
                  f"{cell(per, '.3f'):>9}")
        load, build = median(f"BM_SceneLoad/{scene}"), median(f"BM_SceneBuild/{scene}")
        if load is not None:
            print(f"{'':<10} load {cell(load, '.2f')} ms (BVH build {cell(build, '.2f')} ms of it), not in the render times")

scaling_table("BM_SceneRender",
              ["Thread scaling: render (scene loaded, BVH built) beside raw Embree rtcIntersect1 on the same camera rays"],
              "render")
scaling_table("BM_SceneProcess",
              ["Thread scaling of whole processes: qdrender --threads N from start to exit (plug-ins, scene, render,",
               "its EXR written) beside raw Embree rtcIntersect1 on the same camera rays"],
              "process")

# qdrender's start-up: the process beside the same work in-process, in
# turns; medians of the repetitions.
p = median("BM_Startup_QdrenderProcess")
if p is not None:
    step = lambda k: cell(median("BM_Startup_QdrenderProcess:" + k, steps), ".1f")
    print()
    print(f"qdrender start-up: process {p:.1f} ms, the same work in-process {step('in_process_ms')} ms (load "
          f"{step('load_ms')}, render {step('render_ms')}, write {step('write_ms')}): the process costs "
          f"{step('over_in_process_ms')} ms more (medians; aim: at most 50)")
PY
fi

# qdstudio's page, timed in Chromium: the undo of a 100-node paste and the
# layout of a 200-node graph (named StudioPage for the filter).
if [ -z "$filter" ] || { [[ $filter != -* ]] && [[ StudioPage =~ $filter ]]; } ||
   { [[ $filter == -* ]] && ! [[ StudioPage =~ ${filter#-} ]]; }; then
  node "$(dirname "$0")/../bench/studio_page.mjs" --bin "$build/bin"
fi

# Debian's python3: OpenImageIO's bindings (python3-openimageio).
/usr/bin/python3 "$(dirname "$0")/../bench/cycles/compare.py" "$build" ${filter:+--filter "$filter"} \
  ${QD_BENCH_CYCLES_OUT:+--json "$QD_BENCH_CYCLES_OUT"}
