#!/usr/bin/env bash
# Writes the node reference (make docs): docs/nodes.md and its strips in
# docs/img/, from qdinfo --json, examples/gallery/strips.json over the
# gallery and the notes in docs/choices/. qddocs writes into a fresh folder
# that then replaces docs/img and docs/nodes.md, so that a failure leaves
# docs/ as it was and the strip of a node type that is gone goes with it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=$(mktemp -d "${TMPDIR:-/tmp}/qd-docs.XXXXXX")
trap 'rm -rf "$out"' EXIT
"$build/bin/qdinfo" --json | "$build/bin/qddocs" --info - --out "$out" >/dev/null
mkdir -p docs
rm -rf docs/img
mv "$out/img" docs/img
mv "$out/nodes.md" docs/nodes.md
echo "docs/nodes.md and docs/img/ written; review and commit them:"
git status --short -- docs 2>/dev/null || true
