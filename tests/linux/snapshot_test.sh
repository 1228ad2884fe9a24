#!/usr/bin/env bash
# A booted kernel from a snapshot: booted to 3 s and saved, then loaded and sent a line at
# 4 s; the two consoles together are, byte for byte, the console of one boot that got it.
set -euo pipefail
sim=$1 zimage=$2 out=$3
[ -f "$zimage" ] || { echo "no kernel at $zimage: build the target linux first (cmake --build BUILD --target linux; tools/test.sh does)"; exit 1; }
mkdir -p "$out"
input=(--input-at "4s:hello board\r" --until 'echo: hello board' --for 30s)
"$sim" --linux "$zimage" "${input[@]}" --serial "$out/whole.txt"
"$sim" --linux "$zimage" --for 3s --snapshot-save "$out/booted.snap" --serial "$out/first.txt"
"$sim" --linux "$zimage" --snapshot-load "$out/booted.snap" "${input[@]}" --serial "$out/second.txt"
grep -q 'init: hello from user space' "$out/first.txt" || { echo "init had not run at 3 s"; exit 1; }
cat "$out/first.txt" "$out/second.txt" | cmp - "$out/whole.txt" || { echo "the run from the snapshot differs"; exit 1; }
echo "snapshot of the booted kernel: $(stat -c %s "$out/booted.snap") bytes"
