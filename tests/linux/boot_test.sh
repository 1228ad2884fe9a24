#!/usr/bin/env bash
# Boots the kernel to our init (it runs about 2.5 s into the boot), sends it a line through
# UART0 at 4 s and checks the echo; twice, and the two consoles must be the same byte for byte.
set -euo pipefail
sim=$1 zimage=$2 out=$3
[ -f "$zimage" ] || { echo "no kernel at $zimage: build the target linux first (cmake --build BUILD --target linux; tools/test.sh does)"; exit 1; }
mkdir -p "$out"
for run in 1 2; do
  "$sim" --linux "$zimage" --input-at "4s:hello board\r" --until 'echo: hello board' \
    --for 30s --serial "$out/console-$run.txt"
done
grep -q 'Linux version 6\.1' "$out/console-1.txt" || { echo "no kernel banner"; exit 1; }
grep -q 'init: hello from user space' "$out/console-1.txt" || { echo "init did not run"; exit 1; }
cmp "$out/console-1.txt" "$out/console-2.txt" || { echo "the two boots differ"; exit 1; }
