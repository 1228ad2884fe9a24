#!/usr/bin/env bash
# Builds everything and runs the tests through CTest: every test, or with --fast only the
# unit tests.
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: tools/test.sh [--fast] [CTEST OPTIONS...]

Builds everything (installing the Debian packages it lacks), then runs the tests (CTest).

  (no option)   every test, the Linux boot tests included (their kernel, the build target
                linux, is built first)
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
# The Linux kernel the linux-labelled tests boot (the build target linux, outside `all`).
if [ ${#labels[@]} -eq 0 ] && grep -qx 'BUILD_LINUX_TEST:BOOL=ON' "$build/CMakeCache.txt" &&
   grep -qx 'BUILD_SIM:BOOL=ON' "$build/CMakeCache.txt"; then
  ensure_linux_packages
  cmake --build "$build" --target linux >/dev/null
fi
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "${labels[@]}" "$@"
