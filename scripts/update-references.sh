#!/usr/bin/env bash
# Stores the current outputs as the test references (make references): every
# example's under tests/examples/reference/ and the gallery picture,
# tests/gallery/reference/gallery.exr. Builds the tools and the tests, runs
# them with QD_UPDATE_REFERENCES=1, which writes each output that is not bit
# for bit its reference (or has none) and removes references whose example
# is gone, then shows what changed for review before committing.
#
# Renders are traced with the oldest kernel set, sse4.2, which every x86-64
# machine the project runs on has: any such machine stores the same
# references, and the tests compare every other set with them within the
# limits of tests/tolerances.json.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target test_examples test_gallery qdshade qdrender qd_all_plugins -j "${JOBS:-$(nproc)}"
export QD_UPDATE_REFERENCES=1 QD_KERNEL_SET=sse4.2
"$build/bin/test_examples" --gtest_brief=1
"$build/bin/test_gallery" --gtest_brief=1 --gtest_filter=Gallery.PictureMatchesTheReference
git status --short -- tests/examples/reference tests/gallery/reference
