#!/usr/bin/env bash
# Builds a Linux 6.1 kernel for the simulated board and boots it on the simulator.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
out="$build/linux"
here="$root/tools/linux"

usage() {
  cat <<'USAGE'
usage: tools/linux.sh [--build] [-- SIMULATOR OPTIONS...]

Builds a Linux 6.1 kernel for the simulated board from Debian's linux-source-6.1 (installed
with apt-get when missing, as are the tools it needs), with our configuration fragment and our own init in a built-in
initramfs, in <build>/linux; the build log is <build>/linux/build.log.

  (no option)   build (if needed) and boot, console on standard output
  --build       build only (the build target linux), installing nothing; prints the
                zImage's path
  -h, --help    this text

Options after `--` go to the simulator. BUILD_DIR=... picks the build folder (default:
build).
USAGE
}

build_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build_only=1; shift ;;
    -h | --help) usage; exit 0 ;;
    --) shift; break ;;
    *) usage_error linux.sh "unknown option $1" ;;
  esac
done

# --build is the build target `linux`: a build installs nothing, it says what is missing.
if [ "$build_only" = 1 ]; then
  mapfile -t missing < <(missing_packages "${linux_packages[@]}")
  if [ ${#missing[@]} -gt 0 ]; then
    echo "linux.sh: the Linux build needs the Debian packages ${missing[*]}: tools/test.sh and tools/linux.sh install them, or apt-get install ${missing[*]}" >&2
    exit 1
  fi
else
  ensure_linux_packages
fi

src="$out/linux-source-6.1"
if [ ! -f "$src/Makefile" ]; then
  echo "Unpacking linux-source-6.1 into $out" >&2
  mkdir -p "$out"
  tar -xf /usr/src/linux-source-6.1.tar.xz -C "$out"
fi

# Fixed build identity, so that the same sources give the same kernel and the same console.
export KBUILD_BUILD_TIMESTAMP="2026-01-01" KBUILD_BUILD_USER=sim KBUILD_BUILD_HOST=s3c2410-sim
kmake=(make -s -C "$src" O="$out/kernel" ARCH=arm CROSS_COMPILE=arm-none-eabi- -j"$(nproc)")
# The kernel's build is long and chatty: its output goes to a log, shown when a step fails.
log="$out/build.log"
quiet() {
  "$@" >>"$log" 2>&1 || { tail -n 40 "$log" >&2; echo "linux.sh: build failed; whole log in $log" >&2; exit 1; }
}
mkdir -p "$out"
: >"$log"

# The init is built against the kernel's own nolibc, with the kernel's user-space headers.
hdr="$out/headers"
if [ ! -f "$hdr/include/linux/unistd.h" ]; then
  quiet "${kmake[@]}" headers_install INSTALL_HDR_PATH="$hdr"
fi
mkdir -p "$out/initramfs"
quiet arm-none-eabi-gcc -Os -static -nostdlib -fno-builtin -fno-asynchronous-unwind-tables \
  -fno-stack-protector -march=armv4t -marm -mno-unaligned-access \
  -nostdinc -isystem "$(arm-none-eabi-gcc -print-file-name=include)" -isystem "$hdr/include" -I "$src/tools/include/nolibc" -include nolibc.h \
  -o "$out/initramfs/init.new" "$here/init.c" -lgcc
cmp -s "$out/initramfs/init.new" "$out/initramfs/init" 2>/dev/null \
  && rm "$out/initramfs/init.new" || mv "$out/initramfs/init.new" "$out/initramfs/init"
sed "s|@INIT@|$out/initramfs/init|" "$here/initramfs.list" > "$out/initramfs/list.new"
cmp -s "$out/initramfs/list.new" "$out/initramfs/list" 2>/dev/null \
  && rm "$out/initramfs/list.new" || mv "$out/initramfs/list.new" "$out/initramfs/list"

# allnoconfig plus our fragment; kconfig then settles every dependency.
sed "s|@INITRAMFS@|$out/initramfs/list|" "$here/s3c2410.config" > "$out/fragment.config"
if ! cmp -s "$out/fragment.config" "$out/kernel/fragment.config" 2>/dev/null; then
  mkdir -p "$out/kernel"
  quiet env KCONFIG_ALLCONFIG="$out/fragment.config" "${kmake[@]}" allnoconfig
  cp "$out/fragment.config" "$out/kernel/fragment.config"
fi
echo "linux.sh: building the kernel in $out/kernel (log: $log)" >&2
quiet "${kmake[@]}" zImage
zimage="$out/kernel/arch/arm/boot/zImage"

if [ "$build_only" = 1 ]; then echo "$zimage"; exit 0; fi
ensure_build_packages
build_tree >/dev/null
exec "$build/sim/cli/s3c2410-sim" --linux "$zimage" "$@"
