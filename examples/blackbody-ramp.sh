#!/usr/bin/env bash
# Bakes examples/blackbody-ramp.json as twelve swatches from 1000 K to
# 12000 K, one every 1000 K, and joins them left to right into one image.
#   bash examples/blackbody-ramp.sh [BUILD_DIR] [OUT.png]
set -euo pipefail
build=${1:-build}
out=${2:-blackbody-ramp.png}
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
swatches=()
for k in $(seq 1000 1000 12000); do
  sed "s/\"temperature\": 1000/\"temperature\": $k/" "$here/blackbody-ramp.json" > "$tmp/$k.json"
  "$build/bin/qdshade" --bake 32x64 --image "$tmp/$k.png" "$tmp/$k.json"
  swatches+=("$tmp/$k.png")
done
oiiotool "${swatches[@]}" --mosaic 12x1 -o "$out"
echo "wrote $out"
