#pragma once
// The S3C2410's memory map as the board uses it: the 4 KB on-chip RAM at 0 (the boot SRAM
// when booting from NAND), 64 MB of SDRAM on bank 6, and the peripheral windows' access
// time. Access times are in HCLK cycles, our own estimates (see core/cpu_timing.h).
#include <array>
#include <cstdint>

#include "core/bus.h"

namespace sim {

// SDRAM first: it holds the code and data the firmware runs, so the bus checks it first.
inline constexpr RegionSpec kSdram{"SDRAM", 0x30000000, 64 * 1024 * 1024, 3};
inline constexpr RegionSpec kOnChipRam{"on-chip RAM", 0x00000000, 4 * 1024, 1};
inline constexpr std::array<RegionSpec, 2> kRamRegions{kSdram, kOnChipRam};

inline constexpr uint32_t kPeripheralAccessHclk = 4;
// An address with nothing behind it still takes a bus cycle: the memory controller runs it
// as a static-memory access at the banks' reset timing (BANKCONn Tacc, 14 HCLK). The same
// for every hole, so that firmware running through one always moves time on.
inline constexpr uint32_t kOutsideAccessHclk = 14;

}  // namespace sim
