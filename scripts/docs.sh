#!/usr/bin/env bash
# Writes the node reference (make docs): docs/nodes.md and its strips in
# docs/img/, from qdinfo --json, examples/gallery/strips.json over the
# gallery and the notes in docs/choices/. qddocs writes into a fresh folder
# that then replaces docs/img and docs/nodes.md, so that a failure leaves
# docs/ as it was and the strip of a node type that is gone goes with it.
# The strips are traced with the oldest kernel set, sse4.2, so that any
# x86-64 machine writes the same pictures (the docs test compares the
# strips of every set with them within the limits of tests/tolerances.json).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=$(mktemp -d "${TMPDIR:-/tmp}/qd-docs.XXXXXX")
trap 'rm -rf "$out"' EXIT
"$build/bin/qdinfo" --json | QD_KERNEL_SET=sse4.2 "$build/bin/qddocs" --info - --out "$out" >/dev/null
mkdir -p docs
rm -rf docs/img
mv "$out/img" docs/img
mv "$out/nodes.md" docs/nodes.md
echo "docs/nodes.md and docs/img/ written; review and commit them:"
git status --short -- docs 2>/dev/null || true
