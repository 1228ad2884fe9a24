#include "rtos/task_tracker.h"

#include <algorithm>
#include <array>

#include "base/str_printf.h"
#include "board/machine.h"
#include "debug/cpu_debug.h"
#include "loader/image.h"
#include "soc/interrupt_controller.h"
#include "symbols/symbolizer.h"

namespace sim::rtos {
namespace {

constexpr uint32_t kVectorsEnd = 0x20;
constexpr uint32_t kPrioSlots = 64;
constexpr uint32_t kReservedTcb = 1;  // OSTCBPrioTbl's marker of a creation in progress

// What a service's arguments say about what it acts on.
enum class Arg : uint8_t { Event, FlagGroup, Ticks, Hmsm, CreatePrio, Prio, None };
}  // namespace

// A service whose entry the listener hears of.
struct TaskTracker::Service {
  const char* name;
  Arg arg;
  uint32_t address = 0;
  uint32_t end = 0;  // past its last instruction (its symbol's size), or `address`
};

TaskTracker::TaskTracker(Machine& machine, KernelView& view, TrackerOptions options)
    : machine_(machine), view_(view), options_(std::move(options)) {
  const KernelLayout& l = view_.layout();
  Bus& bus = machine_.bus();
  bus.WatchWrites(l.Address(Sym::Running), 1, *this);
  bus.WatchWrites(l.Address(Sym::TcbCur), 4, *this);
  bus.WatchWrites(l.Address(Sym::TcbPrioTbl), kPrioSlots * 4, *this);
  bus.WatchWrites(0, kVectorsEnd, *this);
  machine_.cpu().SetStackWindow(0, ~0u);
  machine_.events().Subscribe(*this, MachineEvents::kReplayed);
  OnInterests(machine_.events().interests());
  since_ns_ = machine_.NowNs();
}

TaskTracker::~TaskTracker() {
  machine_.events().Unsubscribe(*this);
  machine_.debug().ClearProbes();
  machine_.cpu().ClearStackWindow();
  machine_.bus().ClearWatches();
}

void TaskTracker::OnInterests(uint32_t all) {
  if (all & MachineEvents::kServiceCalls) ProbeServices();
}

void TaskTracker::ProbeServices() {
  if (!services_.empty()) return;
  static constexpr struct {
    const char* name;
    Arg arg;
  } kServices[] = {
      {"OSSemCreate", Arg::None},        {"OSSemDel", Arg::Event},
      {"OSSemPend", Arg::Event},         {"OSSemAccept", Arg::Event},
      {"OSSemPost", Arg::Event},         {"OSSemSet", Arg::Event},
      {"OSQCreate", Arg::None},          {"OSQDel", Arg::Event},
      {"OSQPend", Arg::Event},           {"OSQAccept", Arg::Event},
      {"OSQPost", Arg::Event},           {"OSQPostFront", Arg::Event},
      {"OSQPostOpt", Arg::Event},        {"OSQFlush", Arg::Event},
      {"OSFlagCreate", Arg::None},       {"OSFlagDel", Arg::FlagGroup},
      {"OSFlagPend", Arg::FlagGroup},    {"OSFlagAccept", Arg::FlagGroup},
      {"OSFlagPost", Arg::FlagGroup},    {"OSTimeDly", Arg::Ticks},
      {"OSTimeDlyHMSM", Arg::Hmsm},      {"OSTimeDlyResume", Arg::Prio},
      {"OSTaskCreate", Arg::CreatePrio}, {"OSTaskCreateExt", Arg::CreatePrio},
      {"OSTaskDel", Arg::Prio},          {"OSTaskSuspend", Arg::Prio},
      {"OSTaskResume", Arg::Prio},       {"OSTaskChangePrio", Arg::Prio},
      {"OS_EventTO", Arg::Event},
  };
  for (const auto& s : kServices) {
    if (const auto value = view_.image().FindSymbol(s.name)) {
      const uint32_t address = *value & ~1u;  // a Thumb function's symbol is odd
      const auto hit = view_.image().SymbolAt(address);
      services_.push_back({s.name, s.arg, address, hit && hit->offset == 0 ? address + hit->symbol->size : address});
      machine_.debug().AddProbe(address);
    }
  }
}

const TaskStats* TaskTracker::StatsOf(uint32_t tcb) const {
  const auto it = stats_.find(tcb);
  return it == stats_.end() ? nullptr : &it->second;
}

uint64_t TaskTracker::ElapsedNs() {
  const uint64_t now = machine_.NowNs();
  Account(now);
  if (current_tcb()) stats_[current_].last_ran_ns = now;
  return now;
}

void TaskTracker::PowerOn() {
  if (running_) SwitchTo(0);
  if (in_interrupt_) CloseInterrupt();
  running_ = false;
  stats_.clear();
  interrupt_ns_ = 0;
  since_ns_ = 0;
  view_.Forget();
  open_calls_.clear();
  ArmWindow();
}

std::string TaskTracker::TaskText(uint32_t tcb) {
  return StrPrintf("task %u \"%s\"", view_.ReadField(tcb, Field::Prio), view_.NameOf(tcb).c_str());
}

std::string TaskTracker::RunningTaskText() { return current_tcb() ? TaskText(current_) : std::string(); }

void TaskTracker::Account(uint64_t now) {
  const uint64_t delta = now - since_ns_;
  since_ns_ = now;
  if (in_interrupt_)
    interrupt_ns_ += delta;
  else if (running_ && current_)
    stats_[current_].run_ns += delta;
}

std::optional<TaskTracker::Bounds> TaskTracker::BoundsOf(uint32_t tcb) {
  const auto region = view_.StackOf(tcb);
  if (!region) return std::nullopt;
  Bounds b{region->bottom, region->bottom + region->size,
           StrPrintf("0x%08x-0x%08x", region->bottom, region->bottom + region->size)};
  if (region->from_symbol) b.what += " (" + region->symbol + ")";
  return b;
}

void TaskTracker::SwitchTo(uint32_t tcb) {
  const uint64_t now = machine_.NowNs();
  Account(now);
  if (in_interrupt_) CloseInterrupt();  // the routine ends in the switch
  if (current_) stats_[current_].last_ran_ns = now;
  machine_.events().Publish([&](MachineListener& l) { l.OnTaskSwitch(machine_.NowPs(), current_, tcb); });
  current_ = tcb;
  if (tcb) ++stats_[tcb].switches_in;
  bounds_ = tcb ? BoundsOf(tcb) : std::nullopt;
  inside_ = false;
  ArmWindow();
}

void TaskTracker::CloseInterrupt() {
  in_interrupt_ = false;
  machine_.events().Publish([&](MachineListener& l) { l.OnInterruptExit(machine_.NowPs()); });
}

// Outside the stack the monitor hears of every instruction until the SP comes back in; inside
// only of a new low (or of leaving it).
void TaskTracker::ArmWindow() {
  Cpu& cpu = machine_.cpu();
  if (!running_ || !bounds_) {
    cpu.SetStackWindow(0, ~0u);
  } else if (!inside_) {
    cpu.SetStackWindow(0, 0);
  } else {
    const uint32_t lowest = stats_[current_].lowest_sp;
    cpu.SetStackWindow(std::min(lowest, bounds_->end), bounds_->end);
  }
}

void TaskTracker::OnWatchedWrite(uint32_t address, uint32_t value, Width width) {
  const KernelLayout& l = view_.layout();
  if (address < kVectorsEnd) {
    if (!running_) return;
    const std::string where = CodeAddress(machine_.cpu().ExecutingPc());
    const std::string what = StrPrintf("write to the exception vectors: %s 0x%08x <- 0x%08x from pc %s in %s at %.9f s",
                                       width == Width::Word   ? "word"
                                       : width == Width::Half ? "halfword"
                                                              : "byte",
                                       address, value, where.c_str(), RunningTaskText().c_str(), machine_.NowSeconds());
    machine_.events().Publish([&](MachineListener& l) { l.OnVectorWrite(machine_.NowPs(), what); });
    return;
  }
  if (address == l.Address(Sym::Running)) {
    const bool running = (value & 0xFF) != 0;
    if (running == running_) return;
    if (!running) SwitchTo(0);
    running_ = running;
    if (running) SwitchTo(view_.ReadGlobal(Sym::TcbCur));
    return;
  }
  if (address == l.Address(Sym::TcbCur)) {
    if (running_ && value != current_) SwitchTo(value);
    return;
  }
  // OSTCBPrioTbl: a task published by its creation, with its first frame in place.
  if (value > kReservedTcb && width == Width::Word) {
    view_.LearnEntry(value);
    stats_[value] = {};
  }
}

void TaskTracker::OnException(SimTime, Exception e, uint32_t, const ArmState&) {
  if (e == Exception::Reset) {
    if (running_) SwitchTo(0);
    running_ = false;
    in_interrupt_ = false;
    ArmWindow();
    return;
  }
  if ((e != Exception::Irq && e != Exception::Fiq) || in_interrupt_) return;
  Account(machine_.NowNs());
  in_interrupt_ = true;
  uint32_t source = InterruptController::kSources;  // FIQ
  std::array<uint8_t, 4> b{};
  if (e == Exception::Irq) source = machine_.bus().DebugRead(InterruptController::kIntOffsetAddress, b) ? b[0] : 0;
  machine_.events().Publish([&](MachineListener& l) { l.OnInterruptEnter(machine_.NowPs(), source); });
}

void TaskTracker::OnExceptionReturn(SimTime) {
  if (!in_interrupt_) return;
  Account(machine_.NowNs());
  CloseInterrupt();
}

std::string TaskTracker::CodeAddress(uint32_t address) const {
  return options_.symbols ? options_.symbols->Describe(address) : StrPrintf("0x%08x", address);
}

std::string TaskTracker::ObjectName(const Service& s, const ArmState& st) {
  const uint32_t r0 = st.r[0];
  switch (s.arg) {
    case Arg::None: return {};
    case Arg::Ticks: return StrPrintf("%u ticks", r0 & 0xFFFF);
    case Arg::Hmsm: return StrPrintf("%u:%02u:%02u.%03u", r0 & 0xFF, st.r[1] & 0xFF, st.r[2] & 0xFF, st.r[3] & 0xFFFF);
    case Arg::CreatePrio: {
      const auto hit = view_.image().SymbolAt(r0);
      const std::string entry = hit ? symbols::FunctionName(hit->symbol->name) : "?";
      return StrPrintf("%s at priority %u", entry.c_str(), st.r[3] & 0xFF);
    }
    case Arg::Prio: return StrPrintf("priority %u", r0 & 0xFF);
    case Arg::Event:
    case Arg::FlagGroup: break;
  }
  return view_.ObjectText(r0, s.arg == Arg::FlagGroup);
}

// A service that calls another (OSTimeDlyHMSM calls OSTimeDly, OSQPostFront branches to
// OSQPostOpt) is one call: the inner one comes from inside a service, or, as a tail call,
// with the return address and stack pointer of a call that has not returned yet. A call
// returns where its return address is reached with its stack pointer (probed from then on).
void TaskTracker::OnProbe(SimTime, uint32_t pc) {
  const ArmState& st = machine_.cpu().state();
  const uint32_t sp = st.r[13];
  std::erase_if(open_calls_, [&](const OpenCall& c) { return c.ret == pc && c.sp == sp; });
  const auto s = std::find_if(services_.begin(), services_.end(), [pc](const Service& s) { return s.address == pc; });
  if (s == services_.end()) return;
  const uint32_t ret = st.r[14] & ~1u;
  const bool from_service = std::any_of(services_.begin(), services_.end(),
                                        [ret](const Service& o) { return ret > o.address && ret <= o.end; });
  const bool tail_call = std::any_of(open_calls_.begin(), open_calls_.end(),
                                     [&](const OpenCall& c) { return c.ret == ret && c.sp == sp; });
  if (from_service || tail_call) return;
  // Calls that never return (a deleted task's) fall out.
  if (open_calls_.size() == kOpenCalls) open_calls_.erase(open_calls_.begin());
  open_calls_.push_back({ret, sp});
  machine_.debug().AddProbe(ret);
  const std::string object = ObjectName(*s, st);
  machine_.events().Publish(MachineEvents::kServiceCalls,
                            [&](MachineListener& l) { l.OnServiceCall(machine_.NowPs(), s->name, object); });
}

void TaskTracker::OnStackWindowLeft(SimTime, uint32_t pc, bool bank_switched) {
  if (!running_ || !bounds_) return ArmWindow();
  const uint32_t sp = machine_.cpu().state().r[13];
  TaskStats& stats = stats_[current_];
  const bool in = sp >= bounds_->bottom && sp <= bounds_->end;
  if (bank_switched || !inside_) {
    inside_ = in;
    if (in) stats.lowest_sp = std::min(stats.lowest_sp, sp);
    return ArmWindow();
  }
  if (sp > bounds_->end) {  // moved off its stack upwards: not ours to judge
    inside_ = false;
    return ArmWindow();
  }
  const bool first_overflow = sp < bounds_->bottom && stats.lowest_sp >= bounds_->bottom;
  stats.lowest_sp = std::min(stats.lowest_sp, sp);
  ArmWindow();
  if (first_overflow && options_.stack_check) {
    machine_.cpu().StopWithFault(
        pc, sp,
        StrPrintf("stack overflow in %s: sp 0x%08x below its stack %s at pc %s", TaskText(current_).c_str(), sp,
                  bounds_->what.c_str(), CodeAddress(pc).c_str()));
  }
}

}  // namespace sim::rtos
