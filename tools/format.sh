#!/usr/bin/env bash
# Checks or applies the tree's C++ formatting (.clang-format, sim/.clang-format), with one
# clang-format call for all the files.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

usage() {
  cat <<'USAGE'
usage: tools/format.sh [--apply] [FILE...]

  (no option)   lists the files clang-format would change; exit 1 if any
  --apply       formats them in place
  FILE...       only these files (default: the C++ sources and headers git knows, *.cpp
                and *.h; assembly is left alone)
  -h, --help    this text
USAGE
}

apply=0
while [ $# -gt 0 ]; do
  case "$1" in
    --apply) apply=1; shift ;;
    -h | --help) usage; exit 0 ;;
    --) shift; break ;;
    -*) usage_error format.sh "unknown option $1" ;;
    *) break ;;
  esac
done
command -v clang-format >/dev/null || { echo "format.sh: clang-format not found (apt-get install clang-format)" >&2; exit 1; }

cd "$root"
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
fi

if [ $apply -eq 1 ]; then
  clang-format -i --style=file "${files[@]}"
  exit 0
fi
# Every file that differs is one or more "FILE:LINE:COL: error: code should be
# clang-formatted" lines; anything else (a file that cannot be read) is shown as it is.
if out=$(clang-format --style=file --dry-run -Werror "${files[@]}" 2>&1); then exit 0; fi
differ=$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$out" | sort -u)
if [ -z "$differ" ]; then
  echo "format.sh: clang-format failed: $out" >&2
else
  echo "$differ"
fi
exit 1
