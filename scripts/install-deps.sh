#!/usr/bin/env bash
# Installs the Debian packages qd builds, tests and benchmarks with.
# Does nothing when every package is already present.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  dpkg-dev file                          # make package: CPack's Debian package, its Depends from dpkg-shlibdeps
  libopenimageio-dev openimageio-tools   # image output; oiiotool stitches render regions
  libopenexr-dev                         # the examples harness reads EXR references
  nlohmann-json3-dev                     # scene and network files
  libembree-dev                          # ray tracing
  libtinyobjloader-dev                   # OBJ meshes
  libgtest-dev libgmock-dev              # tests
  libbenchmark-dev                       # make bench
  libnoise-dev                           # peer noise in the benchmarks
  libopencolorio-dev opencolorio-tools   # colour management of 8- and 16-bit files; ociocheck
  colord-data                            # published CIE 1931 table checked by the blackbody tests
  libpugixml-dev                         # MaterialX documents (materialx/)
  python3 python3-openimageio            # qdfarm and its tests (image metadata through OpenImageIO)
  libcli11-dev                           # the tools' command lines
  slurm-wlm munge                        # qdfarm's tests run a one-machine Slurm cluster of their own
  libcpp-httplib-dev                     # qdstudio's web server
  chromium                               # qdstudio's browser test (puppeteer-core drives it)
  clang libclang-rt-14-dev               # make fuzz (libFuzzer)
  valgrind                               # make memcheck
)

source "$(dirname "$0")/debian-packages.sh"
mapfile -t missing < <(missing_packages "${packages[@]}")
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}" >&2
install_packages "${missing[@]}"
