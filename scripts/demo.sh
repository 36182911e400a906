#!/usr/bin/env bash
# The main job on its built-in default: the gallery of every node type.
set -euo pipefail
build=${1:-build}
"$build/bin/qdrender" --quiet
