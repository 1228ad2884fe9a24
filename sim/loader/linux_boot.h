#pragma once
// Booting a Linux kernel (zImage) on the board, as a boot loader would: the image, an
// optional initial RAM disk and the tag list in SDRAM, and a small loader in on-chip RAM at
// the reset vector that stops the watchdog, sets the clocks, the three UARTs' pins and
// UART0, and enters the kernel with r0 = 0, r1 = the machine number, r2 = the tag list, in
// SVC mode with IRQ and FIQ off and the MMU and caches off (the reset state). A watchdog
// reset runs the loader again, as a board's boot ROM would.
#include <cstdint>
#include <span>
#include <string_view>

#include "loader/image.h"

namespace sim {

struct LinuxBootLayout {
  static constexpr uint32_t kMachineSmdk2410 = 193;
  static constexpr uint32_t kTags = 0x30000100;
  // Well above where the kernel decompresses itself (0x30008000), so the decompressor need
  // not move itself first.
  static constexpr uint32_t kZimage = 0x30800000;
  static constexpr uint32_t kInitrd = 0x32000000;
  static constexpr uint32_t kSdramBase = 0x30000000;
  static constexpr uint32_t kSdramSize = 64 * 1024 * 1024;
};

// Builds the boot image. Throws LoadError when `zimage` is not an ARM zImage (magic word
// at offset 0x24), or when the kernel, the RAM disk or the command line do not fit.
Image LinuxBootImage(std::span<const uint8_t> zimage, std::string_view zimage_origin, std::span<const uint8_t> initrd,
                     std::string_view cmdline);

}  // namespace sim
