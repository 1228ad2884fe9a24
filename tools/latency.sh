#!/usr/bin/env bash
# Push-button-to-task latency statistics from many presses on the simulated board, and
# their histogram.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

usage() {
  cat <<'USAGE'
usage: tools/latency.sh [--presses N] [--seed S] [--load] [--plot FILE.svg|FILE.png]
                        [--sim PATH --image PATH] [-- simulator options, e.g. --bounce 2]

Runs the demonstration image on the simulated board with many presses at seeded
pseudo-random moments (so that they land at every phase of the tick and of the other
tasks' work), collects every report, prints min, median, 99th percentile and max in
timer-2 counts, core cycles and nanoseconds, accounts for the presses that gave no report,
and draws the histogram with gnuplot.

  --presses N     presses (default 1000), one every 2 to 40 ms of simulated time (uniform)
  --seed S        seed of the press times (default 1): the same seed gives the same figures
  --load          the image with background load (latency_load.elf: a task above Task1
                  that computes 0.5 ms every tick, one below Task2 that churns a semaphore)
  --plot FILE     histogram to FILE (.svg or .png; default build/latency.svg)
  --sim, --image  use this simulator and image as they are (no set-up or build)
  -h, --help      this text

A press gives no report when it comes while Task1 is still sending the previous one (the
interrupt routine then prints its raw timer value into that report, and the report it
causes times a stopped timer), when its report is cut by such a press (its count cannot be
told from the routine's digits), or when it adds nothing (bounce: extra edges of one press).
USAGE
}

presses=1000 seed=1 load=0 plot="" sim="" image="" extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --presses) presses=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --load) load=1; shift ;;
    --plot) plot=$2; shift 2 ;;
    --sim) sim=$2; shift 2 ;;
    --image) image=$2; shift 2 ;;
    --) shift; extra=("$@"); break ;;
    -h | --help) usage; exit 0 ;;
    *) usage_error latency.sh "unknown option $1" ;;
  esac
done
[[ $presses =~ ^[1-9][0-9]*$ ]] || usage_error latency.sh "--presses needs a positive count"
[[ $seed =~ ^[0-9]+$ ]] || usage_error latency.sh "--seed needs a number"
if [ -z "$sim" ] || [ -z "$image" ]; then
  ensure_build_packages
  build_tree >/dev/null
  sim="$build/sim/cli/s3c2410-sim"
  image="$build/firmware/App/latency.elf"
  if [ "$load" -eq 1 ]; then image="$build/firmware/App/latency_load.elf"; fi
  plot=${plot:-$build/latency.svg}
fi
plot=${plot:-latency.svg}

# Timer 2 counts at PCLK/2 = 25.35 MHz; the core runs at FCLK = 202.8 MHz: 8 cycles a count.
timer2_hz=25350000
cycles_per_count=8

work=$(mktemp -d)
trap '[ -n "${LATENCY_KEEP:-}" ] || rm -rf "$work"' EXIT

# Press times in nanoseconds from 0.5 s on (the semaphore exists by then), 2-40 ms apart.
awk -v n="$presses" -v seed="$seed" 'BEGIN {
  srand(seed); t = 500000000
  for (i = 0; i < n; i++) { printf "%.0f\n", t; t += 2000000 + int(rand() * 38000000) }
  printf "%.0f\n", t + 100000000 > "/dev/stderr"
}' >"$work/presses" 2>"$work/end"
list=$(awk '{ printf "%s%sns", (NR > 1 ? "," : ""), $1 }' "$work/presses")

"$sim" "$image" --for "$(cat "$work/end")ns" --hold 1ms --press "$list" --serial "$work/serial" \
  --timeline "$work/timeline.json" "${extra[@]}" >/dev/null

# The push-button routine's slices and Task1's pends on mysem, in time order (one event per
# line in the timeline): "<ns> eint0 <task it interrupted>" and "<ns> pend -".
{
  grep '"name":"EINT0","ph":"X"' "$work/timeline.json" |
    sed -E 's/.*"args":\{"task":"([^"]*)"\}.*"ts":([0-9.]+).*/\2 eint0 \1/'
  grep '"name":"OSSemPend mysem"' "$work/timeline.json" | sed -E 's/.*"ts":([0-9.]+).*/\1 pend -/'
} | awk '{ printf "%.0f %s %s\n", $1 * 1000, $2, $3 }' | sort -n -s -k1,1 >"$work/events"

# The reports: "XXXXXXXX," and " ldr instruction time:YYYYYYYY," lines. A press while Task1
# is sending makes the interrupt routine print the timer's raw value, 0000FFxx right after
# its restart, anywhere in the text: a line that does not read as it should is read again
# without such digits; a first line that still does not is a count that cannot be told.
tr -d '\r' <"$work/serial" | awk '
  function hexdigits(s) { return length(s) == 8 && s !~ /[^0-9A-F]/ }
  function clean(l, second) {
    if (second) return substr(l, 1, 22) == " ldr instruction time:" && hexdigits(substr(l, 23, 8)) && substr(l, 31) == ","
    return hexdigits(substr(l, 1, 8)) && substr(l, 9) == ","
  }
  # The line without one or two of the routine'"'"'s values, or "" when that does not help.
  function repair(l, second, depth,   i, c, r) {
    if (clean(l, second)) return l
    if (depth == 2) return ""
    for (i = 1; i + 7 <= length(l); i++) {
      if (substr(l, i, 6) != "0000FF" || !hexdigits("000000" substr(l, i + 6, 2))) continue
      c = substr(l, 1, i - 1) substr(l, i + 8)
      r = repair(c, second, depth + 1)
      if (r != "") return r
    }
    return ""
  }
  length($0) > 0 {
    if (!second) { first = repair($0, 0, 0); second = 1; next }
    print (first == "" ? "cut" : substr(first, 1, 8)); second = 0
  }' >"$work/reports"

# Each interrupt posts mysem once, and each post gives one report, in order. The semaphore
# as the kernel keeps it tells which: a post that finds Task1 waiting is a press measured,
# unless the routine interrupted Task1 itself (on its way into the pend), then printed its
# raw value first; one that finds Task1 busy only counts up, and its report times a stopped
# timer. The first interrupt after a press is the press, the others are its bounce.
awk -v counts="$work/counts" -v why="$work/why" '
  function hex(s,   v, i) { v = 0; for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789ABCDEF", substr(s, i, 1)) - 1; return v }
  FILENAME == ARGV[1] { press[np++] = $1; next }
  FILENAME == ARGV[2] { at[ne] = $1; task[ne] = $3; event[ne++] = $2; next }
  { report[nr++] = $1 }
  END {
    p = 0; pressed = 0; waiting = 0; count = 0; k = 0
    for (e = 0; e < ne; e++) {
      if (event[e] == "pend") {
        if (count > 0) count--; else waiting = 1
        continue
      }
      i = k++
      woke = waiting; if (waiting) waiting = 0; else count++
      while (p + 1 < np && press[p + 1] <= at[e]) p++
      if (p in seen) { bounce++; continue }
      seen[p] = 1; pressed++
      if (!woke || task[e] == "Task1") inside++
      else if (i >= nr) silent++
      else if (report[i] == "cut") cut++
      else print hex(report[i]) > counts
    }
    printf "%d %d %d %d %d\n", np, inside, cut, np - pressed + silent, bounce > why
  }' "$work/presses" "$work/events" "$work/reports"
touch "$work/counts"
sort -n "$work/counts" >"$work/sorted"
read -r np inside cut silent bounce <"$work/why"
n=$(wc -l <"$work/sorted")
[ "$n" -gt 0 ] || { echo "latency.sh: no report could be measured" >&2; exit 1; }
pick() { sed -n "${1}p" "$work/sorted"; }
load_note=""
if [ "$load" -eq 1 ]; then load_note=", with background load"; fi
cmin=$(pick 1) cmed=$(pick $(( (n + 1) / 2 ))) cp99=$(pick $(( (n * 99 + 99) / 100 ))) cmax=$(pick "$n")
ns() { awk -v c="$1" -v hz="$timer2_hz" 'BEGIN { printf "%.0f", c * 1e9 / hz }'; }
{
  echo "$np presses, $n reports measured$load_note"
  printf '%-8s %8s %8s %10s\n' "" counts cycles ns
  for row in "min $cmin" "median $cmed" "p99 $cp99" "max $cmax"; do
    set -- $row
    printf '%-8s %8d %8d %10d\n' "$1" "$2" $(( $2 * cycles_per_count )) "$(ns "$2")"
  done
  echo "presses without a report: $(( np - n ))"
  echo "  inside a report (Task1 was still sending the previous one): $inside"
  echo "  report cut by a later press inside it:                      $cut"
  echo "  no interrupt (the button was still held, or the run ended): $silent"
  echo "bounce: $bounce extra interrupts, each followed by a report of the stopped timer"
} | tee "$work/figures"

case "$plot" in
  *.png) terminal="png size 900,500" ;;
  *) terminal="svg size 900,500 dynamic" ;;
esac
gnuplot <<GNUPLOT
set terminal $terminal
set output "$plot"
set title "Push-button-to-task latency: $(head -1 "$work/figures")\nmin $cmin ($(ns "$cmin") ns)  median $cmed ($(ns "$cmed") ns)  p99 $cp99 ($(ns "$cp99") ns)  max $cmax ($(ns "$cmax") ns) timer-2 counts"
set xlabel "latency (timer-2 counts, 39.45 ns each)"
set ylabel "reports"
set logscale xy
set xrange [$cmin * 0.8:$cmax * 1.25]
set yrange [0.8:*]
set grid
plot "$work/counts" using 1:(1) smooth frequency with impulses lw 4 notitle
GNUPLOT
echo "histogram: $plot"
