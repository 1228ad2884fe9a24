#include "cli/trace.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/str_printf.h"
#include "board/machine.h"
#include "cli/disassembler.h"
#include "cli/report.h"
#include "core/cpu.h"
#include "loader/image.h"
#include "rtos/kernel_awareness.h"
#include "soc/interrupt_controller.h"
#include "symbols/symbolizer.h"

namespace sim::cli {
namespace {

// The CP15 registers MCR writes, by CRn: their name and whom they concern.
struct Cp15Register {
  uint32_t crn;
  const char* name;
  bool mmu, cache;
};
constexpr Cp15Register kCp15Registers[] = {
    {1, "control", true, true},        {2, "translation table base", true, false}, {3, "domain access", true, false},
    {5, "fault status", true, false},  {6, "fault address", true, false},          {7, "cache operation", false, true},
    {8, "TLB operation", true, false}, {9, "cache lockdown", false, true},         {10, "TLB lockdown", true, false},
    {13, "process id", true, false},
};

}  // namespace

// The symbol as the ELF file spells it, else a C++ function by its plain name ("Task1" for
// "_Z5Task1Pv").
AddressRange ResolveTraceRange(const TraceRange& range, const Image& image) {
  if (range.symbol.empty()) return {range.start, range.end};
  const auto& symbols = image.symbols();
  auto s = std::find_if(symbols.begin(), symbols.end(), [&](const Symbol& s) { return s.name == range.symbol; });
  if (s == symbols.end())
    s = std::find_if(symbols.begin(), symbols.end(),
                     [&](const Symbol& s) { return s.size && symbols::FunctionName(s.name) == range.symbol; });
  if (s == symbols.end())
    throw std::runtime_error("--trace-range: no symbol '" + range.symbol + "' in " + image.origin());
  if (s->size == 0) throw std::runtime_error("--trace-range: symbol '" + range.symbol + "' has no size");
  return {s->address(), uint64_t{s->address()} + s->size};
}

Trace::Trace(const std::string& path, Machine& machine, Disassembler& dis, uint32_t categories, AddressRange range,
             rtos::KernelAwareness* kernel)
    : path_(path),
      machine_(machine),
      dis_(dis),
      categories_(categories),
      range_(range),
      kernel_(kernel),
      file_(std::fopen(path.c_str(), "w")) {
  if (!file_) throw std::runtime_error(path + ": cannot create trace file: " + std::strerror(errno));
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
  std::fputs("#        cycle         time (s)  event\n", file_);
}

Trace::~Trace() {
  Detach();
  std::fclose(file_);
}

void Trace::Attach() {
  uint32_t interests = 0;
  if (Wants(TraceCategory::Instructions)) interests |= MachineEvents::kInstructions;
  if (Wants(TraceCategory::Mmio)) interests |= MachineEvents::kPeripheralAccesses;
  if (Wants(TraceCategory::Calls) && kernel_) interests |= MachineEvents::kServiceCalls;
  machine_.events().Subscribe(*this, interests);
  attached_ = true;
}

void Trace::Detach() {
  if (!attached_) return;
  machine_.events().Unsubscribe(*this);
  attached_ = false;
}

void Trace::Check() const {
  if (std::ferror(file_)) throw std::runtime_error(path_ + ": cannot write trace file: " + std::strerror(errno));
}

void Trace::Finish() {
  std::fflush(file_);
  Check();
}

void Trace::Stamp(SimTime t) {
  std::fprintf(file_, "%14llu %16.9f  ", static_cast<unsigned long long>(machine_.Cycles()), SecondsOf(t));
}

std::string Trace::Task(uint32_t tcb) const {
  if (!tcb) return "none";
  const rtos::KernelView& view = kernel_->view();
  return StrPrintf("%u \"%s\"", view.ReadField(tcb, rtos::Field::Prio), view.NameOf(tcb).c_str());
}

void Trace::OnInstruction(SimTime t, uint32_t pc, uint32_t instruction, const ArmState& state) {
  if (!range_.Contains(pc)) return;
  Stamp(t);
  const bool thumb = state.cpsr & psr::T;
  std::fprintf(file_, thumb ? "%08x      %04x  %s\n" : "%08x  %08x  %s\n", pc, instruction,
               dis_.Cached(pc, instruction, thumb).c_str());
}

void Trace::OnException(SimTime t, Exception e, uint32_t from, const ArmState& state) {
  if (!Wants(TraceCategory::Exceptions) || !range_.Contains(from)) return;
  // An interrupt comes between instructions: `from` is the next one; otherwise the culprit.
  const bool interrupt = e == Exception::Irq || e == Exception::Fiq;
  const auto bank = BankOf(state.cpsr & psr::ModeMask);
  const uint32_t spsr = bank ? state.spsr[static_cast<size_t>(*bank)] : 0;
  Stamp(t);
  std::fprintf(file_, "exception %s %s 0x%08x: cpsr %08x [%s], spsr %08x, lr %08x, vector 0x%08x\n", ExceptionName(e),
               interrupt ? "before" : "at", from, state.cpsr, DescribePsr(state.cpsr).c_str(), spsr, state.r[14],
               state.r[15]);
}

void Trace::OnFaultNote(SimTime t, const FaultNote& note) {
  if (!Wants(TraceCategory::Exceptions) || !range_.Contains(note.pc)) return;
  Stamp(t);
  std::fprintf(file_, "fault at 0x%08x: %s\n", note.pc, note.what().c_str());
}

void Trace::OnResetVectorJump(SimTime t, const ResetVectorJump& jump) {
  // A spin at the reset vector is its instructions, traced with them.
  if (jump.from == 0 || !Wants(TraceCategory::Exceptions) || !range_.Contains(jump.from)) return;
  Stamp(t);
  std::fprintf(file_, "jump to the reset vector from 0x%08x, lr %08x\n", jump.from, jump.lr);
}

void Trace::OnPeripheralAccess(SimTime t, uint32_t address, uint32_t value, Width width, bool write) {
  if (!range_.Contains(address)) return;
  static constexpr const char* kWidth[] = {"", "byte", "half", "", "word"};
  const char* region = machine_.bus().RegionName(address);
  Stamp(t);
  std::fprintf(file_, "%-5s %s 0x%08x %s 0x%08x  (%s)\n", write ? "write" : "read", kWidth[static_cast<int>(width)],
               address, write ? "<-" : "->", value, region ? region : "?");
}

void Trace::OnIrqLine(SimTime t, bool asserted) {
  if (!Wants(TraceCategory::Interrupts)) return;
  Stamp(t);
  std::fprintf(file_, "IRQ line %s\n", asserted ? "asserted" : "released");
}

void Trace::OnInterruptEnter(SimTime t, uint32_t source) {
  if (!Wants(TraceCategory::Interrupts)) return;
  Stamp(t);
  std::fprintf(file_, "interrupt routine %s starts\n", InterruptController::SourceName(source));
}

void Trace::OnInterruptExit(SimTime t) {
  if (!Wants(TraceCategory::Interrupts)) return;
  Stamp(t);
  std::fputs("interrupt routine ends\n", file_);
}

void Trace::OnCp15Write(SimTime t, uint32_t pc, const Cp15Write& w) {
  if (!range_.Contains(pc)) return;
  const Cp15Register* reg = nullptr;
  for (const Cp15Register& r : kCp15Registers)
    if (r.crn == w.crn) reg = &r;
  if (!reg || !((reg->mmu && Wants(TraceCategory::Mmu)) || (reg->cache && Wants(TraceCategory::Cache)))) return;
  Stamp(t);
  const bool wait = w.crn == 7 && w.crm == 0 && w.op2 == 4;  // c7 also holds the wait for an interrupt
  std::fprintf(file_, "cp15 c%u, c%u, %u <- 0x%08x at 0x%08x (%s", w.crn, w.crm, w.op2, w.value, pc,
               wait ? "wait for interrupt" : reg->name);
  if (w.crn == 1)
    std::fprintf(file_, ": MMU %s, D-cache %s, I-cache %s", w.value & 1 ? "on" : "off", w.value & 4 ? "on" : "off",
                 w.value & 0x1000 ? "on" : "off");
  std::fputs(")\n", file_);
}

void Trace::OnTaskSwitch(SimTime t, uint32_t from_tcb, uint32_t to_tcb) {
  if (!Wants(TraceCategory::Tasks) || !kernel_) return;
  Stamp(t);
  std::fprintf(file_, "task switch from %s to %s\n", Task(from_tcb).c_str(), Task(to_tcb).c_str());
}

void Trace::OnServiceCall(SimTime t, const char* service, const std::string& object) {
  if (!Wants(TraceCategory::Calls)) return;
  Stamp(t);
  std::fprintf(file_, "call %s%s%s\n", service, object.empty() ? "" : " ", object.c_str());
}

}  // namespace sim::cli
