#!/usr/bin/env bash
# Installs what make bench uses beyond the build: Debian's Blender, whose
# Cycles renders the same scenes as qdrender for the comparison in
# bench/cycles/. make demo and make test never need it. Does nothing when
# it is present.
set -euo pipefail

packages=(blender)

source "$(dirname "$0")/debian-packages.sh"
mapfile -t missing < <(missing_packages "${packages[@]}")
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing (for make bench): ${missing[*]}" >&2
# A machine without Blender still benchmarks: the comparison says it was skipped.
install_packages "${missing[@]}" ||
  echo "install-bench-deps: could not install ${missing[*]}; the Cycles comparison will be skipped" >&2
exit 0
