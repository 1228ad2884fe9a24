#!/usr/bin/env bash
# tools/demo.sh --help prints the demo's options, then the simulator's, and nothing between or
# before them. The package check, the build and the simulator are stand-ins here: the test
# checks what the script prints around them, in the order it prints it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin" "$tmp/build/sim/cli"
printf '#!/bin/sh\necho "install ok installed"\n' >"$tmp/bin/dpkg-query"
printf '#!/bin/sh\necho "cmake $*"\n' >"$tmp/bin/cmake"
printf '#!/bin/sh\necho "simulator $*"\n' >"$tmp/build/sim/cli/s3c2410-sim"
chmod +x "$tmp/bin/dpkg-query" "$tmp/bin/cmake" "$tmp/build/sim/cli/s3c2410-sim"

out=$(PATH="$tmp/bin:$PATH" BUILD_DIR="$tmp/build" "$root/tools/demo.sh" --help 2>&1)
if [[ $out != "usage: tools/demo.sh "* || $out != *$'The simulator\'s options:\n\nsimulator --help' ]]; then
  printf 'tools/demo.sh --help printed:\n%s\n' "$out" >&2
  exit 1
fi
