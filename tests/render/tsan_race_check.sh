#!/usr/bin/env bash
# tsan_race_check.sh FIXTURE SUPPRESSIONS MODE CALLBACK
# Passes when ThreadSanitizer, with the project's suppression file, reports
# the fixture's race in CALLBACK, and when rules matching any Embree or TBB
# frame (race:libembree3, race:libtbb) would have hidden it: the fixture's
# race lies where such rules are blind, and the project's rules are not.
set -uo pipefail
fixture=$1 supp=$2 mode=$3 callback=$4
fail() { echo "FAIL: $*"; exit 1; }

out=$(TSAN_OPTIONS="suppressions=$supp halt_on_error=1 exitcode=66" "$fixture" "$mode" 2>&1)
status=$?
[ "$status" -eq 66 ] || fail "expected ThreadSanitizer's exit status 66 with $supp, got $status: $out"
grep -q "^SUMMARY: ThreadSanitizer: data race .* in $callback" <<<"$out" ||
  fail "no race reported in $callback with $supp: $out"

broad=$(mktemp)
trap 'rm -f "$broad"' EXIT
printf 'race:libembree3.so.3\nrace:libtbb.so.12\n' >"$broad"
out=$(TSAN_OPTIONS="suppressions=$broad halt_on_error=1 exitcode=66" "$fixture" "$mode" 2>&1)
status=$?
[ "$status" -eq 0 ] || fail "race: rules for Embree and TBB should hide the fixture's race, got status $status: $out"
echo "ok: $mode race reported in $callback"
