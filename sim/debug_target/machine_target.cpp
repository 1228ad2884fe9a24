#include "debug_target/machine_target.h"

#include <utility>

#include "core/cpu.h"
#include "soc/machine.h"

namespace sim::gdb {
namespace {

// Registers 18-37 of the target description: banked R8-R14 of FIQ mode, R13-R14 of the other
// exception modes, then the SPSR of each exception mode.
struct Banked {
  Bank bank;
  int index;  // 8-14 for a register, -1 for the SPSR
};

constexpr Banked kBanked[] = {
    {Bank::Fiq, 8},         {Bank::Fiq, 9},         {Bank::Fiq, 10},        {Bank::Fiq, 11},
    {Bank::Fiq, 12},        {Bank::Fiq, 13},        {Bank::Fiq, 14},        {Bank::Irq, 13},
    {Bank::Irq, 14},        {Bank::Supervisor, 13}, {Bank::Supervisor, 14}, {Bank::Abort, 13},
    {Bank::Abort, 14},      {Bank::Undefined, 13},  {Bank::Undefined, 14},  {Bank::Fiq, -1},
    {Bank::Irq, -1},        {Bank::Supervisor, -1}, {Bank::Abort, -1},      {Bank::Undefined, -1},
};
static_assert(std::size(kBanked) == reg::kCount - reg::kSpsr - 1);

}  // namespace

MachineTarget::MachineTarget(Machine& machine, MachineTargetOptions options)
    : machine_(machine), options_(std::move(options)), monitor_(machine, options_.image) {
  machine_.cpu().SetStopOnFault(true);
}

uint32_t MachineTarget::ReadRegister(int n) {
  ArmState& s = machine_.cpu().state();
  if (n < 16) return s.r[n];
  if (n == reg::kCpsr) return s.cpsr;
  if (n == reg::kSpsr) {
    const uint32_t* spsr = s.CurrentSpsr();
    return spsr ? *spsr : 0;
  }
  const Banked& b = kBanked[n - reg::kSpsr - 1];
  return b.index < 0 ? s.spsr[static_cast<size_t>(b.bank)] : s.Get(b.bank, b.index);
}

bool MachineTarget::WriteRegister(int n, uint32_t value) {
  Cpu& cpu = machine_.cpu();
  ArmState& s = cpu.state();
  if (n < 16) {
    s.r[n] = value;
    return true;
  }
  if (n == reg::kCpsr) return cpu.SetCpsr(value);
  if (n == reg::kSpsr) {
    uint32_t* spsr = s.CurrentSpsr();
    if (!spsr) return false;  // User and System mode have none
    *spsr = value;
    return true;
  }
  const Banked& b = kBanked[n - reg::kSpsr - 1];
  if (b.index < 0) {
    s.spsr[static_cast<size_t>(b.bank)] = value;
  } else {
    s.Set(b.bank, b.index, value);
  }
  return true;
}

bool MachineTarget::ReadMemory(uint32_t address, std::span<uint8_t> out) {
  return machine_.bus().DebugRead(address, out);
}

bool MachineTarget::WriteMemory(uint32_t address, std::span<const uint8_t> data) {
  return machine_.bus().DebugWrite(address, data);
}

bool MachineTarget::InsertBreakpoint(uint32_t address) {
  machine_.cpu().AddBreakpoint(address);
  return true;
}

bool MachineTarget::RemoveBreakpoint(uint32_t address) {
  machine_.cpu().RemoveBreakpoint(address);
  return true;
}

Signal MachineTarget::FaultStop() {
  const auto& fault = machine_.cpu().fault();
  if (!fault) {
    detail_ = "firmware fault (no record)\n";
    return Signal::IllegalInstruction;
  }
  detail_ = options_.on_fault ? options_.on_fault(*fault) : "firmware fault: " + fault->what + "\n";
  const bool abort = fault->kind == FaultKind::DataAbort || fault->kind == FaultKind::PrefetchAbort;
  return abort ? Signal::Segfault : Signal::IllegalInstruction;
}

Signal MachineTarget::Step() {
  detail_.clear();
  return machine_.Step() == RunOutcome::Fault ? FaultStop() : Signal::Trap;
}

std::optional<Signal> MachineTarget::RunSlice() {
  detail_.clear();
  const RunOutcome outcome = machine_.RunFor(options_.slice_ns);
  if (options_.after_slice) options_.after_slice();
  switch (outcome) {
    case RunOutcome::TimeReached: return std::nullopt;
    case RunOutcome::Fault: return FaultStop();
    case RunOutcome::Breakpoint: return Signal::Trap;
    case RunOutcome::StopRequested: return Signal::Interrupt;
  }
  return Signal::Trap;
}

std::string MachineTarget::StopDetail() { return std::exchange(detail_, {}); }

std::string MachineTarget::Monitor(std::string_view command) { return monitor_.Run(command); }

}  // namespace sim::gdb
