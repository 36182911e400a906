#!/usr/bin/env bash
# Runs every benchmark and prints a compact table: ns per sample (per call
# for primitives) and items per second.
set -euo pipefail
build=${1:-build}
json=$(mktemp)
trap 'rm -f "$json"' EXIT
"$build/bin/qdbench" --benchmark_format=console --benchmark_out="$json" --benchmark_out_format=json \
  ${QD_BENCH_FILTER:+--benchmark_filter="$QD_BENCH_FILTER"} >&2
python3 - "$json" <<'PY'
import json, sys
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
    # processes (and whatever a benchmark reports in ms)
    in_ms = per_item >= 1e6 or unit == "ms"
    time_text = f"{per_item / 1e6:11.2f} ms" if in_ms else f"{per_item:11.2f} ns"
    print(f"{r['name']:<58} {time_text:>14} {ips_text}  {r.get('label', '')} {extra}")
PY
