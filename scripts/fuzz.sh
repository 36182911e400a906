#!/usr/bin/env bash
# Fuzzes the scene loader with libFuzzer (clang) for FUZZ_SECONDS (default
# 300). Not part of CI. Findings land in build-fuzz/findings.
set -euo pipefail
seconds=${FUZZ_SECONDS:-300}
dir=build-fuzz
CC=clang CXX=clang++ CXXFLAGS="-fsanitize=fuzzer-no-link,address,undefined" LDFLAGS="-fsanitize=address,undefined" cmake -S . -B $dir -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQD_FUZZ=ON >/dev/null
cmake --build $dir -j "${JOBS:-8}" --target fuzz_scene qd_all_plugins
mkdir -p $dir/corpus $dir/findings
cp tests/render/fuzz-corpus/* $dir/corpus/
"$dir/bin/fuzz_scene" -max_total_time="$seconds" -artifact_prefix=$dir/findings/ -max_len=4096 \
  $dir/corpus 2>&1 | tail -n 20
