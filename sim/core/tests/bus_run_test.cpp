// The bus (peripheral dispatch, observer, debug access, region timing), the cycle model, and
// the run loop (deadline, breakpoints, stop requests, waiting for an interrupt, tracing).
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "case_name.h"
#include "cpu_fixture.h"

namespace sim::test {
namespace {

// Records every access; reads return 0xA0000000 | offset.
class RecordingDevice : public MmioDevice {
 public:
  struct Access {
    uint32_t offset;
    Width width;
    bool write;
    uint32_t value;
    bool operator==(const Access&) const = default;
  };
  uint32_t Read(uint32_t offset, Width width) override {
    const uint32_t v = 0xA0000000 | offset;
    log.push_back({offset, width, false, v});
    return v;
  }
  void Write(uint32_t offset, uint32_t value, Width width) override { log.push_back({offset, width, true, value}); }
  uint32_t Peek(uint32_t offset) override { return 0xB0000000 | offset; }
  std::vector<Access> log;
};

class RecordingObserver : public BusObserver {
 public:
  void OnPeripheralAccess(uint32_t address, uint32_t value, Width width, bool write) override {
    log.push_back({address, width, write, value});
  }
  std::vector<RecordingDevice::Access> log;  // offset holds the full address here
};

constexpr uint32_t kWindow = 0x50000000;

class BusFixture : public CpuFixture {
 protected:
  BusFixture() { bus.MapDevice({"uart0", kWindow, 0x100, 4}, device); }
  RecordingDevice device;
};

TEST_F(BusFixture, CoreAccessesReachTheDeviceWithOffsetAndWidth) {
  Load({0xe5910024,    // ldr r0, [r1, #0x24]
        0xe5c12020,    // strb r2, [r1, #0x20]
        0xe1c120b8,    // strh r2, [r1, #8]
        0xe1d130b4});  // ldrh r3, [r1, #4]
  r(1) = kWindow, r(2) = 0x1234;
  RecordingObserver observer;
  bus.SetObserver(&observer);
  Steps(4);
  using A = RecordingDevice::Access;
  const std::vector<A> want = {{0x24, Width::Word, false, 0xA0000024},
                               {0x20, Width::Byte, true, 0x34},
                               {0x08, Width::Half, true, 0x1234},
                               {0x04, Width::Half, false, 0xA0000004}};
  EXPECT_EQ(device.log, want);
  EXPECT_EQ(r(0), 0xA0000024u);
  ASSERT_EQ(observer.log.size(), 4u);
  EXPECT_EQ(observer.log[1], (A{kWindow + 0x20, Width::Byte, true, 0x34}));
}

TEST_F(BusFixture, OverlappingWindowsAreRefused) {
  RecordingDevice other;
  EXPECT_THROW(bus.MapDevice({"x", kWindow + 0x80, 0x100, 4}, other), std::invalid_argument);
  EXPECT_THROW(bus.MapDevice({"x", kTestSdram.base + 0x1000, 0x10, 4}, other), std::invalid_argument);
  EXPECT_THROW(bus.MapDevice({"x", 0xFFFFFF00, 0x200, 4}, other), std::invalid_argument);
  EXPECT_THROW(bus.MapDevice({"x", 0x1000, 0, 4}, other), std::invalid_argument);
  EXPECT_NO_THROW(bus.MapDevice({"uart1", kWindow + 0x100, 0x100, 4}, other));
  EXPECT_STREQ(bus.RegionName(kWindow + 0x104), "uart1");
}

TEST_F(BusFixture, ExecutingFromAPeripheralWindowIsAPrefetchAbort) {
  r(15) = kWindow;
  EXPECT_EQ(cpu.Step(), StopReason::Fault);
  EXPECT_EQ(cpu.fault()->kind, FaultKind::PrefetchAbort);
  EXPECT_EQ(cpu.fault()->address, kWindow);
  EXPECT_TRUE(device.log.empty());
}

// A PC written from outside (a debugger) need not be aligned: a fetch running off the end
// of a RAM region aborts instead of reading past it.
TEST_F(CpuFixture, FetchRunningOffTheEndOfRamIsAPrefetchAbort) {
  for (uint32_t pc : {kTestIram.size - 2, kTestSdram.base + kTestSdram.size - 1}) {
    cpu.Reset();
    r(15) = pc;
    EXPECT_EQ(cpu.Step(), StopReason::Fault) << std::hex << pc;
    ASSERT_TRUE(cpu.fault());
    EXPECT_EQ(cpu.fault()->kind, FaultKind::PrefetchAbort);
    EXPECT_EQ(cpu.fault()->address, pc);
  }
}

TEST_F(BusFixture, DebugAccessHasNoSideEffectsAndChargesNothing) {
  PutWord(0x30000010, 0x11223344);
  const uint64_t before = clock.now;
  uint8_t b[6];
  ASSERT_TRUE(bus.DebugRead(kWindow + 0x22, b));  // peeks whole words, returns the bytes
  EXPECT_EQ(b[0], 0x00);
  EXPECT_EQ(b[1], 0xB0);
  EXPECT_EQ(b[2], 0x24);
  EXPECT_TRUE(device.log.empty());
  EXPECT_EQ(clock.now, before);
  // Refused as a whole: a peripheral write, a range running off RAM, a hole.
  const uint8_t w[4] = {1, 2, 3, 4};
  EXPECT_FALSE(bus.DebugWrite(kWindow, w));
  EXPECT_FALSE(bus.DebugWrite(kTestIram.size - 2, w));
  uint8_t keep[4] = {9, 9, 9, 9};
  EXPECT_FALSE(bus.DebugRead(kTestSdram.base - 2, keep));
  EXPECT_EQ(keep[0], 9);
  EXPECT_TRUE(device.log.empty());
}

TEST(BusRam, IsRamBoundaries) {
  SimClock clock;
  Bus bus(clock, kTestRam);
  EXPECT_TRUE(bus.IsRam(0, kTestIram.size));
  EXPECT_FALSE(bus.IsRam(0, kTestIram.size + 1));
  EXPECT_TRUE(bus.IsRam(kTestSdram.base, kTestSdram.size));
  EXPECT_FALSE(bus.IsRam(kTestSdram.base + kTestSdram.size - 4, 8));
  EXPECT_FALSE(bus.IsRam(kTestSdram.base - 4, 8));
  EXPECT_FALSE(bus.IsRam(0xFFFFFFFC, 8));
}

// A RAM region after the first is reached by lookup, with its own access time, and behaves
// as the first does at its edges.
TEST(BusRam, LaterRegionsAreServedByLookup) {
  constexpr RegionSpec kThird{"third", 0x40000000, 0x100, 5};
  const RegionSpec map[] = {kTestSdram, kTestIram, kThird};
  SimClock clock;
  Bus bus(clock, map);
  Cpu cpu(bus, clock);
  const uint8_t code[] = {0x00, 0x00, 0x91, 0xe5};  // ldr r0, [r1]
  ASSERT_TRUE(bus.DebugWrite(kThird.base, code));
  const uint8_t data[] = {0x78, 0x56, 0x34, 0x12};
  ASSERT_TRUE(bus.DebugWrite(kThird.base + 0xFC, data));
  cpu.state().r[15] = kThird.base;
  cpu.state().r[1] = kThird.base + 0xFC;
  EXPECT_EQ(cpu.Step(), StopReason::Stepped);
  EXPECT_EQ(cpu.state().r[0], 0x12345678u);
  EXPECT_EQ(clock.now, 5u + 4);  // the fetch covers the core cycle; the load stalls 5 - 1
  EXPECT_STREQ(bus.RegionName(kThird.base + 0xFF), "third");
  EXPECT_FALSE(bus.IsRam(kThird.base + 0xFC, 8));
  uint32_t insn;
  EXPECT_FALSE(bus.Fetch(kThird.base + 0xFE, insn));

  const RegionSpec overlapping[] = {kTestSdram, {"x", kTestSdram.base + kTestSdram.size - 4, 8, 1}};
  EXPECT_THROW(Bus(clock, overlapping), std::invalid_argument);
}

// A write watch reports the stores that touch its bytes, wherever they come from (the fast
// RAM region's inline path included), and no others: not one beside it in the same KB, not
// one elsewhere in the region; every store costs the same, watched or not.
TEST_F(CpuFixture, WriteWatchSeesOnlyTheStoresThatTouchIt) {
  struct Recorder : WriteWatcher {
    void OnWatchedWrite(uint32_t address, uint32_t value, Width width) override {
      log.push_back({address, value, width});
    }
    struct Write {
      uint32_t address, value;
      Width width;
      bool operator==(const Write&) const = default;
    };
    std::vector<Write> log;
  } recorder;
  constexpr uint32_t kWatched = kData + 0x404;  // the second KB of the data page
  bus.WatchWrites(kWatched, 4, recorder);
  Load({0xe5812000,    // str r2, [r1]: another KB
        0xe5812400,    // str r2, [r1, #0x400]: the same KB, beside the watch
        0xe5c12407,    // strb r2, [r1, #0x407]: the watched word's last byte
        0xe5812404,    // str r2, [r1, #0x404]: the watched word
        0xe5812408});  // str r2, [r1, #0x408]: just past it
  r(1) = kData, r(2) = 0xCAFE01;
  const uint64_t before = clock.now;
  Steps(5);
  EXPECT_EQ(clock.now - before, 5u * (3 + 2));  // each: a 3-cycle fetch and a 2-cycle stall
  const std::vector<Recorder::Write> want = {{kWatched + 3, 0x01, Width::Byte}, {kWatched, 0xCAFE01, Width::Word}};
  EXPECT_EQ(recorder.log, want);
  EXPECT_EQ(Word(kWatched), 0xCAFE01u);
  EXPECT_EQ(Word(kData), 0xCAFE01u);
  bus.ClearWatches();
  recorder.log.clear();
  Load({0xe5812404});
  Steps(1);
  EXPECT_TRUE(recorder.log.empty());
}

// Cycle counts of single instructions. Code in iRAM, FCLK = HCLK: no stalls, core cycles only.
struct TimingCase {
  const char* name;
  uint32_t insn;
  uint32_t r1, r2, r3;
  uint64_t cycles;
};

const TimingCase kTimingCases[] = {
    {"mov", 0xe3a00001, 0, 0, 0, 1},
    {"register shift", 0xe1a00211, 0, 1, 0, 2},
    {"branch", 0xeafffffe, 0, 0, 0, 3},
    {"condition failed", 0x03a00001, 0, 0, 0, 1},
    {"ldr", 0xe5910000, 0x100, 0, 0, 1},
    {"ldr pc", 0xe591f000, 0x100, 0, 0, 3},
    {"ldm 3 registers", 0xe891001c, 0x100, 0, 0, 3},
    {"stm 1 register", 0xe8810004, 0x100, 0, 0, 2},
    {"swp", 0xe1010092, 0x100, 0, 0, 2},
    {"mul small", 0xe0000291, 3, 0x7f, 0, 2},
    {"mul negative small", 0xe0000291, 3, 0xffffff80, 0, 2},
    {"mul large", 0xe0000291, 3, 0x01000000, 0, 5},
    {"mla", 0xe0203291, 3, 0x100, 0, 4},
    {"smull", 0xe0c10392, 0, 5, 0x10000, 5},
    {"umlal", 0xe0a10392, 0, 5, 0x80000000, 7},
    {"msr control", 0xe321f0d3, 0, 0, 0, 3},
    {"swi", 0xef000000, 0, 0, 0, 4},
};

class TimingTest : public CpuFixture, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(TimingTest, CoreCycles) {
  const TimingCase& c = GetParam();
  Load({c.insn}, 0x80);
  PutWord(0x100, 0x80);
  r(1) = c.r1, r(2) = c.r2, r(3) = c.r3;
  const uint64_t before = clock.now;
  Steps(1);
  EXPECT_EQ(clock.now - before, c.cycles);
}

INSTANTIATE_TEST_SUITE_P(Table, TimingTest, ::testing::ValuesIn(kTimingCases), test_support::CaseNameOfParam{});

TEST_F(CpuFixture, RegionStallsScaleWithTheHclkRatio) {
  // ldr r0, [r1] from SDRAM to SDRAM: fetch and data each stall (3 HCLK x ratio - 1).
  Load({0xe5910000, 0xe5910000});
  r(1) = kData;
  uint64_t t = clock.now;
  Steps(1);
  EXPECT_EQ(clock.now - t, 1u + 2 + 2);
  bus.SetHclkRatio(2);
  t = clock.now;
  Steps(1);
  EXPECT_EQ(clock.now - t, 1u + 5 + 5);
  // The instruction cache: a miss fills the line, eight words at the region's access time;
  // a hit removes the fetch stall, not the data one.
  Load({0xee010f10, 0xe5910000, 0xeafffffd});  // mcr p15, 0, r0, c1, c0, 0 (I bit); ldr; b to the ldr
  r(0) = 1u << 12;
  Steps(1);
  t = clock.now;
  Steps(1);
  EXPECT_EQ(clock.now - t, 1u + 8 * 6 + 5);
  Steps(1);
  t = clock.now;
  Steps(1);
  EXPECT_EQ(clock.now - t, 1u + 5);
}

TEST_F(CpuFixture, PeripheralAccessTimeComesFromItsWindow) {
  RecordingDevice device;
  bus.MapDevice({"dev", kWindow, 0x100, 6}, device);
  Load({0xe5910000}, 0x80);
  r(1) = kWindow;
  const uint64_t t = clock.now;
  Steps(1);
  EXPECT_EQ(clock.now - t, 1u + 5);
}

// ---- run loop ----

TEST_F(CpuFixture, RunStopsAtTheDeadline) {
  Load({0xeafffffe});  // b .
  clock.deadline = 300;
  EXPECT_EQ(cpu.Run(), StopReason::Deadline);
  EXPECT_GE(clock.now, 300u);
  EXPECT_LT(clock.now, 300u + 20);
  EXPECT_EQ(r(15), kCode);
}

TEST_F(CpuFixture, BreakpointStopsBeforeItsInstructionAndIsSteppedOverOnResume) {
  Load({0xe2800001, 0xe2800001, 0xeafffffc});  // add r0, r0, #1 (x2); b back to the first
  r(0) = 0;
  ASSERT_TRUE(debug.AddBreakpoint(kCode + 4));
  EXPECT_FALSE(debug.AddBreakpoint(kCode + 4));
  EXPECT_EQ(cpu.Run(), StopReason::Breakpoint);
  EXPECT_EQ(r(15), kCode + 4);
  EXPECT_EQ(r(0), 1u);
  EXPECT_EQ(cpu.Run(), StopReason::Breakpoint);  // went round once
  EXPECT_EQ(r(0), 3u);
  EXPECT_TRUE(debug.RemoveBreakpoint(kCode + 4));
  EXPECT_FALSE(debug.RemoveBreakpoint(kCode + 4));
  clock.deadline = clock.now + 100;
  EXPECT_EQ(cpu.Run(), StopReason::Deadline);
}

// A watchpoint ends the run after an access that touches it, of its kind, wherever it lies:
// across a page boundary, over many pages, or on a page that shares the page filter's slot
// with the accessed one (the exact check then finds nothing).
struct WatchCase {
  const char* name;
  uint32_t watch;  // offset from the accessed word
  uint32_t length;
  CpuDebug::WatchKind kind;
  bool write;                      // str, else ldr
  std::optional<uint32_t> hit_at;  // offset from the accessed word of the hit, or no hit
};

class WatchTest : public CpuFixture, public ::testing::WithParamInterface<WatchCase> {};

TEST_P(WatchTest, StopsAfterAnAccessThatTouchesIt) {
  const WatchCase& c = GetParam();
  const uint32_t word = kData + 0x1000;         // the first word of a page
  Load({c.write ? 0xe5812000u : 0xe5910000u});  // str r2, [r1] / ldr r0, [r1]
  r(1) = word;
  ASSERT_TRUE(debug.AddWatchpoint(word + c.watch, c.length, c.kind));
  clock.deadline = clock.now + 100;
  EXPECT_EQ(cpu.Run(), c.hit_at ? StopReason::Breakpoint : StopReason::Deadline);
  const auto hit = debug.TakeWatchHit();
  ASSERT_EQ(hit.has_value(), c.hit_at.has_value());
  if (hit) {
    EXPECT_EQ(hit->address, word + *c.hit_at);
    EXPECT_EQ(hit->kind, c.kind);
    EXPECT_EQ(r(15), kCode + 4);  // after the accessing instruction
  }
  EXPECT_TRUE(debug.RemoveWatchpoint(word + c.watch, c.length, c.kind));
}

using Kind = CpuDebug::WatchKind;
INSTANTIATE_TEST_SUITE_P(
    Cases, WatchTest,
    ::testing::Values(WatchCase{"WriteOnTheWord", 0, 4, Kind::Write, true, 0},
                      WatchCase{"ReadIsNoWrite", 0, 4, Kind::Write, false, std::nullopt},
                      WatchCase{"ReadWatch", 0, 4, Kind::Read, false, 0},
                      WatchCase{"AccessInsideTheWord", 2, 1, Kind::Access, true, 2},
                      WatchCase{"JustBefore", uint32_t(-4), 4, Kind::Write, true, std::nullopt},
                      WatchCase{"AcrossThePageBoundary", uint32_t(-2), 4, Kind::Write, true, 0},
                      WatchCase{"OverManyPages", uint32_t(-0x10000), 0x20000, Kind::Access, false, 0},
                      WatchCase{"SameFilterSlotOtherPage", 0x1000 * 1024, 4, Kind::Write, true, std::nullopt}),
    test_support::CaseNameOfParam{});

TEST_F(CpuFixture, RequestStopFromAnotherThreadEndsAnEndlessRun) {
  Load({0xeafffffe});
  std::thread stopper([this] { cpu.RequestStop(); });
  EXPECT_EQ(cpu.Run(), StopReason::StopRequested);
  stopper.join();
}

TEST_F(CpuFixture, WaitForInterruptLetsTimePassUntilALineRises) {
  Load({0xee070f90, 0xe3a00001});  // mcr p15, 0, r0, c7, c0, 4; mov r0, #1
  r(0) = 0;
  clock.deadline = 10000;
  EXPECT_EQ(cpu.Run(), StopReason::Deadline);
  EXPECT_TRUE(cpu.waiting());
  EXPECT_EQ(clock.now, 10000u);
  cpu.SetIrqLine(true);  // masked (I set) but still ends the wait
  EXPECT_FALSE(cpu.waiting());
  clock.deadline = clock.now + 1;
  cpu.Run();
  EXPECT_EQ(r(0), 1u);
}

// The run that ends a wait reaches the next instruction rather than resuming from it: a
// breakpoint there stops it; the run after that steps over it.
TEST_F(CpuFixture, BreakpointAfterAWaitForInterruptIsReported) {
  Load({0xee070f90, 0xe3a00001, 0xeafffffe});  // mcr p15, 0, r0, c7, c0, 4; mov r0, #1; b .
  r(0) = 0;
  ASSERT_TRUE(debug.AddBreakpoint(kCode + 4));
  clock.deadline = 1000;
  EXPECT_EQ(cpu.Run(), StopReason::Deadline);
  EXPECT_EQ(cpu.Run(), StopReason::Deadline);  // still waiting
  cpu.SetIrqLine(true);                        // masked: ends the wait, no exception
  clock.deadline = clock.now + 100;
  EXPECT_EQ(cpu.Run(), StopReason::Breakpoint);
  EXPECT_EQ(r(15), kCode + 4);
  EXPECT_EQ(r(0), 0u);
  EXPECT_EQ(cpu.Run(), StopReason::Deadline);
  EXPECT_EQ(r(0), 1u);
}

class RecordingTracer : public CpuHooks {
 public:
  void OnInstruction(uint32_t pc, uint32_t insn, const ArmState&) override { insns.push_back({pc, insn}); }
  void OnException(Exception e, uint32_t from, const ArmState& st) override {
    exceptions.push_back({e, from});
    mode_after = st.mode();
  }
  std::vector<std::pair<uint32_t, uint32_t>> insns;
  std::vector<std::pair<Exception, uint32_t>> exceptions;
  Mode mode_after{};
};

TEST_F(CpuFixture, TracerSeesInstructionsAndExceptions) {
  RecordingTracer tracer;
  cpu.SetHooks(&tracer);
  cpu.SetInstructionHook(true);
  PutWord(0x08, 0xeafffffe);  // b .
  Load({0xe3a00001, 0xef000000});
  clock.deadline = clock.now + 40;
  cpu.Run();
  ASSERT_GE(tracer.insns.size(), 3u);
  EXPECT_EQ(tracer.insns[0], (std::pair<uint32_t, uint32_t>{kCode, 0xe3a00001}));
  EXPECT_EQ(tracer.insns[1], (std::pair<uint32_t, uint32_t>{kCode + 4, 0xef000000}));
  EXPECT_EQ(tracer.insns[2], (std::pair<uint32_t, uint32_t>{0x08, 0xeafffffe}));
  ASSERT_EQ(tracer.exceptions.size(), 1u);
  EXPECT_EQ(tracer.exceptions[0].first, Exception::Swi);
  EXPECT_EQ(tracer.exceptions[0].second, kCode + 4);
  EXPECT_EQ(tracer.mode_after, Mode::Supervisor);
}

// The scheduler stops the core at every event: an instruction left for the next run is
// traced once, when it executes.
TEST_F(CpuFixture, TracerSeesEachInstructionOnceAcrossDeadlines) {
  RecordingTracer tracer;
  cpu.SetHooks(&tracer);
  cpu.SetInstructionHook(true);
  Load({0xe3a00001, 0xe3a00002, 0xe3a00003, 0xe3a00004}, 0x80);  // 1 cycle each from iRAM
  for (int i = 0; i < 3; ++i) {
    clock.deadline = clock.now + 1;
    EXPECT_EQ(cpu.Run(), StopReason::Deadline);
  }
  ASSERT_EQ(tracer.insns.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(tracer.insns[i].first, 0x80 + 4 * i);
}

}  // namespace
}  // namespace sim::test
