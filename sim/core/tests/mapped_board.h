#pragma once
// A core on the test map running code from SDRAM, FCLK = 2 HCLK (a fetch costs 6 cycles),
// optionally with the MMU and the caches: for tests that compare runs of the same code.
#include <vector>

#include "cpu_fixture.h"

namespace sim::test {

constexpr uint32_t kArmUndefined = 0xE7F000F0;
constexpr uint16_t kThumbUndefined = 0xDE00;
constexpr uint32_t kIcache = 0x1078;     // the control register: I
constexpr uint32_t kMmuCaches = 0x107D;  // M, C and I

// `words` at kCodeBase, R3 = `count`, the PC there (in Thumb state with `thumb`). With a
// `control` value, set-up code first writes TTB (SDRAM and the on-chip RAM mapped flat,
// cacheable; the code's megabyte with access permissions `code_ap`, the rest 3: read and
// write for all), DACR (domain 0 checked) and the control register, then enters the code.
struct MappedBoard {
  static constexpr uint32_t kSetup = kCodeBase + 0x800;
  static constexpr uint32_t kTable = kCodeBase + 0x4000;

  MappedBoard(const std::vector<uint32_t>& words, bool thumb, uint32_t count, uint32_t control, uint32_t code_ap = 3) {
    cpu.SetHooks(&hooks);
    bus.SetHclkRatio(2);
    Put(kCodeBase, words);
    cpu.state().r[3] = count;
    cpu.state().r[15] = kCodeBase;
    if (control) {
      Put(kSetup, {0xe59f0020, 0xee020f10, 0xe59f001c, 0xee030f10,  // TTB, DACR
                   0xe59f0018, 0xee010f10, 0xe59f0014, 0xe12fff10,  // control; bx to the code
                   0, 0, kTable, 0x1, control, kCodeBase | (thumb ? 1 : 0)});
      Put(kTable, {0x00000c1e});
      for (uint32_t mb = 0x300; mb < 0x340; ++mb)
        Put(kTable + 4 * mb, {mb << 20 | (mb == (kCodeBase >> 20) ? code_ap : 3) << 10 | 0x1e});
      cpu.state().r[15] = kSetup;
    } else if (thumb) {
      EXPECT_TRUE(cpu.SetCpsr(cpu.state().cpsr | psr::T));
    }
  }
  void Put(uint32_t at, const std::vector<uint32_t>& words) {
    for (const uint32_t w : words) {
      const uint8_t b[4] = {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
      EXPECT_TRUE(bus.DebugWrite(at, b));
      at += 4;
    }
  }
  FunctionHooks hooks;
  SimClock clock;
  Bus bus{clock, kTestRam};
  Cpu cpu{bus, clock};
};

// Halfwords two to a word.
inline std::vector<uint32_t> Thumb(std::vector<uint16_t> code) {
  if (code.size() % 2) code.push_back(0x46c0);  // nop
  std::vector<uint32_t> words;
  for (size_t i = 0; i < code.size(); i += 2) words.push_back(code[i] | uint32_t{code[i + 1]} << 16);
  return words;
}

}  // namespace sim::test
