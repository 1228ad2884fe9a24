#!/usr/bin/env bash
# Builds everything and runs every test (host-port kernel tests, simulator tests, firmware
# tests on the simulated board) through CTest.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
