// The Thumb decode table: one handler per value of bits 15-6 of the halfword, chosen once at
// start-up by the format the top bits select (ARM ARM A6.2, "Thumb instruction set encoding").
#include <cstdio>

#include "base/str_printf.h"
#include "core/isa.h"

namespace sim {

namespace {

Isa::Handler Classify(uint32_t key) {
  const uint32_t top = key >> 7;  // bits 15-13
  switch (top) {
    case 0:
    case 1: return Isa::DecodeThumbShiftAddSubtract(key);
    case 2:
      switch ((key >> 4) & 7) {  // bits 12-10
        case 0: return Isa::DecodeThumbAlu(key);
        case 1: return Isa::DecodeThumbHighRegister(key);
        default: return Isa::DecodeThumbLoadStore(key);  // PC-relative load, register offsets
      }
    case 3:
    case 4: return Isa::DecodeThumbLoadStore(key);
    case 5:
      if (!((key >> 6) & 1)) return Isa::DecodeThumbAddress(key);  // ADD Rd, PC/SP, #imm
      switch ((key >> 2) & 0xF) {                                  // bits 11-8
        case 0b0000: return Isa::DecodeThumbAddress(key);          // ADD SP, #imm
        case 0b0100:
        case 0b0101:
        case 0b1100:
        case 0b1101: return Isa::DecodeThumbBlockTransfer(key);
        default: return &Isa::ThumbUndefined;  // BKPT and later architectures' encodings
      }
    case 6:
      if (!((key >> 6) & 1)) return Isa::DecodeThumbBlockTransfer(key);  // LDMIA/STMIA
      return Isa::DecodeThumbBranch(key);                                // B<cond>, SWI
    default: return Isa::DecodeThumbBranch(key);                         // B, BL, BLX suffix
  }
}

Isa::ThumbTable BuildTable() {
  Isa::ThumbTable t{};
  for (uint32_t key = 0; key < t.size(); ++key) t[key] = Classify(key);
  return t;
}

}  // namespace

const Isa::ThumbTable Isa::kThumbTable = BuildTable();

void Isa::ThumbUndefined(Cpu& c, uint32_t insn) {
  Isa::RaiseUndefined(c, [insn] { return StrPrintf("undefined instruction 0x%04x (Thumb)", insn); });
}

}  // namespace sim
