#!/usr/bin/env bash
# tools/latency.sh on a short run with background load: the same figures on every run, and
# every press accounted for (measured, or without a report for a reason given).
set -euo pipefail
script=$1 sim=$2 image=$3 out=$4
run() { "$script" --presses 60 --seed 3 --load --sim "$sim" --image "$image" --plot "$out/latency-$1.svg" | grep -v '^histogram'; }
first=$(run a)
second=$(run b)
echo "$first"
[ "$first" = "$second" ] || { echo "the figures differ between runs:"; echo "$second"; exit 1; }
[ -s "$out/latency-a.svg" ] || { echo "no histogram"; exit 1; }
measured=$(echo "$first" | sed -n 's/^60 presses, \([0-9]*\) reports measured.*/\1/p')
without=$(echo "$first" | sed -n 's/^presses without a report: //p')
reasons=$(echo "$first" | sed -n 's/^  .*: *\([0-9]*\)$/\1/p' | awk '{ s += $1 } END { print s + 0 }')
[ -n "$measured" ] && [ $((measured + without)) -eq 60 ] && [ "$reasons" -eq "$without" ] ||
  { echo "presses not accounted for"; exit 1; }
