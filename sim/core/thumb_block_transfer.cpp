// Thumb multiple transfers (ARM ARM A7.1): LDMIA/STMIA Rn!, PUSH (STMDB SP!) and POP (LDMIA
// SP!), with LR in a PUSH and the PC in a POP. The choices the architecture leaves open are
// the ARM forms' (block_transfer.cpp): the base in an STMIA list stores its original value
// when it is the lowest register, else the written-back one; in an LDMIA list the loaded
// value wins; an empty list is refused as a fault; an aborted transfer changes no register.
// On ARMv4T a POP of the PC stays in Thumb state (bit 0 ignored).
#include <array>
#include <bit>

#include "core/isa.h"

namespace sim {

namespace {

// `list` holds bits 0-7, 14 (LR) and 15 (PC); `down` is a PUSH.
template <bool L, bool Down>
void Multiple(Cpu& c, uint32_t insn, uint32_t rn, uint32_t list) {
  const uint32_t base = Isa::R(c, rn);
  if (!Isa::BlockTransferAllowed<L>(c, insn, list, base, true)) return;
  const uint32_t n = static_cast<uint32_t>(std::popcount(list));
  const uint32_t written_back = Down ? base - 4 * n : base + 4 * n;
  uint32_t address = (Down ? written_back : base) & ~3u;
  Isa::Cycles(c, timing::BlockExtra(n));
  if constexpr (L) {
    std::array<uint32_t, 16> loaded{};
    if (!Isa::ReadBlock(c, list, address, loaded)) return;
    Isa::R(c, rn) = written_back;
    for (uint32_t r = 0; r < 15; ++r)
      if (list & (1u << r)) Isa::R(c, r) = loaded[r];
    if (list & 0x8000) Isa::ThumbWritePc(c, loaded[15]);
  } else {
    bool first = true;
    for (uint32_t r = 0; r < 15; ++r) {
      if (!(list & (1u << r))) continue;
      const uint32_t value = r == rn && !first ? written_back : Isa::R(c, r);
      if (!Isa::Write<Width::Word>(c, address, value, "write of a word (STM)")) return;
      address += 4;
      first = false;
    }
    Isa::R(c, rn) = written_back;
  }
}

// LDMIA/STMIA Rn!, {list} (A7.1 "LDMIA", "STMIA").
template <bool L>
void LoadStoreMultiple(Cpu& c, uint32_t insn) {
  Multiple<L, false>(c, insn, (insn >> 8) & 7, insn & 0xFF);
}

// PUSH {list[, LR]} and POP {list[, PC]} (A7.1 "PUSH", "POP").
template <bool Pop, bool Extra>
void PushPop(Cpu& c, uint32_t insn) {
  constexpr uint32_t kExtra = Extra ? (Pop ? 0x8000u : 0x4000u) : 0u;
  Multiple<Pop, !Pop>(c, insn, 13, (insn & 0xFF) | kExtra);
}

}  // namespace

Isa::Handler Isa::DecodeThumbBlockTransfer(uint32_t key) {
  const bool l = (key >> 5) & 1;  // bit 11
  if ((key >> 7) == 6) return l ? &LoadStoreMultiple<true> : &LoadStoreMultiple<false>;
  const bool extra = (key >> 2) & 1;  // bit 8: LR or PC
  if (l) return extra ? &PushPop<true, true> : &PushPop<true, false>;
  return extra ? &PushPop<false, true> : &PushPop<false, false>;
}

}  // namespace sim
