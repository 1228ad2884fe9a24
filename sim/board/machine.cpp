#include "board/machine.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "board/board.h"
#include "board/memory_map.h"
#include "core/bus.h"
#include "core/cpu.h"
#include "debug/cpu_debug.h"
#include "soc/clock_power.h"
#include "soc/device_log.h"
#include "soc/gpio.h"
#include "soc/interrupt_controller.h"
#include "soc/memory_controller.h"
#include "soc/pwm_timers.h"
#include "soc/scheduler.h"
#include "soc/time_base.h"
#include "soc/uart.h"
#include "soc/unmodelled_block.h"
#include "soc/watchdog.h"

namespace sim {
namespace {

// The chip's other register blocks, on the bus as windows without a model.
struct BlockWindow {
  uint32_t base;
  uint32_t size;
  const char* name;
};
constexpr std::array<BlockWindow, 11> kUnmodelledBlocks{{
    {0x49000000, 0x1000, "USB host controller"},
    {0x4B000000, 0x1000, "DMA controller"},
    {0x4D000000, 0x1000, "LCD controller"},
    {0x4E000000, 0x1000, "NAND flash controller"},
    {0x52000000, 0x1000, "USB device controller"},
    {0x54000000, 0x1000, "IIC controller"},
    {0x55000000, 0x1000, "IIS controller"},
    {0x57000000, 0x1000, "RTC"},
    {0x58000000, 0x1000, "A/D converter"},
    {0x59000000, 0x1000, "SPI controller"},
    {0x5A000000, 0x1000, "SD interface"},
}};

}  // namespace

const char* RunOutcomeName(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::TimeReached: return "time reached";
    case RunOutcome::Fault: return "firmware fault";
    case RunOutcome::Breakpoint: return "breakpoint";
    case RunOutcome::StopRequested: return "stop requested";
  }
  return "?";
}

// Members in dependency order: each device's callbacks reach only devices built before it,
// or run only once construction is over. The core's hooks and the bus's observer are the
// machine's: it stamps what they tell with the time and puts it on the event stream.
struct Machine::Devices final : CpuHooks, BusObserver {
  explicit Devices(MachineOptions options);
  ~Devices() override { cpu.SetHooks(nullptr); }

  void Reset(Gpio::ResetCause cause);
  void Snap(SnapshotIo& io);
  void ClocksChanged();
  void WatchdogReset();
  RunOutcome RunTo(const std::function<uint64_t()>& limit);

  // CpuHooks
  void OnInstruction(uint32_t pc, uint32_t instruction, const ArmState& state) override {
    events.Publish(MachineEvents::kInstructions,
                   [&](MachineListener& l) { l.OnInstruction(time.NowPs(), pc, instruction, state); });
  }
  void OnException(Exception e, uint32_t from, const ArmState& state) override {
    events.Publish([&](MachineListener& l) { l.OnException(time.NowPs(), e, from, state); });
  }
  void OnExceptionReturn() override {
    events.Publish([&](MachineListener& l) { l.OnExceptionReturn(time.NowPs()); });
  }
  // CpuDebug's probes
  void OnProbe(uint32_t pc) {
    events.Publish([&](MachineListener& l) { l.OnProbe(time.NowPs(), pc); });
  }
  void OnStackWindowLeft(uint32_t pc, bool bank_switched) override {
    events.Publish([&](MachineListener& l) { l.OnStackWindowLeft(time.NowPs(), pc, bank_switched); });
  }
  // The policy is the machine's user's; a fault answered as the chip does is an event.
  FaultAnswer OnFault(const FaultNote& note) override {
    if (stop_on_fault) return FaultAnswer::Stop;
    events.Publish([&](MachineListener& l) { l.OnFaultNote(time.NowPs(), note); });
    return FaultAnswer::AsTheChip;
  }
  // The core's clock follows its clocking mode.
  void OnBusModeChanged(BusMode mode) override {
    clocks.SetFastBus(mode == BusMode::FastBus);
    ClocksChanged();
  }
  void OnResetVectorJump(const ResetVectorJump& jump) override {
    events.Publish([&](MachineListener& l) { l.OnResetVectorJump(time.NowPs(), jump); });
  }
  void OnCp15Write(uint32_t pc, const Cp15Write& write) override {
    events.Publish([&](MachineListener& l) { l.OnCp15Write(time.NowPs(), pc, write); });
  }
  // BusObserver
  void OnPeripheralAccess(uint32_t address, uint32_t value, Width width, bool write) override {
    events.Publish(MachineEvents::kPeripheralAccesses,
                   [&](MachineListener& l) { l.OnPeripheralAccess(time.NowPs(), address, value, width, write); });
  }
  // The costly hooks are on only while someone listens to what they tell.
  void InterestsChanged(uint32_t interests) {
    cpu.SetInstructionHook(interests & MachineEvents::kInstructions);
    bus.SetObserver(interests & MachineEvents::kPeripheralAccesses ? this : nullptr);
  }

  DeviceLog log;
  SimClock clock;
  Scheduler scheduler{clock};
  Bus bus{clock, kRamRegions, kOutsideAccessHclk};
  Cpu cpu{bus, clock};
  InterruptController intc;
  ClockPower clocks;
  TimeBase time;
  MemoryController memory;
  Watchdog watchdog;
  PwmTimers timers;
  Uart uart, uart1, uart2;
  const std::array<Uart*, Uart::kCount> uarts{&uart, &uart1, &uart2};
  Gpio gpio;
  Board board;
  std::vector<std::unique_ptr<UnmodelledBlock>> unmodelled;
  unsigned watchdog_resets = 0;
  bool irq_line = false;
  bool stop_on_fault = false;
  // Last, so that the devices the run loop touches lie as they did before these were added
  // (the demonstration runs measurably slower with them in between). The devices hold
  // references to them and use them only once construction is over.
  MachineEvents events{[this](uint32_t interests) { InterestsChanged(interests); }};
  CpuDebug debug{cpu, [this](uint32_t pc) { OnProbe(pc); }};
  std::vector<StatePart*> parts;
  uint64_t inputs_given = 0;
};

Machine::Devices::Devices(MachineOptions options)
    : log(std::move(options.log)),
      intc(log,
           [this](bool irq, bool fiq) {
             if (irq != irq_line) events.Publish([&](MachineListener& l) { l.OnIrqLine(time.NowPs(), irq); });
             irq_line = irq;
             cpu.SetIrqLine(irq);
             cpu.SetFiqLine(fiq);
           }),
      clocks(
          log, options.crystal_hz, [this] { ClocksChanged(); }, [this] { cpu.WaitForInterrupt(); }),
      time(clock, clocks.Clocks().core_hz),
      memory(log),
      watchdog(log, scheduler, clocks, intc, [this] { WatchdogReset(); }),
      timers(log, scheduler, clocks, intc),
      uart(0, log, scheduler, clocks, intc, [this](uint8_t byte) { board.FromUart(0, byte); }),
      uart1(1, log, scheduler, clocks, intc, [this](uint8_t byte) { board.FromUart(1, byte); }),
      uart2(2, log, scheduler, clocks, intc, [this](uint8_t byte) { board.FromUart(2, byte); }),
      gpio(log, intc, [this] { board.PinsChanged(); }),
      board(gpio, uarts, scheduler, time, events) {
  cpu.SetHooks(this);
  uart.SetReceiveObserver([this](uint8_t byte, bool overrun) {
    events.Publish([&](MachineListener& l) { l.OnSerialReceived(time.NowPs(), byte, overrun); });
  });
  auto map = [this](uint32_t base, uint32_t size, RegisterDevice& device) {
    bus.MapDevice({device.name(), base, size, kPeripheralAccessHclk}, device);
  };
  map(MemoryController::kBase, MemoryController::kSize, memory);
  map(InterruptController::kBase, InterruptController::kSize, intc);
  map(ClockPower::kBase, ClockPower::kSize, clocks);
  for (unsigned i = 0; i < Uart::kCount; ++i) map(Uart::BaseOf(i), Uart::kSize, *uarts[i]);
  map(PwmTimers::kBase, PwmTimers::kSize, timers);
  map(Watchdog::kBase, Watchdog::kSize, watchdog);
  map(Gpio::kBase, Gpio::kSize, gpio);
  for (const BlockWindow& block : kUnmodelledBlocks) {
    unmodelled.push_back(std::make_unique<UnmodelledBlock>(block.name, log));
    map(block.base, block.size, *unmodelled.back());
  }
  Reset(Gpio::ResetCause::PowerOn);
}

void Machine::Devices::Reset(Gpio::ResetCause cause) {
  intc.Reset();
  clocks.Reset();
  memory.Reset();
  watchdog.Reset();
  timers.Reset();
  for (Uart* u : uarts) u->Reset();
  gpio.Reset(cause);
  cpu.Reset();
  ClocksChanged();
  board.PinsChanged();
}

void Machine::Devices::Snap(SnapshotIo& io) {
  io.Section("machine");
  io.Fields(clock.now, watchdog_resets, irq_line);
  io.Fields(time, scheduler, cpu, bus, intc, clocks, memory, watchdog, timers, uart, uart1, uart2, gpio, board);
  for (StatePart* part : parts) io(*part);
  if (io.loading()) clock.deadline = clock.now;  // the run loop recomputes its limit
}

void Machine::Devices::ClocksChanged() {
  const ClockFrequencies now = clocks.Clocks();
  if (now.core_hz != time.hz()) time.SetFrequency(now.core_hz);
  bus.SetHclkRatio(clocks.CyclesPerHclk());
  timers.ClockChanged();
  watchdog.ClockChanged();
  board.Reschedule();
  clock.deadline = clock.now;  // the run loop recomputes its limit at the new rate
}

void Machine::Devices::WatchdogReset() {
  ++watchdog_resets;
  Reset(Gpio::ResetCause::Watchdog);
  events.Publish([&](MachineListener& l) { l.OnWatchdogReset(time.NowPs()); });
}

RunOutcome Machine::Devices::RunTo(const std::function<uint64_t()>& limit) {
  for (;;) {
    scheduler.RunDue();
    const uint64_t until = limit();
    if (clock.now >= until) return RunOutcome::TimeReached;
    clock.deadline = std::min(until, scheduler.NextDue());
    switch (cpu.Run()) {
      case StopReason::Deadline:
      case StopReason::Stepped: break;
      case StopReason::Breakpoint: scheduler.RunDue(); return RunOutcome::Breakpoint;
      case StopReason::Fault: return RunOutcome::Fault;
      case StopReason::StopRequested: scheduler.RunDue(); return RunOutcome::StopRequested;
    }
  }
}

Machine::Machine() : Machine(MachineOptions{}) {}
Machine::Machine(MachineOptions options) : devices_(std::make_unique<Devices>(std::move(options))) {}
Machine::~Machine() = default;

void Machine::Reset() {
  Devices& p = *devices_;
  p.events.Publish([&](MachineListener& l) { l.OnPowerOn(p.time.NowPs()); });
  p.clock.now = 0;
  p.scheduler.CancelAll();
  p.time.Restart();
  p.board.DropTimedInputs();
  p.Reset(Gpio::ResetCause::PowerOn);
}

std::vector<uint8_t> Machine::SaveState() {
  std::vector<uint8_t> payload;
  SnapshotIo io(payload);
  devices_->Snap(io);
  return payload;
}

void Machine::LoadState(std::span<const uint8_t> payload) {
  const std::vector<uint8_t> before = SaveState();
  try {
    SnapshotIo io(payload);
    devices_->Snap(io);
    if (!io.AtEnd()) io.Fail("layout differs: bytes left over");
  } catch (const SnapshotError&) {
    SnapshotIo undo{std::span<const uint8_t>(before)};
    devices_->Snap(undo);
    throw;
  }
}

std::vector<uint8_t> Machine::SaveSnapshot(uint64_t image) {
  return SealSnapshot(SaveState(), {std::string(kSnapshotLayout), image});
}

void Machine::LoadSnapshot(std::span<const uint8_t> file, uint64_t image) {
  LoadState(UnsealSnapshot(file, {std::string(kSnapshotLayout), image}));
}

void Machine::AddStatePart(StatePart& part) { devices_->parts.push_back(&part); }

void Machine::RemoveStatePart(StatePart& part) { std::erase(devices_->parts, &part); }

RunOutcome Machine::RunFor(uint64_t ns) {
  // Saturates, so that a huge duration means "as long as it takes".
  const uint64_t now_ps = devices_->time.NowPs();
  const uint64_t max_ns = (std::numeric_limits<uint64_t>::max() - now_ps) / 1000;
  const uint64_t target_ps = now_ps + std::min(ns, max_ns) * 1000;
  return devices_->RunTo([this, target_ps] { return devices_->time.CycleAt(target_ps); });
}

RunOutcome Machine::RunUntil(uint64_t cycle) {
  return devices_->RunTo([cycle] { return cycle; });
}

RunOutcome Machine::Step() {
  Devices& p = *devices_;
  p.scheduler.RunDue();
  StopReason reason = p.cpu.Step();
  // Waiting for an interrupt: let time pass to the next event and try once more. Only once:
  // events that never end the wait (a masked periodic timer) would otherwise hold the step,
  // and a debugger with it, for ever.
  if (reason == StopReason::Deadline) {
    const uint64_t next = p.scheduler.NextDue();
    if (next == Scheduler::kNever) return RunOutcome::TimeReached;
    p.clock.now = std::max(p.clock.now, next);
    p.scheduler.RunDue();
    reason = p.cpu.Step();
  }
  p.scheduler.RunDue();
  return reason == StopReason::Fault ? RunOutcome::Fault : RunOutcome::TimeReached;
}

void Machine::RequestStop() { devices_->cpu.RequestStop(); }

Cpu& Machine::cpu() { return devices_->cpu; }
CpuDebug& Machine::debug() { return devices_->debug; }
void Machine::SetStopOnFault(bool stop) { devices_->stop_on_fault = stop; }
bool Machine::stop_on_fault() const { return devices_->stop_on_fault; }
Bus& Machine::bus() { return devices_->bus; }
const SimClock& Machine::clock() const { return devices_->clock; }

uint64_t Machine::Cycles() const { return devices_->clock.now; }
uint64_t Machine::NowNs() const { return NsOf(devices_->time.NowPs()); }
uint64_t Machine::NowPs() const { return devices_->time.NowPs(); }
double Machine::NowSeconds() const { return SecondsOf(devices_->time.NowPs()); }
ClockFrequencies Machine::Clocks() const { return devices_->clocks.Clocks(); }
unsigned Machine::WatchdogResets() const { return devices_->watchdog_resets; }
MachineEvents& Machine::events() { return devices_->events; }

void Machine::PressButton(uint64_t at_ns, Bounce bounce) {
  ++devices_->inputs_given;
  devices_->board.ScheduleButton(at_ns, true, bounce);
}

void Machine::ReleaseButton(uint64_t at_ns, Bounce bounce) {
  ++devices_->inputs_given;
  devices_->board.ScheduleButton(at_ns, false, bounce);
}

uint64_t Machine::InputsGiven() const { return devices_->inputs_given; }

bool Machine::ButtonPressed() const { return devices_->board.button_pressed(); }

std::string Machine::SerialTail() const { return devices_->board.serial_tail(); }

std::string Machine::SerialUnsent(unsigned uart) const {
  return devices_->board.Connected(uart, true) ? devices_->uarts.at(uart)->Unsent() : std::string();
}

void Machine::SerialInput(std::string_view bytes, HostFlow flow, unsigned uart) {
  ++devices_->inputs_given;
  devices_->uarts.at(uart)->FromHost(bytes, flow);
}

void Machine::SerialInputAt(uint64_t at_ns, std::string_view bytes, HostFlow flow, unsigned uart) {
  ++devices_->inputs_given;
  devices_->board.ScheduleSerialInput(at_ns, bytes, flow, uart);
}

void Machine::SerialInputAt(uint64_t at_ns, std::unique_ptr<SerialSource> source, HostFlow flow, unsigned uart) {
  ++devices_->inputs_given;
  devices_->board.ScheduleSerialInput(at_ns, std::move(source), flow, uart);
}

size_t Machine::SerialFreeInputWaiting(unsigned uart) const { return devices_->uarts.at(uart)->FreeFromHostWaiting(); }

void Machine::DropSerialFreeInput(unsigned uart) { devices_->uarts.at(uart)->DropFreeFromHost(); }

uint8_t Machine::Leds() const { return devices_->board.leds(); }

std::string LedPattern(uint8_t lit) {
  std::string pattern;
  for (int i = 0; i < 4; ++i) pattern += (lit >> i & 1) ? '*' : '.';
  return pattern;
}

Machine::SerialFrame Machine::SerialFormat() const {
  const Uart& u = devices_->uart;
  const double hz = static_cast<double>(devices_->clocks.Clocks().core_hz);
  return {static_cast<double>(u.FrameCycles()) / u.FrameBits() * 1e9 / hz, u.DataBits(), u.ParityMode(), u.StopBits()};
}

}  // namespace sim
