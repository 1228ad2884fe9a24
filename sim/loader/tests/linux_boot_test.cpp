#include "loader/linux_boot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/machine.h"
#include "core/bus.h"
#include "core/cpu.h"
#include "loader/load.h"

namespace sim {
namespace {

using Layout = LinuxBootLayout;

// A stand-in kernel: `b .` at its start and the zImage magic word at 0x24.
std::vector<uint8_t> FakeZimage(size_t size = 0x40) {
  std::vector<uint8_t> z(size, 0);
  const uint32_t spin = 0xEAFFFFFE, magic = 0x016F2818;
  std::memcpy(z.data(), &spin, 4);
  std::memcpy(z.data() + 0x24, &magic, 4);
  return z;
}

uint32_t Word(Bus& bus, uint32_t address) {
  uint32_t w = 0;
  EXPECT_TRUE(bus.DebugRead(address, {reinterpret_cast<uint8_t*>(&w), 4}));
  return w;
}

TEST(LinuxBoot, LoaderEntersTheKernelWithTheBootProtocolClocksAndPinsSet) {
  const std::vector<uint8_t> initrd(100, 0x5A);
  Machine machine;
  LoadImage(LinuxBootImage(FakeZimage(), "zImage", initrd, "console=ttySAC0"), machine.bus());
  machine.Reset();
  machine.RunFor(100'000);

  const ArmState& s = machine.cpu().state();
  EXPECT_EQ(s.r[15], Layout::kZimage);
  EXPECT_EQ(s.r[0], 0u);
  EXPECT_EQ(s.r[1], Layout::kMachineSmdk2410);
  EXPECT_EQ(s.r[2], Layout::kTags);
  EXPECT_EQ(s.cpsr & 0xFFu, 0xD3u) << "SVC mode, IRQ and FIQ off, ARM state";
  EXPECT_EQ(machine.Clocks().fclk_hz, 202'800'000u);
  EXPECT_EQ(machine.Clocks().pclk_hz, 50'700'000u);
  EXPECT_EQ(machine.Clocks().core_hz, 202'800'000u) << "asynchronous bus mode: the core runs from FCLK";
  EXPECT_EQ(Word(machine.bus(), 0x56000070), 0xAAAAu) << "GPHCON: GPH0-GPH7 as the three UARTs' pins";

  // The tag list: core first, memory, the RAM disk, the command line, then the end.
  Bus& bus = machine.bus();
  uint32_t at = Layout::kTags;
  EXPECT_EQ(Word(bus, at + 4), 0x54410001u);
  at += 4 * Word(bus, at);
  EXPECT_EQ(Word(bus, at + 4), 0x54410002u);
  EXPECT_EQ(Word(bus, at + 8), Layout::kSdramSize);
  EXPECT_EQ(Word(bus, at + 12), Layout::kSdramBase);
  at += 4 * Word(bus, at);
  EXPECT_EQ(Word(bus, at + 4), 0x54420005u);
  EXPECT_EQ(Word(bus, at + 8), Layout::kInitrd);
  EXPECT_EQ(Word(bus, at + 12), 100u);
  EXPECT_EQ(Word(bus, Layout::kInitrd), 0x5A5A5A5Au);
  at += 4 * Word(bus, at);
  EXPECT_EQ(Word(bus, at + 4), 0x54410009u);
  char cmdline[16] = {};
  ASSERT_TRUE(bus.DebugRead(at + 8, {reinterpret_cast<uint8_t*>(cmdline), 16}));
  EXPECT_STREQ(cmdline, "console=ttySAC0");
  at += 4 * Word(bus, at);
  EXPECT_EQ(Word(bus, at), 0u);
  EXPECT_EQ(Word(bus, at + 4), 0u);
}

TEST(LinuxBoot, RefusesWhatIsNotAZimageOrDoesNotFit) {
  std::vector<uint8_t> elf = FakeZimage();
  elf[0x24] = 0x7F;
  const struct {
    std::vector<uint8_t> zimage;
    std::vector<uint8_t> initrd;
    std::string cmdline;
    const char* message;
  } cases[] = {
      {elf, {}, "", "not an ARM Linux zImage"},
      {{1, 2, 3}, {}, "", "not an ARM Linux zImage"},
      {FakeZimage(Layout::kInitrd - Layout::kZimage + 1), {1}, "", "does not fit"},
      {FakeZimage(), std::vector<uint8_t>(Layout::kSdramSize / 2 + 1), "", "does not fit"},
      {FakeZimage(), {}, std::string(0x8000, 'x'), "command line is too long"},
  };
  for (const auto& c : cases) {
    try {
      LinuxBootImage(c.zimage, "zImage", c.initrd, c.cmdline);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const LoadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind("zImage: ", 0), 0u) << e.what();
    }
  }
}

}  // namespace
}  // namespace sim
