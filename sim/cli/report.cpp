/*
 * Turns CPU state into text for fault messages. FaultReport builds the whole dump and calls the
 * smaller formatters for addresses and status words, while InTask yields a fragment that a caller
 * can put in the heading. Symbols and kernel may be null, and the text then shrinks to bare
 * addresses or to nothing.
 */
#include "cli/report.h"

#include "base/str_printf.h"
#include "cli/disassembler.h"
#include "rtos/kernel_awareness.h"
#include "symbols/symbolizer.h"

namespace sim::cli {

std::string DescribePsr(uint32_t psr) {
  // An SPSR that no exception has written yet (0 after reset) holds no mode: its flags and
  // masks mean nothing either.
  if (!BankOf(psr)) return "no mode";
  std::string s;
  // Upper case means the bit is set: 0x600000d3 gives "nZCv IF svc", and T is added after the
  // masks only in Thumb state.
  s += (psr & psr::N) ? 'N' : 'n';
  s += (psr & psr::Z) ? 'Z' : 'z';
  s += (psr & psr::C) ? 'C' : 'c';
  s += (psr & psr::V) ? 'V' : 'v';
  s += ' ';
  s += (psr & psr::I) ? 'I' : 'i';
  s += (psr & psr::F) ? 'F' : 'f';
  if (psr & psr::T) s += 'T';
  s += ' ';
  s += ModeName(psr & psr::ModeMask);
  return s;
}

std::string DescribeAddress(uint32_t address, const symbols::Symbolizer* symbols) {
  return symbols ? symbols->Describe(address) : StrPrintf("0x%08x", address);
}

std::string InTask(rtos::KernelAwareness* kernel) {
  if (!kernel) return {};
  const std::string task = kernel->tracker().RunningTaskText();
  // An empty task text is returned as it is, so that no dangling " in " reaches the heading.
  return task.empty() ? task : " in " + task;
}

std::string FaultReport(std::string_view heading, const Fault& fault, const ArmState& state, Disassembler& dis,
                        const symbols::Symbolizer* symbols, uint64_t cycle, double seconds) {
  // A string_view need not end in a null, so the precision bounds the read.
  std::string out = StrPrintf("%.*s: %s\n", static_cast<int>(heading.size()), heading.data(), fault.what.c_str());
  out += StrPrintf("  at %.9f s (cycle %llu)\n", seconds, static_cast<unsigned long long>(cycle));
  out += "  instruction " + DescribeAddress(fault.pc, symbols) + ": ";
  // A prefetch abort delivered no opcode, so there is nothing to disassemble.
  if (fault.kind == FaultKind::PrefetchAbort) {
    out += "(not fetchable)\n";
  } else {
    // Thumb state comes from the fault's own CPSR, not from state.cpsr, and picks four or eight
    // hex digits.
    const bool thumb = fault.cpsr & psr::T;
    out += StrPrintf(thumb ? "%04x  %s\n" : "%08x  %s\n", fault.instruction,
                     dis.Disassemble(fault.pc, fault.instruction, thumb).c_str());
  }
  static constexpr const char* kNames[16] = {"r0", "r1", "r2",  "r3",  "r4",  "r5", "r6", "r7",
                                             "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"};
  for (int i = 0; i < 16; ++i) {
    out += StrPrintf("  %-4s%08x", kNames[i], state.r[i]);
    if (i % 4 == 3) out += '\n';
  }
  out += StrPrintf("  cpsr %08x [%s]", state.cpsr, DescribePsr(state.cpsr).c_str());
  // User has no SPSR, and a mode without a bank would leave no index into state.spsr.
  if (const auto bank = BankOf(state.cpsr & psr::ModeMask); bank && *bank != Bank::User) {
    const uint32_t spsr = state.spsr[static_cast<size_t>(*bank)];
    out += StrPrintf("  spsr %08x [%s]", spsr, DescribePsr(spsr).c_str());
  }
  out += '\n';
  out += "  lr   " + DescribeAddress(state.r[14], symbols) + '\n';
  return out;
}

}  // namespace sim::cli
