#!/usr/bin/env bash
# The spread each stored reference sees across the processors the project
# runs on, for choosing its limits in tests/tolerances.json: runs the tests
# that compare outputs with stored references (every example, the gallery
# picture, the node reference's strips) once per Embree kernel set this
# processor runs (QD_KERNEL_SET) and per variant of glibc's math routines
# (GLIBC_TUNABLES masks the processor features its ifuncs choose by), and
# prints, per reference and variant, the figures the tests print: the
# largest difference, the values over the entry's threshold and the largest
# shift of a channel's mean. The last column group is the worst over all
# variants. Failing comparisons are shown like the others.
#
#   scripts/reference-spread.sh [BUILD] [REGEX]   (REGEX narrows the references)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
only=${2:-.}
cmake --build "$build" --target test_examples test_gallery test_tools -j "${JOBS:-4}" >/dev/null

# A set this processor cannot run gives no figures (its tests skip).
sets="sse4.2 avx avx2 avx512"
# glibc 2.36's names; "fma" is an AVX2 machine's choice, "sse2" the oldest.
declare -A libm=(
  [native]=""
  [fma]="glibc.cpu.hwcaps=-AVX512F,-AVX512DQ,-AVX512BW,-AVX512CD,-AVX512VL"
  [sse2]="glibc.cpu.hwcaps=-AVX512F,-AVX512DQ,-AVX512BW,-AVX512CD,-AVX512VL,-AVX2,-FMA,-FMA4,-AVX,-SSE4_2,-SSE4_1,-SSSE3"
)

lines=$(mktemp)
trap 'rm -f "$lines"' EXIT
for set in $sets; do
  for variant in native fma sse2; do
    for run in "test_examples --gtest_filter=Examples/*" "test_gallery --gtest_filter=Gallery.PictureMatchesTheReference" \
               "test_tools --gtest_filter=Docs.CommittedReferenceIsCurrent"; do
      # shellcheck disable=SC2086
      QD_KERNEL_SET=$set GLIBC_TUNABLES=${libm[$variant]} "$build"/bin/$run 2>/dev/null |
        sed -n "s/^\[ compare  \] /$set $variant /p" >>"$lines" || true
    done
  done
done

python3 - "$lines" "$only" <<'PY'
import re, sys
rows, worst = {}, {}
pattern = re.compile(r"^(\S+) (\S+) (.+?): max (\S+), (\d+) of (\d+) values \((\S+) %\) over (.+?), mean shift (\S+) \(")
for line in open(sys.argv[1]):
    m = pattern.match(line)
    if not m or not re.search(sys.argv[2], m.group(3)):
        continue
    kset, variant, ref, mx, over, n, pct, fail, shift = m.groups()
    rows.setdefault(ref, []).append((kset + "/" + variant, float(mx), int(over), int(n), float(pct), fail, float(shift)))
print("%-52s %-14s %10s %16s %10s" % ("reference (threshold)", "kernels/libm", "max", "over threshold", "mean shift"))
for ref in sorted(rows):
    fail = rows[ref][0][5]
    for name, mx, over, n, pct, _, shift in rows[ref]:
        print("%-52s %-14s %10.3g %7d (%5.3g%%) %10.3g" % (ref + " (" + fail + ")", name, mx, over, pct, shift))
    print("%-52s %-14s %10.3g %7d (%5.3g%%) %10.3g" % ("", "worst", max(r[1] for r in rows[ref]),
          max(r[2] for r in rows[ref]), max(r[4] for r in rows[ref]), max(r[6] for r in rows[ref])))
PY
