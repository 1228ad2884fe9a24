#pragma once
// A core on a bare bus (two RAM regions only) with helpers to place instruction words and
// data, set registers and flags, and step.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <utility>

#include "core/bus.h"
#include "core/cpu.h"
#include "debug/cpu_debug.h"

namespace sim::test {

// NZCV as a nibble, for tables.
constexpr uint32_t kN = 8, kZ = 4, kC = 2, kV = 1;

// A bare map in the board's layout: a small fast RAM at 0, a large slower one above.
inline constexpr RegionSpec kTestIram{"iram", 0x00000000, 4 * 1024, 1};
inline constexpr RegionSpec kTestSdram{"sdram", 0x30000000, 64 * 1024 * 1024, 3};
inline constexpr RegionSpec kTestRam[] = {kTestSdram, kTestIram};

// Where tests put their instructions and data.
constexpr uint32_t kCodeBase = kTestSdram.base;
constexpr uint32_t kDataBase = kTestSdram.base + 0x100000;

// The core's hooks as functions, for a test that wants one or two of them; faults stop the
// core unless the test says otherwise.
struct FunctionHooks : CpuHooks {
  bool stop_on_fault = true;
  std::function<void(const FaultNote&)> fault_note = [](const FaultNote&) {};
  std::function<void(const ResetVectorJump&)> reset_vector_jump = [](const ResetVectorJump&) {};
  FaultAnswer OnFault(const FaultNote& note) override {
    if (stop_on_fault) return FaultAnswer::Stop;
    fault_note(note);
    return FaultAnswer::AsTheChip;
  }
  void OnResetVectorJump(const ResetVectorJump& jump) override { reset_vector_jump(jump); }
};

class CpuFixture : public ::testing::Test {
 protected:
  static constexpr uint32_t kCode = kCodeBase;
  static constexpr uint32_t kData = kDataBase;

  // Faults stop the core, so that a test sees them where they happen.
  CpuFixture() { cpu.SetHooks(&hooks); }
  void OnFaultNote(std::function<void(const FaultNote&)> f) { hooks.fault_note = std::move(f); }
  void OnResetVectorJump(std::function<void(const ResetVectorJump&)> f) { hooks.reset_vector_jump = std::move(f); }

  // Places `words` at `at` and points the PC at the first.
  void Load(std::initializer_list<uint32_t> words, uint32_t at = kCode) {
    uint32_t a = at;
    for (uint32_t w : words) PutWord(a, w), a += 4;
    cpu.state().r[15] = at;
  }
  void PutWord(uint32_t address, uint32_t value) {
    uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    ASSERT_TRUE(bus.DebugWrite(address, b));
  }
  uint32_t Word(uint32_t address) {
    uint8_t b[4] = {};
    EXPECT_TRUE(bus.DebugRead(address, b));
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
  }
  uint32_t& r(int n) { return cpu.state().r[n]; }
  uint32_t Flags() const { return cpu.state().cpsr >> 28; }
  void SetFlags(uint32_t nzcv) { cpu.state().cpsr = (cpu.state().cpsr & 0x0FFFFFFF) | (nzcv << 28); }
  void SetMode(Mode m) { ASSERT_TRUE(cpu.SetCpsr((cpu.state().cpsr & ~psr::ModeMask) | static_cast<uint32_t>(m))); }
  Mode CurrentMode() const { return cpu.state().mode(); }

  // Steps `n` instructions, each expected to complete.
  void Steps(int n) {
    for (int i = 0; i < n; ++i) ASSERT_EQ(cpu.Step(), StopReason::Stepped) << "step " << i;
  }

  FunctionHooks hooks;
  SimClock clock;
  Bus bus{clock, kTestRam};
  Cpu cpu{bus, clock};
  CpuDebug debug{cpu};
};

}  // namespace sim::test
