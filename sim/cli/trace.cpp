#include "cli/trace.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "board/machine.h"
#include "cli/disassembler.h"
#include "cli/report.h"
#include "core/cpu.h"

namespace sim::cli {

Trace::Trace(const std::string& path, Machine& machine, Disassembler& dis)
    : path_(path), machine_(machine), dis_(dis), file_(std::fopen(path.c_str(), "w")) {
  if (!file_) throw std::runtime_error(path + ": cannot create trace file: " + std::strerror(errno));
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
  std::fputs("#        cycle         time (s)  event\n", file_);
}

Trace::~Trace() {
  Detach();
  std::fclose(file_);
}

void Trace::Attach() {
  machine_.events().Subscribe(*this, MachineEvents::kInstructions | MachineEvents::kPeripheralAccesses);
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

void Trace::OnInstruction(SimTime t, uint32_t pc, uint32_t instruction, const ArmState& state) {
  Stamp(t);
  const bool thumb = state.cpsr & psr::T;
  std::fprintf(file_, thumb ? "%08x      %04x  %s\n" : "%08x  %08x  %s\n", pc, instruction,
               dis_.Cached(pc, instruction, thumb).c_str());
}

void Trace::OnException(SimTime t, Exception e, uint32_t from, const ArmState& state) {
  // An interrupt comes between instructions: `from` is the next one; otherwise the culprit.
  const bool interrupt = e == Exception::Irq || e == Exception::Fiq;
  const auto bank = BankOf(state.cpsr & psr::ModeMask);
  const uint32_t spsr = bank ? state.spsr[static_cast<size_t>(*bank)] : 0;
  Stamp(t);
  std::fprintf(file_, "exception %s %s 0x%08x: cpsr %08x [%s], spsr %08x, lr %08x, vector 0x%08x\n", ExceptionName(e),
               interrupt ? "before" : "at", from, state.cpsr, DescribePsr(state.cpsr).c_str(), spsr, state.r[14],
               state.r[15]);
}

void Trace::OnResetVectorJump(SimTime t, const ResetVectorJump& jump) {
  if (jump.from == 0) return;  // a spin at the reset vector: its instructions are traced anyway
  Stamp(t);
  std::fprintf(file_, "jump to the reset vector from 0x%08x, lr %08x\n", jump.from, jump.lr);
}

void Trace::OnPeripheralAccess(SimTime t, uint32_t address, uint32_t value, Width width, bool write) {
  static constexpr const char* kWidth[] = {"", "byte", "half", "", "word"};
  const char* region = machine_.bus().RegionName(address);
  Stamp(t);
  std::fprintf(file_, "%-5s %s 0x%08x %s 0x%08x  (%s)\n", write ? "write" : "read", kWidth[static_cast<int>(width)],
               address, write ? "<-" : "->", value, region ? region : "?");
}

}  // namespace sim::cli
