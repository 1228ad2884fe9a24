// LDM/STM in the four addressing modes, with write-back and the ^ forms (ARM ARM: LDM (1)-(3)
// and STM (1)-(2) in A4.1; addressing mode 4, A5.4).
//
// Choices where the architecture leaves the result open, following the ARM9TDMI: STM with
// the base in the list stores the original base if it is the lowest register, else the
// written-back one; LDM with the base in the list and write-back keeps the loaded value; the
// PC is stored as the instruction + 12; an empty list (unpredictable) stops the core with a
// fault. An aborted LDM changes no register. The low address bits are ignored unless alignment checks are on.
#include <array>
#include <bit>
#include <cstdio>
#include <utility>

#include "core/isa.h"

namespace sim {

namespace {

template <bool P, bool U, bool S, bool W, bool L>
void BlockTransfer(Cpu& c, uint32_t insn) {
  const uint32_t rn = (insn >> 16) & 0xF;
  const uint32_t list = insn & 0xFFFF;
  const uint32_t base = Isa::R(c, rn);
  if (!Isa::BlockTransferAllowed<L>(c, insn, list, base, false)) return;
  const uint32_t n = static_cast<uint32_t>(std::popcount(list));
  const uint32_t written_back = U ? base + 4 * n : base - 4 * n;
  uint32_t address = (U ? (P ? base + 4 : base) : (P ? base - 4 * n : base - 4 * n + 4)) & ~3u;
  Isa::Cycles(c, timing::BlockExtra(n));

  ArmState& st = Isa::S(c);
  // The user bank: STM^ always, LDM^ when the PC is not loaded.
  const bool user_bank = S && (!L || !(list & 0x8000));
  const Bank bank = user_bank ? Bank::User : st.bank_of_current();

  if constexpr (L) {
    std::array<uint32_t, 16> loaded{};
    if (!Isa::ReadBlock(c, list, address, loaded)) return;
    if constexpr (S) {
      // Exception return: a bad SPSR faults before any register changes.
      if ((list & 0x8000) && !Isa::SpsrRestorable(c)) {
        Isa::RefuseSpsr(c);
        return;
      }
    }
    if (W && rn != 15) Isa::R(c, rn) = written_back;
    for (uint32_t r = 0; r < 15; ++r)
      if (list & (1u << r)) st.Set(bank, static_cast<int>(r), loaded[r]);
    if (list & 0x8000) {
      if constexpr (S)
        Isa::ReturnFromException(c, loaded[15]);
      else
        Isa::WritePc(c, loaded[15]);
    }
  } else {
    bool first = true;
    for (uint32_t r = 0; r < 16; ++r) {
      if (!(list & (1u << r))) continue;
      uint32_t value = r == 15 ? st.r[15] + 4 : st.Get(bank, static_cast<int>(r));
      if (r == rn && W && !first) value = written_back;
      if (!Isa::Write<Width::Word>(c, address, value, "write of a word (STM)")) return;
      address += 4;
      first = false;
    }
    if (W && rn != 15) Isa::R(c, rn) = written_back;
  }
}

template <uint32_t Index>
constexpr Isa::Handler Entry() {
  return &BlockTransfer<(Index >> 4) & 1, (Index >> 3) & 1, (Index >> 2) & 1, (Index >> 1) & 1, Index & 1>;
}

template <size_t... I>
constexpr std::array<Isa::Handler, sizeof...(I)> MakeTable(std::index_sequence<I...>) {
  return {Entry<I>()...};
}

constexpr auto kTable = MakeTable(std::make_index_sequence<32>{});

}  // namespace

Isa::Handler Isa::DecodeBlockTransfer(uint32_t key) { return kTable[(key >> 4) & 0x1F]; }

void Isa::EmptyBlockList(Cpu& c, uint32_t insn, bool thumb) {
  char what[96];
  std::snprintf(what, sizeof what,
                thumb ? "unsupported instruction 0x%04x (Thumb LDM/STM with an empty register list)"
                      : "unsupported instruction 0x%08x (LDM/STM with an empty register list)",
                insn);
  Fault(c, FaultKind::UnsupportedInstruction, what);
}

}  // namespace sim
