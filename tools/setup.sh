#!/usr/bin/env bash
# Installs what the build needs (Debian packages, only those missing), then configures and
# builds the whole tree in ./build. Sourced by the demo and test commands.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${BUILD_DIR:-$root/build}"

source "$root/tools/packages.sh"
packages=(cmake ninja-build g++ libgtest-dev gcc-arm-none-eabi libnewlib-arm-none-eabi
          binutils-arm-none-eabi qemu-user libcapstone-dev gdb-multiarch libdw-dev
          nlohmann-json3-dev gnuplot-nox clang-format clang libclang-rt-dev python3)
ensure_packages "${packages[@]}"

# quiet_build=1 (set by the demo before sourcing): one progress line, and the configure and
# build output only when they fail (it is kept in $build/build.log); quiet_build=2 (the
# demo's --help, whose text surrounds the build): not even the progress line.
if [ "${quiet_build:-0}" -ge 1 ]; then
  mkdir -p "$build"
  log="$build/build.log"
  if [ "$quiet_build" -eq 1 ]; then
    echo "Building the simulator and the firmware (log: ${log#"$PWD"/}) ..." >&2
  fi
  if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
         cmake --build "$build" -j "$(nproc)"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "The build failed (output above, also in $log)." >&2
    exit 1
  fi
else
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "$(nproc)"
fi
