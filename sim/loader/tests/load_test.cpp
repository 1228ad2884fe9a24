#include "loader/load.h"

#include <gtest/gtest.h>

#include <memory>

#include "board/memory_map.h"
#include "core/bus.h"
#include "core/sim_clock.h"

namespace sim {
namespace {

uint32_t Word(Bus& bus, uint32_t address) {
  uint8_t b[4];
  EXPECT_TRUE(bus.DebugRead(address, b));
  return b[0] | b[1] << 8 | b[2] << 16 | uint32_t{b[3]} << 24;
}

TEST(LoadImage, WritesRawImage) {
  SimClock clock;
  Bus bus(clock, kRamRegions);
  const Image raw = Image::FromRaw(std::vector<uint8_t>{1, 2, 3, 4}, 0x30000000, "a.bin");
  LoadImage(raw, bus);
  EXPECT_EQ(Word(bus, 0x30000000), 0x04030201u);
  EXPECT_EQ(clock.now, 0u);  // loading costs no simulated time
}

TEST(LoadImage, RefusesImageOutsideRamWithoutWritingAnything) {
  SimClock clock;
  Bus bus(clock, kRamRegions);
  // One segment fits, the next does not: nothing at all may be written.
  const std::vector<uint8_t> bytes(8, 0xAA);
  const Image raw = Image::FromRaw(bytes, kOnChipRam.size - 4, "big.bin");
  try {
    LoadImage(raw, bus);
    ADD_FAILURE();
  } catch (const LoadError& e) {
    EXPECT_NE(std::string(e.what()).find("do not fit in memory"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Word(bus, kOnChipRam.size - 4), 0u);
}

#ifdef SIM_TEST_PROGRAMS
// An image from the real cross toolchain: segments by physical address, .bss zero-filled,
// symbols of C functions and variables.
TEST(LoadImage, ToolchainBuiltProgram) {
  const Image img = Image::ReadFile(SIM_TEST_PROGRAMS "/demo.elf");
  ASSERT_TRUE(img.FindSymbol("main"));
  EXPECT_GE(*img.FindSymbol("main"), 0x30000000u);
  EXPECT_EQ(img.FindSymbol("counter"), 0x31000000u);
  const auto hit = img.SymbolAt(*img.FindSymbol("tick") + 4);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->symbol->name, "tick");

  SimClock clock;
  Bus bus(clock, kRamRegions);
  const std::vector<uint8_t> junk(4, 0xEE);
  ASSERT_TRUE(bus.DebugWrite(0x31000000, junk));  // stale contents must be cleared
  LoadImage(img, bus);
  EXPECT_EQ(Word(bus, 0x0) >> 12, 0xE59FFu);  // ldr pc, [pc, #...]: the reset vector
  EXPECT_EQ(Word(bus, 0x31000000), 0u);       // counter, in .bss
}
#endif

}  // namespace
}  // namespace sim
