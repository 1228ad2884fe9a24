#include "loader/linux_boot.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "base/str_printf.h"

namespace sim {
namespace {

using Layout = LinuxBootLayout;

constexpr uint32_t kZimageMagic = 0x016F2818;
constexpr size_t kZimageMagicOffset = 0x24;

// Tag identifiers of the ARM boot protocol.
constexpr uint32_t kAtagCore = 0x54410001;
constexpr uint32_t kAtagMem = 0x54410002;
constexpr uint32_t kAtagInitrd2 = 0x54420005;
constexpr uint32_t kAtagCmdline = 0x54410009;
constexpr uint32_t kAtagNone = 0x00000000;
// Room for the tags below the kernel's decompression address.
constexpr uint32_t kTagsSpace = 0x30008000 - Layout::kTags;

// Register writes the loader makes, in order: watchdog off; clock ratio 1:2:4, then the PLL
// at 202.8 MHz (12 MHz x 169 / 10), so HCLK 101.4 MHz and PCLK 50.7 MHz; the three UARTs'
// pins (the data pins of all three, so that the kernel's consoles on each reach their host
// ends), and UART0 at 8N1, 115200 baud, polled, FIFOs off (the kernel's driver takes it from
// there).
struct RegisterWrite {
  uint32_t address;
  uint32_t value;
};
constexpr std::array<RegisterWrite, 8> kLoaderWrites{{
    {0x53000000, 0x00000000},  // WTCON
    {0x4C000014, 0x00000003},  // CLKDIVN: HDIVN, PDIVN
    {0x4C000004, 0x000A1031},  // MPLLCON: MDIV 0xA1, PDIV 3, SDIV 1
    {0x56000070, 0x0000AAAA},  // GPHCON: GPH0-GPH3 as UART0, GPH4-GPH7 as TXD1, RXD1, TXD2, RXD2
    {0x50000000, 0x00000003},  // ULCON0: 8N1
    {0x50000008, 0x00000000},  // UFCON0: FIFOs off
    {0x50000028, 0x0000001A},  // UBRDIV0: 50.7 MHz / (16 x 27)
    {0x50000004, 0x00000245},  // UCON0: polled, receive error interrupt, PCLK
}};

// The loader's code at address 0 (hand-assembled ARM; the register writes follow it as
// address/value pairs ended by a zero address). Once HDIVN is set the core leaves fast bus
// mode for asynchronous mode, as a boot loader does, so the kernel runs from FCLK:
//   0x00        b 0x20             reset
//   0x04-0x1c   b .                the other vectors: the loader takes no exception
//   0x20        add r3, pc, #0x34  r3 = 0x5c, the write table
//   0x24 loop:  ldmia r3!, {r0, r1}
//   0x28        cmp r0, #0
//   0x2c        strne r1, [r0]
//   0x30        bne loop
//   0x34        mrc p15, 0, r0, c1, c0, 0
//   0x38        orr r0, r0, #0xc0000000   iA and nF: asynchronous bus mode
//   0x3c        mcr p15, 0, r0, c1, c0, 0
//   0x40        mov r0, #0
//   0x44        ldr r1, [pc, #4]   machine number (0x50)
//   0x48        ldr r2, [pc, #4]   tag list (0x54)
//   0x4c        ldr pc, [pc, #4]   kernel (0x58)
constexpr std::array<uint32_t, 23> kLoaderCode{
    0xEA000006,    0xEAFFFFFE,     0xEAFFFFFE, 0xEAFFFFFE, 0xEAFFFFFE, 0xEAFFFFFE, 0xEAFFFFFE,
    0xEAFFFFFE,    0xE28F3034,     0xE8B30003, 0xE3500000, 0x15801000, 0x1AFFFFFB, 0xEE110F10,
    0xE3800103,    0xEE010F10,     0xE3A00000, 0xE59F1004, 0xE59F2004, 0xE59FF004, Layout::kMachineSmdk2410,
    Layout::kTags, Layout::kZimage};

void PutWord(std::vector<uint8_t>& out, uint32_t word) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(word >> (8 * i)));
}

std::vector<uint8_t> LoaderCode() {
  std::vector<uint8_t> code;
  for (uint32_t word : kLoaderCode) PutWord(code, word);
  for (const RegisterWrite& w : kLoaderWrites) {
    PutWord(code, w.address);
    PutWord(code, w.value);
  }
  PutWord(code, 0);
  PutWord(code, 0);
  return code;
}

std::vector<uint8_t> Tags(std::span<const uint8_t> initrd, std::string_view cmdline) {
  std::vector<uint8_t> tags;
  PutWord(tags, 5);  // core: flags, page size, root device
  PutWord(tags, kAtagCore);
  PutWord(tags, 0);
  PutWord(tags, 4096);
  PutWord(tags, 0);
  PutWord(tags, 4);
  PutWord(tags, kAtagMem);
  PutWord(tags, Layout::kSdramSize);
  PutWord(tags, Layout::kSdramBase);
  if (!initrd.empty()) {
    PutWord(tags, 4);
    PutWord(tags, kAtagInitrd2);
    PutWord(tags, Layout::kInitrd);
    PutWord(tags, static_cast<uint32_t>(initrd.size()));
  }
  if (!cmdline.empty()) {
    const uint32_t words = static_cast<uint32_t>((cmdline.size() + 1 + 3) / 4);
    PutWord(tags, 2 + words);
    PutWord(tags, kAtagCmdline);
    const size_t start = tags.size();
    tags.insert(tags.end(), cmdline.begin(), cmdline.end());
    tags.resize(start + 4 * words, 0);
  }
  PutWord(tags, 0);
  PutWord(tags, kAtagNone);
  return tags;
}

[[noreturn]] void Fail(std::string_view origin, const std::string& what) {
  throw LoadError(std::string(origin) + ": " + what);
}

}  // namespace

Image LinuxBootImage(std::span<const uint8_t> zimage, std::string_view zimage_origin, std::span<const uint8_t> initrd,
                     std::string_view cmdline) {
  uint32_t magic = 0;
  if (zimage.size() >= kZimageMagicOffset + 4) std::memcpy(&magic, zimage.data() + kZimageMagicOffset, 4);
  if (magic != kZimageMagic) Fail(zimage_origin, "not an ARM Linux zImage (no magic word 0x016f2818 at offset 0x24)");
  const uint64_t sdram_end = uint64_t{Layout::kSdramBase} + Layout::kSdramSize;
  const uint64_t zimage_limit = initrd.empty() ? sdram_end : Layout::kInitrd;
  if (Layout::kZimage + zimage.size() > zimage_limit)
    Fail(zimage_origin,
         StrPrintf("zImage of %zu bytes does not fit the SDRAM at 0x%08x", zimage.size(), Layout::kZimage));
  if (Layout::kInitrd + initrd.size() > sdram_end)
    Fail(zimage_origin,
         StrPrintf("initial RAM disk of %zu bytes does not fit the SDRAM at 0x%08x", initrd.size(), Layout::kInitrd));
  std::vector<uint8_t> tags = Tags(initrd, cmdline);
  if (tags.size() > kTagsSpace) Fail(zimage_origin, "kernel command line is too long");

  std::vector<Image::Piece> pieces;
  pieces.push_back({0, LoaderCode()});
  pieces.push_back({Layout::kTags, std::move(tags)});
  pieces.push_back({Layout::kZimage, {zimage.begin(), zimage.end()}});
  if (!initrd.empty()) pieces.push_back({Layout::kInitrd, {initrd.begin(), initrd.end()}});
  return Image::FromPieces(zimage_origin, std::move(pieces), 0);
}

}  // namespace sim
