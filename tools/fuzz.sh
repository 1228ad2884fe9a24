#!/usr/bin/env bash
# Runs the libFuzzer targets (sim/fuzz) for a while each.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
all=(elf_loader gdb_session gdb_threads options)

usage() {
  cat <<'USAGE'
usage: tools/fuzz.sh [--seconds N] [--fresh] [TARGET...]

Runs each target (default: every one) for N seconds (default 60).
Targets: elf_loader, gdb_session, gdb_threads (made with the firmware), options. Each keeps
its corpus in <build>/fuzz-work/TARGET/corpus, so every run starts where the last ended,
seeded from sim/fuzz/corpus/TARGET (and, for the loader, the build's images).

  --seconds N   how long each target runs
  --fresh       start from the seeds alone and keep nothing (the test suite's short runs)
  -h, --help    this text

A failure (crash, sanitizer report, allocation or memory over the target's limit, a hang)
saves the input in <build>/fuzz-work/TARGET/ and exits 1. Build first (tools/test.sh or
cmake --build).
USAGE
}

seconds=60
fresh=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds)
      [[ "${2:-}" =~ ^[1-9][0-9]*$ ]] || usage_error fuzz.sh "--seconds needs a whole number above 0"
      seconds=$2; shift 2 ;;
    --fresh) fresh=1; shift ;;
    -h | --help) usage; exit 0 ;;
    elf_loader|gdb_session|gdb_threads|options) targets+=("$1"); shift ;;
    *) usage_error fuzz.sh "unknown target or option '$1' (targets: ${all[*]})" ;;
  esac
done
if [ ${#targets[@]} -eq 0 ]; then
  targets=("${all[@]}")
  # Without the firmware there is no kernel image for gdb_threads: the others still run.
  [ -x "$build/fuzz/sim/fuzz/fuzz_gdb_threads" ] || targets=(elf_loader gdb_session options)
fi

# The loader's seeds: the build's ARM images without their debug sections (the symbols stay),
# which would only make every input larger.
elf_seeds() {
  local out=$1
  rm -rf "$out"
  mkdir -p "$out"
  local n=0
  while IFS= read -r -d '' elf; do
    n=$((n + 1))
    if command -v arm-none-eabi-objcopy >/dev/null; then
      arm-none-eabi-objcopy --strip-debug "$elf" "$out/$n-$(basename "$elf")"
    else
      cp "$elf" "$out/$n-$(basename "$elf")"
    fi
  done < <(find "$build/firmware" "$build/sim" -name '*.elf' -not -path '*/CMakeFiles/*' -print0 2>/dev/null)
}

status=0
for t in "${targets[@]}"; do
  bin="$build/fuzz/sim/fuzz/fuzz_$t"
  if [ ! -x "$bin" ]; then
    echo "fuzz.sh: $bin not built (needs clang with libFuzzer; build the tree first)" >&2
    exit 1
  fi
  work="$build/fuzz-work/$t"
  corpus="$work/corpus"
  [ $fresh -eq 1 ] && corpus="$work/fresh-corpus" && rm -rf "$corpus"
  mkdir -p "$corpus"
  seeds=()
  [ -d "$root/sim/fuzz/corpus/$t" ] && seeds+=("$root/sim/fuzz/corpus/$t")
  if [ "$t" = elf_loader ]; then
    elf_seeds "$work/seeds"
    seeds+=("$work/seeds")
  fi
  dict=()
  words="$root/sim/fuzz/${t/gdb_threads/gdb_session}.dict"  # the two GDB targets speak alike
  [ -f "$words" ] && dict=("-dict=$words")
  log="$work/last-run.log"
  # New inputs go to the first folder: the work corpus, never the seeds in the tree.
  if "$bin" -max_total_time="$seconds" -artifact_prefix="$work/" "${dict[@]}" \
      "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    runs=$(grep -o 'Done [0-9]* runs' "$log" | tail -1 | grep -o '[0-9]*' || echo "?")
    echo "fuzz $t: $runs runs in ${seconds} s, corpus $(ls "$corpus" | wc -l) inputs, no failure"
    [ $fresh -eq 0 ] || rm -rf "$corpus"
  else
    echo "fuzz $t: FAILED (log: $log)" >&2
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error|artifact_prefix|Test unit written)' "$log" | head -20 >&2 || true
    status=1
  fi
done
exit $status
