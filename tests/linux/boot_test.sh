#!/usr/bin/env bash
# Boots the kernel to our init (it runs about 0.7 s into the boot), which sees all three UARTs;
# at 1.5 s it tells init through UART0 to reboot: the watchdog resets the board, the loader
# puts the kernel back and it boots a second time; at 4 s it sends a line and checks the echo.
# Twice, and the two consoles must be the same byte for byte. Then once with the console on
# UART1.
set -euo pipefail
sim=$1 zimage=$2 out=$3
[ -f "$zimage" ] || { echo "no kernel at $zimage: build the target linux first (cmake --build BUILD --target linux; tools/test.sh does)"; exit 1; }
mkdir -p "$out"
for run in 1 2; do
  "$sim" --linux "$zimage" --input-at "1.5s:reboot\r" --input-at "4s:hello board\r" --until 'echo: hello board' \
    --for 30s --serial "$out/console-$run.txt"
done
console="$out/console-1.txt"
[ "$(grep -c 'Linux version 6\.1' "$console")" = 2 ] || { echo "the kernel did not boot twice"; exit 1; }
[ "$(grep -c 'init: hello from user space' "$console")" = 2 ] || { echo "init did not run in both boots"; exit 1; }
for port in 0 1 2; do
  grep -q "ttySAC$port at MMIO" "$console" || { echo "the kernel did not see UART$port"; exit 1; }
done
grep -q 'echo: hello board' "$console" || { echo "no echo after the reboot"; exit 1; }
cmp "$console" "$out/console-2.txt" || { echo "the two runs differ"; exit 1; }
# The console on UART1 instead (--serial1, --input1): the same init answers there.
"$sim" --linux "$zimage" --append "console=ttySAC1,115200" --serial1 "$out/uart1.txt" --input1 'hello uart1\r' \
  --for 2s >/dev/null
grep -q 'echo: hello uart1' "$out/uart1.txt" || { echo "no echo on UART1"; exit 1; }
