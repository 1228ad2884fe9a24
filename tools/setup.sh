#!/usr/bin/env bash
# Functions the commands in tools/ share; sourcing this file defines them and sets `root`
# (the tree) and `build` (BUILD_DIR, default ./build), and does nothing else.
#   ensure_packages PKG...   installs, with apt-get, those of the Debian packages not installed
#   ensure_build_packages    the packages the whole build and its tests need
#   ensure_linux_packages    and those the Linux build needs (the target linux)
#   missing_packages PKG...  prints those of the packages not installed
#   build_tree [--quiet|--silent]
#                            configures (a new build folder only, or BUILD_TYPE=... given) and
#                            builds the whole tree; --quiet: one progress line, the output
#                            only on failure (kept in $build/build.log); --silent: not even
#                            the progress line
#   usage_error SCRIPT TEXT  "SCRIPT: TEXT (see --help)" on standard error, exit 1
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${BUILD_DIR:-$root/build}"

missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}

ensure_packages() {
  local missing sudo=""
  mapfile -t missing < <(missing_packages "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}" >&2
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}

ensure_build_packages() {
  ensure_packages cmake ninja-build g++ libgtest-dev gcc-arm-none-eabi libnewlib-arm-none-eabi \
    binutils-arm-none-eabi qemu-user libcapstone-dev gdb-multiarch libdw-dev nlohmann-json3-dev \
    gnuplot-nox clang-format clang libclang-rt-dev python3 libcpp-httplib-dev chromium nodejs
  # The board page's npm packages; a Node.js from elsewhere may bring its own npm.
  command -v npm >/dev/null || ensure_packages npm
}

linux_packages=(linux-source-6.1 gcc-arm-none-eabi binutils-arm-none-eabi make bc bison flex
                xz-utils libssl-dev libelf-dev)
ensure_linux_packages() {
  ensure_packages "${linux_packages[@]}"
}

# The build type is the developer's: a new folder gets the tree's default (RelWithDebInfo,
# CMakeLists.txt), an existing one keeps its own unless BUILD_TYPE says otherwise.
configure_tree() {
  local args=()
  [ -f "$build/CMakeCache.txt" ] || args+=(-G Ninja)
  [ -z "${BUILD_TYPE:-}" ] || args+=("-DCMAKE_BUILD_TYPE=$BUILD_TYPE")
  cmake -S "$root" -B "$build" "${args[@]}" "$@"
}

build_tree() {
  local mode=${1:-}
  if [ -z "$mode" ]; then
    configure_tree >/dev/null
    cmake --build "$build" -j "$(nproc)"
    return
  fi
  mkdir -p "$build"
  local log="$build/build.log"
  [ "$mode" = --silent ] || echo "Building the simulator and the firmware (log: ${log#"$PWD"/}) ..." >&2
  if ! { configure_tree && cmake --build "$build" -j "$(nproc)"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "The build failed (output above, also in $log)." >&2
    exit 1
  fi
}

usage_error() {
  echo "$1: $2 (see --help)" >&2
  exit 1
}
