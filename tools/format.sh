#!/usr/bin/env bash
# Checks or applies the tree's C++ formatting (.clang-format, sim/.clang-format).
#   tools/format.sh            list the files clang-format would change; exit 1 if any
#   tools/format.sh --apply    format them in place
#   tools/format.sh [--apply] FILE...   only these files
# Covers the C++ sources and headers git knows (*.cpp, *.h); assembly is left alone.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

apply=0
if [ "${1:-}" = "--apply" ]; then
  apply=1
  shift
fi
case "${1:-}" in
  -h|--help) sed -n '2,6p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
  -*) echo "format.sh: unknown option $1 (see --help)" >&2; exit 1 ;;
esac
command -v clang-format >/dev/null || { echo "format.sh: clang-format not found (apt-get install clang-format)" >&2; exit 1; }

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
fi

if [ $apply -eq 1 ]; then
  clang-format -i --style=file "${files[@]}"
  exit 0
fi
unformatted=0
for f in "${files[@]}"; do
  if ! clang-format --style=file --dry-run -Werror "$f" >/dev/null 2>&1; then
    echo "$f"
    unformatted=1
  fi
done
exit $unformatted
