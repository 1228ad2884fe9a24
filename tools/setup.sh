#!/usr/bin/env bash
# Functions the commands in tools/ share; sourcing this file defines them and sets `root`
# (the tree) and `build` (BUILD_DIR, default ./build), and does nothing else.
#   ensure_packages PKG...   installs, with apt-get, those of the Debian packages not installed
#   ensure_build_packages    the packages the whole build and its tests need
#   ensure_linux_packages    and those the Linux build needs (the target linux)
#   missing_packages PKG...  prints those of the packages not installed
#   build_tree [--quiet|--silent] [TARGET...]
#                            configures (a new build folder only, or BUILD_TYPE=... given) and
#                            builds the whole tree, or only the targets named; --quiet: one
#                            progress line (ninja's [n/N] counting on, on a terminal; saying
#                            what it builds: $build_what, default the simulator and the
#                            firmware), the output only on failure (kept in
#                            $build/build.log); --silent: not even the progress line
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
    gnuplot-nox clang-format clang libclang-rt-dev python3 picocom pybind11-dev python3-pybind11 python3-pytest sigrok-cli \
    libcpp-httplib-dev chromium nodejs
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

# Ninja's "[n/N]" lines (of the sub-builds too) as one line counting on, where standard error
# is a terminal; every line of the build into the log.
show_progress() {
  local log=$1 what=$2 line shown=0
  : >"$log"
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    if [ -t 2 ] && [[ $line =~ ^\[([0-9]+/[0-9]+)\] ]]; then
      printf '\r%s [%s]\033[K' "$what" "${BASH_REMATCH[1]}" >&2
      shown=1
    fi
  done
  [ "$shown" -eq 0 ] || printf '\n' >&2
}

build_tree() {
  local mode=""
  case "${1:-}" in --quiet | --silent) mode=$1; shift ;; esac
  local targets=()
  [ $# -eq 0 ] || targets=(--target "$@")
  if [ -z "$mode" ]; then
    configure_tree >/dev/null
    cmake --build "$build" -j "$(nproc)" "${targets[@]}"
    return
  fi
  mkdir -p "$build"
  local log="$build/build.log" status=0
  local what="Building ${build_what:-the simulator and the firmware} (log: ${log#"$PWD"/}) ..."
  if [ "$mode" = --silent ]; then
    { configure_tree && cmake --build "$build" -j "$(nproc)" "${targets[@]}"; } >"$log" 2>&1 || status=$?
  else
    [ -t 2 ] || echo "$what" >&2
    { configure_tree && cmake --build "$build" -j "$(nproc)" "${targets[@]}"; } 2>&1 | show_progress "$log" "$what" ||
      status=$?
  fi
  if [ "$status" -ne 0 ]; then
    cat "$log" >&2
    echo "The build failed (output above, also in $log)." >&2
    exit 1
  fi
}

usage_error() {
  echo "$1: $2 (see --help)" >&2
  exit 1
}
