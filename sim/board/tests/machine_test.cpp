// Bare-metal programs on the whole machine: IRQs through the vector table, the button,
// the watchdog, and the run controls.
#include "board/machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/bus.h"
#include "core/cpu.h"
#include "debug/cpu_debug.h"
#include "loader/image.h"
#include "loader/load.h"

namespace sim {
namespace {

constexpr uint64_t kMs = 1'000'000;

// The events a test listens to, as functions.
struct Listener : MachineListener {
  std::function<void(const FaultNote&)> fault_note = [](const FaultNote&) {};
  std::function<void(uint8_t)> leds = [](uint8_t) {};
  std::function<void(uint8_t)> serial = [](uint8_t) {};
  std::function<void(unsigned, uint8_t)> uart_byte = [](unsigned, uint8_t) {};
  std::function<void()> watchdog = [] {};
  std::function<void(const UartPinOff&)> pin_off = [](const UartPinOff&) {};
  void OnUartPinOff(SimTime, const UartPinOff& off) override { pin_off(off); }
  void OnFaultNote(SimTime, const FaultNote& note) override { fault_note(note); }
  void OnLeds(SimTime, uint8_t lit) override { leds(lit); }
  void OnSerialByte(SimTime, uint8_t byte) override { serial(byte); }
  void OnUartByte(SimTime, unsigned uart, uint8_t byte) override { uart_byte(uart, byte); }
  void OnWatchdogReset(SimTime) override { watchdog(); }
};

class MachineTest : public ::testing::Test {
 protected:
  MachineTest() { machine_.events().Subscribe(events_); }
  ~MachineTest() override { machine_.events().Unsubscribe(events_); }

  void Load(const char* program) {
    image_ = Image::ReadFile(std::string(SIM_BOARD_PROGRAMS) + "/" + program + ".elf");
    LoadImage(image_, machine_.bus());
    machine_.Reset();
  }
  uint32_t Word(const char* symbol, unsigned index = 0) {
    const auto address = image_.FindSymbol(symbol);
    EXPECT_TRUE(address) << symbol;
    std::array<uint8_t, 4> b{};
    EXPECT_TRUE(machine_.bus().DebugRead(address.value_or(0) + 4 * index, b));
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
  }
  uint32_t Register(uint32_t address) {
    std::array<uint8_t, 4> b{};
    EXPECT_TRUE(machine_.bus().DebugRead(address, b));
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
  }

  Machine machine_;
  Listener events_;
  Image image_;
};

TEST_F(MachineTest, PowerOnState) {
  EXPECT_EQ(machine_.Cycles(), 0u);
  EXPECT_EQ(machine_.NowNs(), 0u);
  EXPECT_EQ(machine_.Clocks().fclk_hz, 120'000'000u);
  EXPECT_EQ(machine_.Clocks().pclk_hz, 120'000'000u);
  EXPECT_EQ(machine_.Leds(), 0u) << "LED pins are inputs after reset";
  EXPECT_FALSE(machine_.ButtonPressed());
  EXPECT_EQ(machine_.cpu().state().r[15], 0u);
  EXPECT_EQ(machine_.cpu().state().cpsr & 0xFF, 0xD3u);
}

TEST(MachineMap, RegisterWindowsAndTheRestOfTheMap) {
  std::vector<std::string> log;
  Machine machine(MachineOptions{12'000'000, [&](std::string_view line) { log.emplace_back(line); }});
  Bus& bus = machine.bus();
  uint32_t value = 1;
  // A modelled register, word and byte lanes.
  ASSERT_TRUE(bus.Read<Width::Word>(0x4C000004, value));
  EXPECT_EQ(value, 0x0005C080u);
  ASSERT_TRUE(bus.Read<Width::Byte>(0x4C000005, value));
  EXPECT_EQ(value, 0xC0u);
  // A register the model lacks, and a block without a model: 0, logged once each.
  ASSERT_TRUE(bus.Read<Width::Word>(0x4A000040, value));
  EXPECT_EQ(value, 0u);
  ASSERT_TRUE(bus.Read<Width::Word>(0x4A000040, value));
  ASSERT_TRUE(bus.Write<Width::Word>(0x57000040, 1));
  ASSERT_TRUE(bus.Read<Width::Word>(0x57000040, value));
  EXPECT_EQ(value, 0u);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].find("interrupt controller"), std::string::npos) << log[0];
  EXPECT_NE(log[1].find("RTC"), std::string::npos) << log[1];
  // Outside every window and RAM: the bus refuses (the core answers as the chip, or stops).
  EXPECT_FALSE(bus.Read<Width::Word>(0x60000000, value));
  EXPECT_FALSE(bus.Read<Width::Word>(0x4F000000, value));
}

// The core runs from HCLK in fast bus mode, from FCLK once it leaves it, and a reset puts it
// back: time follows the core's clock.
TEST_F(MachineTest, BusModeSetsTheCoreClock) {
  Bus& bus = machine_.bus();
  ASSERT_TRUE(bus.Write<Width::Word>(0x4C000014, 3));  // CLKDIVN: HCLK = FCLK / 2
  EXPECT_EQ(machine_.Clocks().core_hz, 60'000'000u);
  const uint64_t cycle = machine_.Cycles();
  const uint64_t ps = machine_.NowPs();
  machine_.cpu().SetControlRegister(0xC0000078);
  EXPECT_EQ(machine_.Clocks().core_hz, 120'000'000u);
  ASSERT_EQ(machine_.RunUntil(cycle + 1200), RunOutcome::TimeReached);
  EXPECT_NEAR(static_cast<double>(machine_.NowPs() - ps), 10'000'000.0, 100'000.0) << "1200 cycles at 120 MHz";
  machine_.cpu().SetControlRegister(0x40000078);  // synchronous: FCLK is a multiple of HCLK here
  EXPECT_EQ(machine_.Clocks().core_hz, 120'000'000u);
  machine_.Reset();
  ASSERT_TRUE(bus.Write<Width::Word>(0x4C000014, 3));
  EXPECT_EQ(machine_.Clocks().core_hz, 60'000'000u) << "fast bus mode again after a reset";
}

TEST_F(MachineTest, TimerInterruptsEnterAndReturnThroughTheVectorTable) {
  Load("timer_irq");
  ASSERT_EQ(machine_.RunFor(2 * kMs), RunOutcome::TimeReached);
  EXPECT_EQ(machine_.Clocks().fclk_hz, 202'800'000u);
  EXPECT_EQ(machine_.Clocks().pclk_hz, 50'700'000u);
  ASSERT_EQ(Word("done"), 1u);
  EXPECT_EQ(Word("ticks"), 20u);
  EXPECT_EQ(Word("last_offset"), 10u) << "INTOFFSET of timer 0";
  EXPECT_EQ(Word("last_spsr") & 0xFF, 0x13u) << "interrupted Supervisor code, IRQ enabled";

  // The interrupted loop's 64-bit sum is intact: registers and flags survived every entry.
  const uint32_t iterations = Word("result", 2);
  uint64_t sum = 0;
  uint32_t addend = 0;
  for (uint32_t i = 0; i < iterations; ++i) {
    sum += addend;
    addend += 0x10000001;
  }
  EXPECT_GT(iterations, 1000u);
  EXPECT_EQ(Word("result", 0), static_cast<uint32_t>(sum));
  EXPECT_EQ(Word("result", 1), static_cast<uint32_t>(sum >> 32));
  EXPECT_EQ(machine_.cpu().state().cpsr & 0x1F, 0x13u);
}

// Undefined instructions, SWI and a data abort enter through the vectors with the link,
// SPSR and fault registers as on the chip, and their handlers' returns resume the program.
TEST_F(MachineTest, ExceptionsEnterThroughTheVectorsAndReturn) {
  Load("exceptions");
  std::vector<Exception> notes;
  events_.fault_note = [&](const FaultNote& n) { notes.push_back(n.entered.value()); };
  ASSERT_EQ(machine_.RunFor(1 * kMs), RunOutcome::TimeReached);
  ASSERT_EQ(Word("done"), 1u);
  auto at = [&](const char* symbol) { return image_.FindSymbol(symbol).value(); };
  EXPECT_EQ(Word("log", 0), 2u) << "undefined entries";
  EXPECT_EQ(Word("log", 1), at("undefined_insn") + 4);
  EXPECT_EQ(Word("log", 2), at("clz_insn") + 4);
  EXPECT_EQ(Word("log", 3), 0xD3u) << "SPSR: Supervisor, IRQ and FIQ off";
  EXPECT_EQ(Word("log", 4), 0x42u) << "SWI number";
  EXPECT_EQ(Word("log", 5), at("swi_insn") + 4);
  EXPECT_EQ(Word("log", 6), at("misaligned_load") + 8);
  EXPECT_EQ(Word("log", 7), 0x1u) << "FSR: alignment";
  EXPECT_EQ(Word("log", 8), at("words") + 2) << "FAR";
  EXPECT_EQ(Word("log", 9), 0x11003322u) << "misaligned load without checks rotates";
  EXPECT_EQ(Word("log", 10), 0x44444444u);
  EXPECT_EQ(Word("log", 11), 0xBBBBBBBBu);
  EXPECT_EQ(notes, (std::vector{Exception::Undefined, Exception::Undefined, Exception::DataAbort}));
}

// Page-table walks of every format, every data fault status code with its domain and
// address, LDRT/STRT as User mode, a stale TLB entry until c8, a fault not remembered, a
// prefetch abort and the high vectors, all with the MMU on.
TEST_F(MachineTest, MmuTranslatesFaultsAndKeepsStaleEntriesUntilInvalidated) {
  Load("mmu");
  unsigned notes = 0;
  events_.fault_note = [&](const FaultNote&) { ++notes; };
  ASSERT_EQ(machine_.RunFor(5 * kMs), RunOutcome::TimeReached);
  ASSERT_EQ(Word("done"), 1u) << std::hex << machine_.cpu().state().r[15];
  auto at = [&](const char* symbol) { return image_.FindSymbol(symbol).value(); };
  const uint32_t reads[] = {0xA0A0A0A0, 0x5A115A11, 0x1A46E000, 0x71717171, 0x600D600D,
                            0xA0A0A0A0, 0xA0A0A0A0, 0xB0B0B0B0, 0xD00DD00D};
  for (unsigned i = 0; i < std::size(reads); ++i) EXPECT_EQ(Word("reads", i), reads[i]) << "read " << i;
  struct Abort {
    const char* at;
    uint32_t fsr;
    uint32_t far;
  };
  const Abort aborts[] = {
      {"fault0", 0x05, 0xD0000000}, {"fault1", 0x07, 0xC0101000}, {"fault2", 0x29, 0xC0300000},
      {"fault3", 0x1D, 0xC0000000}, {"fault4", 0x0F, 0xC0100000}, {"fault5", 0x01, 0xC0000002},
      {"fault6", 0x05, 0xD0000004},
  };
  ASSERT_EQ(Word("dlog_count"), std::size(aborts));
  for (unsigned i = 0; i < std::size(aborts); ++i) {
    EXPECT_EQ(Word("dlog", 4 * i), aborts[i].fsr) << aborts[i].at;
    EXPECT_EQ(Word("dlog", 4 * i + 1), aborts[i].far) << aborts[i].at;
    EXPECT_EQ(Word("dlog", 4 * i + 2), at(aborts[i].at) + 8) << aborts[i].at;
    EXPECT_EQ(Word("dlog", 4 * i + 3) & 0x1F, 0x13u) << aborts[i].at;
  }
  EXPECT_EQ(Word("plog", 0), 0x05u) << "prefetch fault status";
  EXPECT_EQ(Word("plog", 1), 0xD0100004u) << "prefetch abort link";
  EXPECT_EQ(Word("swi_lr"), at("high_swi_insn") + 4);
  EXPECT_EQ(notes, std::size(aborts) + 1);
  EXPECT_EQ(machine_.cpu().reset_vector_jumps().count, 0u);
}

// What the program sees follows the data cache: a dirty line reaches memory when cleaned,
// is lost when invalidated, and memory changed behind the cache needs an invalidation.
TEST_F(MachineTest, DataCacheContentsAreWhatSoftwareSees) {
  Load("cache");
  ASSERT_EQ(machine_.RunFor(2 * kMs), RunOutcome::TimeReached);
  ASSERT_EQ(Word("results", 8), 1u) << std::hex << machine_.cpu().state().r[15];
  const uint32_t want[] = {0x11111111, 0x22222222, 0x33333333, 0x44444444,
                           0x88888888, 0x88888888, 0x55555555, 0x66666666};
  for (unsigned i = 0; i < std::size(want); ++i) EXPECT_EQ(Word("results", i), want[i]) << "result " << i;
}

TEST_F(MachineTest, TickPeriodIsTimedInSimulatedTime) {
  Load("timer_irq");
  // 20 periods of 8000 FCLK cycles at 202.8 MHz after a short start-up: 0.79 ms. Not yet
  // at 0.75 ms, done by 0.85 ms.
  machine_.RunFor(750'000);
  EXPECT_LT(Word("ticks"), 20u);
  EXPECT_GE(Word("ticks"), 18u);
  machine_.RunFor(100'000);
  EXPECT_EQ(Word("ticks"), 20u);
  // The run ends after the instruction that reaches the time: up to an SDRAM load's 6 cycles.
  EXPECT_NEAR(machine_.NowSeconds(), 850e-6, 30e-9);
}

// Every listener hears every event, in time order, with one time type; the costly kinds
// only a listener that asked for them; one that has left, nothing more.
TEST_F(MachineTest, EventsReachEveryListenerAndCostlyOnesOnlyThoseWhoAsk) {
  struct Recorder : MachineListener {
    std::vector<std::pair<SimTime, char>> heard;  // 'b' button, 'l' LEDs, 's' a serial byte
    uint64_t instructions = 0;
    void OnButton(SimTime t, bool) override { heard.emplace_back(t, 'b'); }
    void OnLeds(SimTime t, uint8_t) override { heard.emplace_back(t, 'l'); }
    void OnSerialByte(SimTime t, uint8_t) override { heard.emplace_back(t, 's'); }
    void OnInstruction(SimTime, uint32_t, uint32_t, const ArmState&) override { ++instructions; }
  };
  Load("button");
  Recorder plain, tracing, leaving;
  machine_.events().Subscribe(plain);
  machine_.events().Subscribe(tracing, MachineEvents::kInstructions);
  machine_.events().Subscribe(leaving);
  machine_.PressButton(1 * kMs);
  ASSERT_EQ(machine_.RunFor(2 * kMs), RunOutcome::TimeReached);
  machine_.events().Unsubscribe(leaving);
  machine_.ReleaseButton(3 * kMs);
  ASSERT_EQ(machine_.RunFor(2 * kMs), RunOutcome::TimeReached);
  machine_.events().Unsubscribe(plain);
  machine_.events().Unsubscribe(tracing);

  EXPECT_EQ(plain.heard, tracing.heard);
  ASSERT_GE(plain.heard.size(), 4u);  // LEDs lit, press, 'P', release
  EXPECT_TRUE(std::is_sorted(plain.heard.begin(), plain.heard.end()));
  const auto press = std::find_if(plain.heard.begin(), plain.heard.end(), [](auto& e) { return e.second == 'b'; });
  ASSERT_NE(press, plain.heard.end());
  EXPECT_NEAR(static_cast<double>(press->first), 1e9, 1e5) << "the press at 1 ms (to the cycle), in picoseconds";
  EXPECT_EQ(plain.heard.back().second, 'b');
  EXPECT_EQ(leaving.heard.size(), plain.heard.size() - 1) << "all but the release";
  EXPECT_EQ(plain.instructions, 0u);
  EXPECT_EQ(tracing.instructions, machine_.cpu().instructions());
}

TEST_F(MachineTest, ButtonPressesRaiseEint0) {
  Load("button");
  std::vector<uint8_t> led_changes;
  events_.leds = [&](uint8_t lit) { led_changes.push_back(lit); };
  machine_.RunFor(1 * kMs);
  EXPECT_EQ(machine_.Leds(), 0x1u);

  machine_.PressButton(2 * kMs);
  machine_.ReleaseButton(3 * kMs);
  // Two bounces: two more falling edges 10 us apart, each served before the next.
  machine_.PressButton(5 * kMs, Bounce{2, 10'000});
  machine_.ReleaseButton(6 * kMs);
  machine_.RunFor(1'500'000);
  EXPECT_TRUE(machine_.ButtonPressed());
  EXPECT_EQ(Word("presses"), 1u);
  ASSERT_EQ(machine_.RunFor(6 * kMs), RunOutcome::TimeReached);
  EXPECT_FALSE(machine_.ButtonPressed());
  EXPECT_EQ(Word("presses"), 4u);
  EXPECT_EQ(machine_.SerialTail(), "PPPP");
  // GPFCON makes the pins outputs while GPFDAT still holds 0 (all lit), then GPFDAT is set.
  EXPECT_EQ(led_changes, (std::vector<uint8_t>{0xF, 0x1}));
}

// Edge trains that overlap merge by time, and edges at the same time keep call order.
TEST_F(MachineTest, OverlappingBounceBurstsMergeInTimeOrder) {
  Load("button");
  constexpr uint64_t kUs = 1'000;
  machine_.PressButton(1000 * kUs, Bounce{3, 100 * kUs});    // edges at 1.0, 1.1, ... 1.6 ms
  machine_.ReleaseButton(1250 * kUs, Bounce{1, 100 * kUs});  // at 1.25, 1.35, 1.45 ms
  machine_.PressButton(2000 * kUs);
  machine_.ReleaseButton(2000 * kUs);  // same time, called later: released
  machine_.ReleaseButton(3000 * kUs);
  machine_.PressButton(3000 * kUs);  // same time, called later: pressed
  const std::pair<uint64_t, bool> samples[] = {
      {1050, true}, {1150, false}, {1220, true},  {1270, false}, {1320, false}, {1370, true},
      {1420, true}, {1470, false}, {1550, false}, {1650, true},  {2050, false}, {3050, true},
  };
  for (const auto& [at_us, pressed] : samples) {
    machine_.RunFor(at_us * kUs - machine_.NowNs());
    EXPECT_EQ(machine_.ButtonPressed(), pressed) << at_us << " us";
  }
}

TEST_F(MachineTest, StopRequestFromASerialListener) {
  Load("button");
  events_.serial = [&](uint8_t) { machine_.RequestStop(); };
  machine_.PressButton(1 * kMs);
  machine_.PressButton(3 * kMs);  // already pressed: no edge
  EXPECT_EQ(machine_.RunFor(10 * kMs), RunOutcome::StopRequested);
  // The 'P' leaves the shifter one character time (~88 us) after the press.
  EXPECT_GT(machine_.NowNs(), 1 * kMs + 80'000);
  EXPECT_LT(machine_.NowNs(), 1 * kMs + 100'000);
  EXPECT_EQ(machine_.SerialTail(), "P");
}

// A power-on reset starts time again and drops the inputs still to come: after it the same
// inputs give the run a fresh board gives, to the cycle.
TEST_F(MachineTest, PowerOnResetStartsTheRunAgain) {
  Load("button");
  auto run = [this] {
    machine_.PressButton(1 * kMs);
    machine_.ReleaseButton(2 * kMs);
    machine_.RunFor(2'500'000);
    return std::tuple{machine_.Cycles(), machine_.cpu().state().r};
  };
  const auto first = run();
  machine_.PressButton(3 * kMs);  // dropped by the reset, and the button released
  machine_.RunFor(3'100'000 - machine_.NowNs());
  ASSERT_TRUE(machine_.ButtonPressed());
  LoadImage(image_, machine_.bus());
  machine_.Reset();
  EXPECT_EQ(machine_.Cycles(), 0u);
  EXPECT_EQ(machine_.NowNs(), 0u);
  EXPECT_FALSE(machine_.ButtonPressed());
  EXPECT_EQ(run(), first);
  machine_.RunFor(4 * kMs - machine_.NowNs());
  EXPECT_EQ(machine_.SerialTail(), "PPP");  // the first run's two presses and this one
}

TEST_F(MachineTest, SameInputsGiveIdenticalRuns) {
  auto run = [](const Image& image) {
    Machine m;
    LoadImage(image, m.bus());
    m.Reset();
    m.PressButton(1 * kMs, Bounce{3, 7'000});
    m.ReleaseButton(2 * kMs, Bounce{1, 3'000});
    m.PressButton(2'500'000);
    m.RunFor(4 * kMs);
    return std::tuple{m.SerialTail(), m.Cycles(), m.cpu().instructions(), m.cpu().state().r};
  };
  Load("button");
  EXPECT_EQ(run(image_), run(image_));
}

TEST_F(MachineTest, WatchdogResetsAnImageThatNeverStopsIt) {
  Load("watchdog");
  std::vector<uint64_t> reset_ns;
  events_.watchdog = [&] { reset_ns.push_back(machine_.NowNs()); };
  machine_.RunFor(500 * kMs);
  EXPECT_EQ(machine_.WatchdogResets(), 0u);
  EXPECT_EQ(Register(0x560000B4) & 5, 1u) << "GSTATUS2: power-on reset";
  // 0x8000 counts of 129 * 16 cycles at 120 MHz: 0.5637 s per reset.
  machine_.RunFor(700 * kMs);
  EXPECT_EQ(machine_.WatchdogResets(), 2u);
  ASSERT_EQ(reset_ns.size(), 2u);
  EXPECT_NEAR(reset_ns[1] - reset_ns[0], 563'700'000, 100'000);
  EXPECT_EQ(Word("boots"), 3u) << "memory survives the reset";
  EXPECT_EQ(machine_.SerialTail(), "boot\nboot\nboot\n");
  EXPECT_EQ(Register(0x560000B4) & 5, 4u) << "GSTATUS2: watchdog reset";
}

// The machine keeps the last kSerialTail bytes of the output, however long the run: a
// second of flooding at 750,000 characters a second leaves the tail, in order.
TEST_F(MachineTest, SerialTailStaysBoundedUnderAFlood) {
  Load("flood");
  uint64_t sent = 0;
  events_.serial = [&](uint8_t byte) { EXPECT_EQ(byte, static_cast<uint8_t>(sent++)); };
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(machine_.RunFor(100 * kMs), RunOutcome::TimeReached);
    ASSERT_LE(machine_.SerialTail().size(), Machine::kSerialTail);
  }
  EXPECT_GT(sent, 10 * Machine::kSerialTail);
  const std::string tail = machine_.SerialTail();
  ASSERT_EQ(tail.size(), Machine::kSerialTail);
  for (size_t i = 0; i < tail.size(); ++i)
    ASSERT_EQ(static_cast<uint8_t>(tail[i]), static_cast<uint8_t>(sent - tail.size() + i)) << i;
}

TEST_F(MachineTest, RunUntilAndStep) {
  Load("timer_irq");
  EXPECT_EQ(machine_.RunUntil(10'000), RunOutcome::TimeReached);
  EXPECT_GE(machine_.Cycles(), 10'000u);
  EXPECT_LT(machine_.Cycles(), 10'100u);
  const uint64_t before = machine_.cpu().instructions();
  EXPECT_EQ(machine_.Step(), RunOutcome::TimeReached);
  EXPECT_EQ(machine_.cpu().instructions(), before + 1);
}

// A core that waits for an interrupt which never comes (every source masked, watchdog off):
// runs end at their time, and a step returns even while a masked timer keeps events coming.
TEST(MachineWait, RunsAndStepsEndWhileTheWaitGoesOn) {
  Machine machine;
  Bus& bus = machine.bus();
  // mcr p15, 0, r0, c7, c0, 4 (wait for interrupt); b .
  const std::array<uint8_t, 8> program{0x90, 0x0F, 0x07, 0xEE, 0xFE, 0xFF, 0xFF, 0xEA};
  ASSERT_TRUE(bus.DebugWrite(0, program));
  ASSERT_TRUE(bus.Write<Width::Word>(0x53000000, 0));  // WTCON: watchdog off
  EXPECT_EQ(machine.Step(), RunOutcome::TimeReached);
  ASSERT_TRUE(machine.cpu().waiting());

  // Nothing queued.
  const uint64_t start_ns = machine.NowNs();
  EXPECT_EQ(machine.RunFor(1 * kMs), RunOutcome::TimeReached);
  EXPECT_GE(machine.NowNs(), start_ns + 1 * kMs);
  EXPECT_LT(machine.NowNs(), start_ns + 1 * kMs + 10);
  EXPECT_EQ(machine.Step(), RunOutcome::TimeReached);

  // Timer 0 auto-reloading every 11 counts, its interrupt masked.
  ASSERT_TRUE(bus.Write<Width::Word>(0x5100000C, 10));   // TCNTB0
  ASSERT_TRUE(bus.Write<Width::Word>(0x51000008, 0xA));  // TCON: manual update, auto-reload
  ASSERT_TRUE(bus.Write<Width::Word>(0x51000008, 0x9));  // start
  const uint64_t instructions = machine.cpu().instructions();
  const uint64_t before = machine.Cycles();
  EXPECT_EQ(machine.Step(), RunOutcome::TimeReached);
  EXPECT_GT(machine.Cycles(), before);
  EXPECT_TRUE(machine.cpu().waiting());
  EXPECT_EQ(machine.RunFor(1 * kMs), RunOutcome::TimeReached);
  EXPECT_EQ(machine.cpu().instructions(), instructions);

  // A press so far ahead that it does not fit the picosecond clock stays ahead.
  machine.PressButton(uint64_t{1} << 61);
  EXPECT_EQ(machine.RunFor(1 * kMs), RunOutcome::TimeReached);
  EXPECT_FALSE(machine.ButtonPressed());
}

// CLKCON's IDLE bit: the core stops after the store and the run goes from event to event
// without executing anything until an interrupt request wakes it, masked in the CPSR or not.
TEST(MachineIdle, IdleCostsNoInstructionsAndAnInterruptWakes) {
  Machine machine;
  Bus& bus = machine.bus();
  // str r1, [r0]; add r2, r2, #1; b .-4  (CLKCON = r1, then count in r2)
  const std::array<uint8_t, 12> program{0x00, 0x10, 0x80, 0xE5, 0x01, 0x20, 0x82, 0xE2, 0xFD, 0xFF, 0xFF, 0xEA};
  ASSERT_TRUE(bus.DebugWrite(0, program));
  ASSERT_TRUE(bus.Write<Width::Word>(0x53000000, 0));  // WTCON: watchdog off
  machine.cpu().state().r[0] = 0x4C00000C;
  machine.cpu().state().r[1] = 0x7FFF4;
  EXPECT_EQ(machine.Step(), RunOutcome::TimeReached);
  EXPECT_TRUE(machine.cpu().waiting());

  // Timer 0 underflows after 1 ms (PCLK 120 MHz, divider 2: 60 MHz), its interrupt
  // unmasked in the controller; the CPSR keeps IRQs off.
  ASSERT_TRUE(bus.Write<Width::Word>(0x5100000C, 60'000));       // TCNTB0
  ASSERT_TRUE(bus.Write<Width::Word>(0x51000008, 0x2));          // TCON: manual update
  ASSERT_TRUE(bus.Write<Width::Word>(0x51000008, 0x1));          // start, one shot
  ASSERT_TRUE(bus.Write<Width::Word>(0x4A000008, ~(1u << 10)));  // INTMSK: timer 0
  const uint64_t instructions = machine.cpu().instructions();
  EXPECT_EQ(machine.RunFor(kMs / 2), RunOutcome::TimeReached);
  EXPECT_TRUE(machine.cpu().waiting());
  EXPECT_EQ(machine.cpu().instructions(), instructions);
  EXPECT_EQ(machine.RunFor(kMs), RunOutcome::TimeReached);
  EXPECT_FALSE(machine.cpu().waiting());
  EXPECT_GT(machine.cpu().state().r[2], 0u) << "runs on after the store";
  EXPECT_EQ(machine.cpu().state().cpsr & 0x1F, 0x13u) << "no IRQ taken: masked in the CPSR";
}

// Timed host bytes reach UART0 at their simulated time, also across a clock change, and
// wait there for the receiver.
// Each UART is on the bus at its own window with its own host end: what UART n sends is its
// event, and host bytes given to UART n arrive there only.
TEST_F(MachineTest, EachUartHasItsOwnHostEnd) {
  Bus& bus = machine_.bus();
  std::vector<std::pair<unsigned, uint8_t>> sent;
  events_.serial = [&](uint8_t byte) { sent.emplace_back(0, byte); };
  events_.uart_byte = [&](unsigned uart, uint8_t byte) { sent.emplace_back(uart, byte); };
  ASSERT_TRUE(bus.Write<Width::Word>(0x56000070, 0xAAA0));  // GPHCON: GPH2-GPH7 as TXDn, RXDn
  for (unsigned uart = 0; uart < 3; ++uart) {
    const uint32_t base = 0x50000000 + 0x4000 * uart;
    ASSERT_TRUE(bus.Write<Width::Word>(base + 0x00, 3));  // ULCON: 8N1
    ASSERT_TRUE(bus.Write<Width::Word>(base + 0x28, 0));  // UBRDIV: PCLK / 16
    ASSERT_TRUE(bus.Write<Width::Word>(base + 0x04, 5));  // UCON: receiver and transmitter on
    machine_.SerialInput(std::string(1, static_cast<char>('a' + uart)), HostFlow::Controlled, uart);
  }
  ASSERT_TRUE(bus.Write<Width::Word>(0x50000020, '0'));  // UTXH0
  ASSERT_TRUE(bus.Write<Width::Word>(0x50008020, '2'));  // UTXH2
  ASSERT_TRUE(bus.Write<Width::Word>(0x50004020, '1'));  // UTXH1
  ASSERT_EQ(machine_.RunFor(kMs / 100), RunOutcome::TimeReached);
  EXPECT_EQ(sent, (std::vector<std::pair<unsigned, uint8_t>>{{0, '0'}, {2, '2'}, {1, '1'}}));
  for (unsigned uart = 0; uart < 3; ++uart)
    EXPECT_EQ(Register(0x50000024 + 0x4000 * uart), uint32_t{'a'} + uart) << "URXH of UART" << uart;
}

// A UART reaches its host end only through its data pins, TXDn and RXDn on GPH2+2n and
// GPH3+2n, while GPHCON selects the UART's function (2) there. Otherwise what it sends is
// lost, and so is a typed (free) byte, each an event naming the pin and its function; a
// flow-controlled byte waits until the RXD pin is selected.
TEST_F(MachineTest, UartsReachTheirHostEndsOnlyThroughTheirPins) {
  Bus& bus = machine_.bus();
  std::string heard;  // what the host ends heard and lost, as "<uart><byte>" and "<uart>-GPH<pin>=<function>"
  events_.serial = [&](uint8_t byte) { heard += "0" + std::string(1, static_cast<char>(byte)) + " "; };
  events_.uart_byte = [&](unsigned uart, uint8_t byte) {
    heard += std::to_string(uart) + std::string(1, static_cast<char>(byte)) + " ";
  };
  events_.pin_off = [&](const UartPinOff& off) {
    heard += std::to_string(off.uart) + (off.transmit ? "-tx-GPH" : "-rx-GPH") + std::to_string(off.pin) + "=" +
             std::to_string(off.function) + " ";
  };
  struct Case {
    unsigned uart;
    unsigned function;  // of both data pins
    const char* heard;
  };
  const Case cases[] = {
      {0, 2, "0x "},
      {1, 2, "1x "},
      {2, 2, "2x "},
      {0, 0, "0-rx-GPH3=0 0-tx-GPH2=0 "},
      {1, 1, "1-rx-GPH5=1 1-tx-GPH4=1 "},
      {2, 3, "2-rx-GPH7=3 2-tx-GPH6=3 "},  // nRTS1 and nCTS1: UART1's, not UART2's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "UART" << c.uart << ", function " << c.function);
    machine_.Reset();
    heard.clear();
    const uint32_t base = 0x50000000 + 0x4000 * c.uart;
    const unsigned txd = 2 + 2 * c.uart;
    ASSERT_TRUE(bus.Write<Width::Word>(0x56000070, c.function << 2 * txd | c.function << 2 * (txd + 1)));
    ASSERT_TRUE(bus.Write<Width::Word>(base + 0x00, 3));  // ULCON: 8N1
    ASSERT_TRUE(bus.Write<Width::Word>(base + 0x28, 0));  // UBRDIV: PCLK / 16
    ASSERT_TRUE(bus.Write<Width::Word>(base + 0x04, 5));  // UCON: receiver and transmitter on
    machine_.SerialInput("t", HostFlow::Free, c.uart);
    machine_.SerialInput("g", HostFlow::Controlled, c.uart);
    ASSERT_TRUE(bus.Write<Width::Word>(base + 0x20, 'x'));  // UTXH
    ASSERT_EQ(machine_.RunFor(kMs / 100), RunOutcome::TimeReached);
    EXPECT_EQ(heard, c.heard);
    const bool connected = c.function == 2;
    EXPECT_EQ(Register(base + 0x10) & 1, connected ? 1u : 0u) << "UTRSTAT: a byte received";
    if (connected) {
      uint32_t byte = 0;
      ASSERT_TRUE(bus.Read<Width::Word>(base + 0x24, byte));  // URXH, read as the firmware does
      EXPECT_EQ(byte, uint32_t{'t'});
    } else {
      ASSERT_TRUE(bus.Write<Width::Word>(0x56000070, 2u << 2 * (txd + 1)));  // the RXD pin selected
    }
    ASSERT_EQ(machine_.RunFor(kMs / 100), RunOutcome::TimeReached);
    EXPECT_EQ(Register(base + 0x24), uint32_t{'g'}) << "the flow-controlled byte arrives";
  }
}

TEST(MachineSerial, TimedInputArrivesAtItsTime) {
  Machine machine;
  Bus& bus = machine.bus();
  const std::array<uint8_t, 4> loop{0xFE, 0xFF, 0xFF, 0xEA};  // b .
  ASSERT_TRUE(bus.DebugWrite(0, loop));
  ASSERT_TRUE(bus.Write<Width::Word>(0x53000000, 0));     // WTCON: watchdog off
  ASSERT_TRUE(bus.Write<Width::Word>(0x56000070, 0xA0));  // GPHCON: GPH2, GPH3 as TXD0, RXD0
  ASSERT_TRUE(bus.Write<Width::Word>(0x50000000, 3));     // ULCON: 8N1
  ASSERT_TRUE(bus.Write<Width::Word>(0x50000028, 0));     // UBRDIV: PCLK / 16 (a frame < 2 us)
  auto read = [&](uint32_t address) {
    uint32_t value = 0;
    EXPECT_TRUE(bus.Read<Width::Word>(address, value));
    return value;
  };
  auto ready = [&] { return read(0x50000010) & 1; };  // UTRSTAT
  machine.SerialInputAt(2 * kMs, "b");
  machine.SerialInputAt(1 * kMs, "a");
  ASSERT_TRUE(bus.Write<Width::Word>(0x50000004, 5));  // UCON: receiver and transmitter on
  EXPECT_EQ(machine.RunFor(kMs), RunOutcome::TimeReached);
  EXPECT_FALSE(ready());
  ASSERT_TRUE(bus.Write<Width::Word>(0x4C000014, 3));  // CLKDIVN: the cycle rate changes
  EXPECT_EQ(machine.RunFor(kMs / 100), RunOutcome::TimeReached);
  ASSERT_TRUE(ready());
  EXPECT_EQ(read(0x50000024), uint32_t{'a'});
  ASSERT_TRUE(bus.Write<Width::Word>(0x50000004, 4));  // receiver off
  EXPECT_EQ(machine.RunFor(2 * kMs), RunOutcome::TimeReached);
  EXPECT_FALSE(ready()) << "b waits for the receiver";
  ASSERT_TRUE(bus.Write<Width::Word>(0x50000004, 5));
  EXPECT_EQ(machine.RunFor(kMs / 100), RunOutcome::TimeReached);
  EXPECT_EQ(read(0x50000024), uint32_t{'b'});
}

TEST_F(MachineTest, BreakpointStopsTheRun) {
  Load("timer_irq");
  const uint32_t irq = image_.FindSymbol("irq").value();
  machine_.debug().AddBreakpoint(irq);
  EXPECT_EQ(machine_.RunFor(10 * kMs), RunOutcome::Breakpoint);
  EXPECT_EQ(machine_.cpu().state().r[15], irq);
  EXPECT_EQ(machine_.cpu().state().cpsr & 0x1F, 0x12u) << "in IRQ mode";
}

}  // namespace
}  // namespace sim
