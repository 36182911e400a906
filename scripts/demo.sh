#!/usr/bin/env bash
# The main job on its built-in default.
set -euo pipefail
build=${1:-build}
"$build/bin/qdshade" --bake 512x512 --image qd-demo.png examples/remap-float.json
