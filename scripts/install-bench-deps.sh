#!/usr/bin/env bash
# Installs what make bench uses beyond the build: Debian's Blender, whose
# Cycles renders the same scenes as qdrender for the comparison in
# bench/cycles/. make demo and make test never need it. Does nothing when
# it is present.
set -euo pipefail

packages=(blender)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing (for make bench): ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# A machine without Blender still benchmarks: the comparison says it was skipped.
if ! { $sudo apt-get update -qq && $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2; }; then
  echo "install-bench-deps: could not install ${missing[*]}; the Cycles comparison will be skipped" >&2
fi
exit 0
