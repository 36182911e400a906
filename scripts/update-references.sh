#!/usr/bin/env bash
# Stores the current output of every example under tests/examples/reference/
# (make references): builds the tools and the harness, runs the harness with
# QD_UPDATE_REFERENCES=1, which writes each output that differs from its
# reference (or has none) and removes references whose example is gone, then
# shows what changed for review before committing.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target test_examples qdshade qdrender qd_all_plugins -j "${JOBS:-$(nproc)}"
QD_UPDATE_REFERENCES=1 "$build/bin/test_examples" --gtest_brief=1
git status --short -- tests/examples/reference
