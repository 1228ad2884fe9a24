#!/usr/bin/env bash
# Builds the simulator and the firmware image, then runs the latency demonstration on the
# simulated board, paced to wall-clock time: boot from reset, scripted button presses, the
# serial output as it appears, the LED changes, and each reported count in nanoseconds.
# The build makes only what the demonstration runs and shows one line, and its output only
# when it fails.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: tools/demo.sh [--interactive | --web] [SIMULATOR OPTIONS...]

Runs the latency demonstration on the simulated board, paced to wall-clock time, with the
serial output, every LED change and each reported count in nanoseconds.

  (no option)       scripted run: button presses at 1 s, 2.5 s, 2.506 s (a second press
                    while the first report is still being sent), 4 s and 5.5 s; ends
                    after 7 simulated seconds
  --interactive     runs until you quit: Ctrl-A b presses the button, Ctrl-A x quits,
                    Ctrl-A h lists the keys; every other key goes to the firmware
  --web             runs until Ctrl-C with the board in a browser: open the address it
                    prints (http://127.0.0.1:PORT/) for the LEDs, the button, the
                    terminal, the task table, the timeline and the reports
  -h, --help        this text, then the simulator's own options

Further options go to the simulator, after the demo's own. BUILD_DIR=... picks the build
folder (default: build). The simulator's options:

EOF
}

source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
# Only what the demonstration runs (the target demo: the simulator and the image); the test
# command builds the rest.
build_what="the simulator and the demonstration image"
sim="$build/sim/cli/s3c2410-sim"
image="$build/firmware/App/latency.elf"

# --help: the demo's options at once, the simulator's after the build, and no progress line
# between them.
for a in "$@"; do
  case "$a" in
    -h | --help)
      usage
      ensure_build_packages
      build_tree --silent demo
      exec "$sim" --help
      ;;
  esac
done
ensure_build_packages
build_tree --quiet demo

# Timer 2 counts at PCLK/2; the firmware sets PCLK = 12 MHz * 169 / 10 / 4 = 50.7 MHz.
timer2_hz=25350000

mode=scripted
args=()
for a in "$@"; do
  case "$a" in
    --interactive) mode=interactive ;;
    --web) mode=web ;;
    *) args+=("$a") ;;
  esac
done

# Presses while the idle task runs (1 s, 4 s, 5.5 s), and a second press while Task1 is
# still sending its report (2.5 s and 2.506 s): the interrupt routine's own 8 digits appear
# inside the report, and a second report follows at once.
case "$mode" in
  interactive) run=(--interactive --leds) ;;
  web) run=(--web 0 --leds --hold 2ms) ;;
  *) run=(--pace --leds --for 7s --hold 2ms --press 1s,2.5s,2.506s,4s,5.5s) ;;
esac

# Annotates every line of a report with its count in nanoseconds, and points out the
# interrupt routine's raw timer value when a press came while Task1 was sending.
annotate() {
  local line hex
  while IFS= read -r line; do
    line=${line%$'\r'}
    if [[ $line =~ ^(\ ldr\ instruction\ time:)?([0-9A-F]{8}),$ ]]; then
      hex=${BASH_REMATCH[2]}
      printf '%-40s <- %d counts = %d ns\n' "$line" "$((16#$hex))" \
        "$(( (16#$hex * 1000000000 + timer2_hz / 2) / timer2_hz ))"
    elif [[ $line != "["* && $line =~ ([0-9A-F]{8})([^,0-9A-F]|$) ]]; then
      printf '%-40s <- %s: EInt0Isr ran inside this report (raw TCNTO2)\n' "$line" \
        "${BASH_REMATCH[1]}"
    else
      printf '%s\n' "$line"
    fi
  done
}

echo "Latency demonstration on the simulated board: timer 2 at 25.35 MHz, 39.45 ns a count."
set +e
"$sim" "$image" "${run[@]}" "${args[@]}" | annotate
status=${PIPESTATUS[0]}
set -e
if [ "$status" -eq 0 ]; then
  echo "Demonstration finished."
else
  echo "The simulator stopped with exit status $status."
fi
exit "$status"
