#include "debug_target/machine_target.h"

#include <algorithm>
#include <utility>

#include "base/str_printf.h"
#include "board/machine.h"
#include "core/cpu.h"
#include "debug/cpu_debug.h"
#include "rtos/kernel_awareness.h"

namespace sim::gdb {
namespace {

// What the core could not run with, the same for the core's registers and a task's frame: a
// PC that is not a whole instruction of the state `cpsr` names (words in ARM state,
// halfwords in Thumb state), and a CPSR that selects no processor mode.
bool Runnable(int n, uint32_t value, uint32_t cpsr) {
  if (n == reg::kPc) return value % ((cpsr & psr::T) ? 2 : 4) == 0;
  if (n == reg::kCpsr) return BankOf(value).has_value();
  return true;
}

}  // namespace

MachineTarget::MachineTarget(Machine& machine, MachineTargetOptions options)
    : machine_(machine),
      options_(std::move(options)),
      reset_image_(options_.image),
      history_(machine),
      monitor_(
          machine, [this] { return PowerOn(); }, options_.kernel, options_.stop_on, &history_) {
  machine_.SetStopOnFault(true);
}

std::optional<uint32_t> MachineTarget::SelectedFrame() {
  if (!selected_tcb_ || !options_.kernel) return std::nullopt;
  return options_.kernel->view().ReadField(selected_tcb_, rtos::Field::StkPtr);
}

uint32_t MachineTarget::IdOf(const rtos::Task& task) {
  const auto [it, added] = thread_ids_.try_emplace({task.tcb, task.prio}, next_thread_id_);
  if (added) ++next_thread_id_;
  return it->second;
}

bool MachineTarget::NameThreads() {
  if (!options_.kernel) return false;
  if (!options_.kernel->Update()) {
    next_thread_id_ = std::max(next_thread_id_, core_thread_ + 1);  // the debugger has a thread of that id
    return false;
  }
  const rtos::KernelView& view = options_.kernel->view();
  if (const rtos::Task* t = view.current()) core_thread_ = IdOf(*t);  // a stop names it first
  for (const rtos::Task& t : view.tasks()) IdOf(t);
  return true;
}

std::vector<Target::Thread> MachineTarget::Threads() {
  if (!options_.kernel) return {};
  if (!NameThreads()) {
    if (core_thread_ == 1) return {};  // the protocol's default: one thread, id 1
    return {{core_thread_, "core (the kernel is not running)"}};
  }
  const rtos::KernelView& view = options_.kernel->view();
  std::vector<Thread> threads;
  for (const rtos::Task& t : view.tasks())
    threads.push_back({IdOf(t), StrPrintf("%s, priority %u: %s", t.name.c_str(), t.prio, StateText(t).c_str())});
  std::sort(threads.begin(), threads.end(), [](const Thread& a, const Thread& b) { return a.id < b.id; });
  return threads;
}

void MachineTarget::Attached() {
  thread_ids_.clear();
  next_thread_id_ = 1;
  core_thread_ = 1;
}

uint32_t MachineTarget::CurrentThread() {
  NameThreads();
  return core_thread_;
}

bool MachineTarget::SelectThread(uint32_t id) {
  selected_tcb_ = 0;
  if (!NameThreads()) return id == core_thread_;
  for (const rtos::Task& t : options_.kernel->view().tasks()) {
    if (IdOf(t) != id) continue;
    selected_tcb_ = t.state == rtos::TaskState::Running ? 0 : t.tcb;
    return true;
  }
  return false;
}

uint32_t MachineTarget::ReadRegister(int n) {
  if (const auto frame = SelectedFrame()) {
    using rtos::TaskFrame;
    if (n == 13) return *frame + TaskFrame::kWords * 4;
    if (n > reg::kSpsr) return 0;  // a task has no banked registers of its own
    const uint32_t word = n == reg::kSpsr ? TaskFrame::kSpsr : TaskFrame::WordOf(n);
    return options_.kernel->view().Read(*frame + 4 * word, 4);
  }
  ArmState& s = machine_.cpu().state();
  if (n < 16) return s.r[n];
  if (n == reg::kCpsr) return s.cpsr;
  if (n == reg::kSpsr) {
    const uint32_t* spsr = s.CurrentSpsr();
    return spsr ? *spsr : 0;
  }
  const BankedRegister& b = BankedRegisterOf(n);
  return b.index < 0 ? s.spsr[static_cast<size_t>(b.bank)] : s.Get(b.bank, b.index);
}

bool MachineTarget::WriteRegister(int n, uint32_t value) {
  history_.Changed();
  if (const auto frame = SelectedFrame()) {
    using rtos::TaskFrame;
    if (n == 13 || n > reg::kSpsr || !Runnable(n, value, ReadRegister(reg::kCpsr))) return false;
    const uint32_t word = n == reg::kSpsr ? TaskFrame::kSpsr : TaskFrame::WordOf(n);
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return machine_.cpu().DebugWrite(*frame + 4 * word, bytes);
  }
  Cpu& cpu = machine_.cpu();
  ArmState& s = cpu.state();
  if (!Runnable(n, value, s.cpsr)) return false;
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
  const BankedRegister& b = BankedRegisterOf(n);
  if (b.index < 0) {
    s.spsr[static_cast<size_t>(b.bank)] = value;
  } else {
    s.Set(b.bank, b.index, value);
  }
  return true;
}

bool MachineTarget::ReadMemory(uint32_t address, std::span<uint8_t> out) {
  return machine_.cpu().DebugRead(address, out);  // what the core sees: MMU and data cache
}

bool MachineTarget::WriteMemory(uint32_t address, std::span<const uint8_t> data) {
  if (!machine_.cpu().DebugWrite(address, data)) return false;  // as the core sees it, as reads
  history_.Changed();
  reset_image_.Wrote(address, data);
  return true;
}

bool MachineTarget::InsertBreakpoint(uint32_t address) {
  machine_.debug().AddBreakpoint(address);
  return true;
}

bool MachineTarget::RemoveBreakpoint(uint32_t address) {
  machine_.debug().RemoveBreakpoint(address);
  return true;
}

namespace {
CpuDebug::WatchKind CoreWatch(Target::Watch kind) {
  switch (kind) {
    case Target::Watch::Write: return CpuDebug::WatchKind::Write;
    case Target::Watch::Read: return CpuDebug::WatchKind::Read;
    case Target::Watch::Access: break;
  }
  return CpuDebug::WatchKind::Access;
}
}  // namespace

bool MachineTarget::InsertWatchpoint(Watch kind, uint32_t address, uint32_t length) {
  return machine_.debug().AddWatchpoint(address, length, CoreWatch(kind));
}

bool MachineTarget::RemoveWatchpoint(Watch kind, uint32_t address, uint32_t length) {
  machine_.debug().RemoveWatchpoint(address, length, CoreWatch(kind));
  return true;  // removing an absent one is harmless
}

// What the core's last run hit, in the debugger's terms.
static std::optional<Target::WatchStop> WatchStopOf(const std::optional<CpuDebug::WatchHit>& hit) {
  if (!hit) return std::nullopt;
  const Target::Watch kind = hit->kind == CpuDebug::WatchKind::Write  ? Target::Watch::Write
                             : hit->kind == CpuDebug::WatchKind::Read ? Target::Watch::Read
                                                                      : Target::Watch::Access;
  return Target::WatchStop{kind, hit->address};
}

Signal MachineTarget::FaultStop() {
  const auto& fault = machine_.cpu().fault();
  if (!fault) {
    detail_ = "firmware fault (no record)\n";
    return Signal::IllegalInstruction;
  }
  detail_ = options_.on_fault ? options_.on_fault(*fault) : "firmware fault: " + fault->what + "\n";
  // An imposed stop is kernel awareness's stack check: a memory fault too, as a stack
  // overflow is SIGSEGV on a host.
  const bool memory = fault->kind == FaultKind::DataAbort || fault->kind == FaultKind::PrefetchAbort ||
                      fault->kind == FaultKind::Imposed;
  return memory ? Signal::Segfault : Signal::IllegalInstruction;
}

void MachineTarget::Resume() {
  detail_.clear();
  selected_tcb_ = 0;
  at_history_start_ = false;
  reset_image_.Resumed();
  history_.Record();
}

Signal MachineTarget::StepBack() {
  Resume();
  const History::Stop stop = history_.StepBack();
  at_history_start_ = stop.at_start;
  watch_stop_.reset();
  return Signal::Trap;
}

Signal MachineTarget::ContinueBack() {
  Resume();
  const History::Stop stop = history_.ContinueBack();
  at_history_start_ = stop.at_start;
  watch_stop_ = WatchStopOf(stop.watch);
  return Signal::Trap;
}

std::string MachineTarget::PowerOn() {
  selected_tcb_ = 0;
  // The run before ends while its memory still holds the tasks, so that the running task's
  // slice is closed under its own name.
  if (options_.kernel) options_.kernel->PowerOn();
  std::string image = reset_image_.Restore(machine_.bus());
  if (options_.power_on) {
    options_.power_on();
  } else {
    machine_.Reset();
  }
  history_.Clear();  // a run of its own: nothing before it
  return image;
}

std::optional<Signal> MachineTarget::EventStop() {
  auto event = options_.event_stop ? options_.event_stop() : std::nullopt;
  if (!event) return std::nullopt;
  detail_ = std::move(event->second);
  return event->first;
}

Signal MachineTarget::Step() {
  Resume();
  const RunOutcome outcome = machine_.Step();
  watch_stop_ = WatchStopOf(machine_.debug().TakeWatchHit());
  if (outcome == RunOutcome::Fault) return FaultStop();
  const auto event = EventStop();
  // The event's stop request outlives the step: the next run's first slice ends at once.
  stale_stop_ = event.has_value();
  return event.value_or(Signal::Trap);
}

std::optional<Signal> MachineTarget::RunSlice() {
  Resume();
  uint64_t slice = options_.slice_ns;
  if (options_.end_ns) slice = std::min(slice, *options_.end_ns - std::min(*options_.end_ns, machine_.NowNs()));
  RunOutcome outcome = slice ? machine_.RunFor(slice) : RunOutcome::TimeReached;
  if (std::exchange(stale_stop_, false) && outcome == RunOutcome::StopRequested) outcome = machine_.RunFor(slice);
  watch_stop_ = WatchStopOf(machine_.debug().TakeWatchHit());
  if (options_.after_slice) options_.after_slice();
  switch (outcome) {
    case RunOutcome::TimeReached: return std::nullopt;
    case RunOutcome::Fault: return FaultStop();
    case RunOutcome::Breakpoint: return Signal::Trap;
    case RunOutcome::StopRequested: break;
  }
  return EventStop().value_or(Signal::Interrupt);
}

std::string MachineTarget::StopDetail() { return std::exchange(detail_, {}); }

std::optional<int> MachineTarget::Exited() { return options_.exited ? options_.exited() : std::nullopt; }

std::string MachineTarget::Monitor(std::string_view command) {
  std::string out = monitor_.Run(command);
  history_.Changed();  // a command may give input (a reset or a snapshot loaded has cleared the record)
  return out;
}

}  // namespace sim::gdb
