#!/usr/bin/env bash
# Builds everything and runs the tests through CTest: every test, or with --fast only the
# unit tests.
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: tools/test.sh [--fast] [CTEST OPTIONS...]

Builds everything (installing the Debian packages it lacks), then runs the tests (CTest).

  (no option)   every test, the Linux boot tests included
  --fast        only the unit tests (label unit): the kernel on the host port, the
                simulator's parts in-process, the test helpers; a few seconds
  -h, --help    this text

Further options go to ctest, e.g. -L firmware, -LE slow, -R '^kernel\.'. BUILD_DIR=...
picks the build folder (default: build).
USAGE
}

source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
labels=()
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  --fast) labels=(-L unit); shift ;;
esac
ensure_build_packages
build_tree
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "${labels[@]}" "$@"
