// The decode table: one handler per value of bits 27-20 and 7-4, chosen once at start-up
// by the instruction class the bits select (ARM ARM A3.1, "instruction set encoding").
#include <cstdio>

#include "base/str_printf.h"
#include "core/isa.h"

namespace sim {

namespace {

Isa::Handler Classify(uint32_t key) {
  const uint32_t hi = key >> 4;   // bits 27-20
  const uint32_t lo = key & 0xF;  // bits 7-4
  switch (hi >> 5) {
    case 0:
      if (lo == 0b1001) {
        if ((hi & 0b11100) == 0) return Isa::DecodeMultiply(key);        // 0000 00AS: MUL/MLA
        if ((hi & 0b11000) == 0b01000) return Isa::DecodeMultiply(key);  // 0000 1UAS: long
        if ((hi & 0b11011) == 0b10000) return Isa::DecodeSwap(key);      // 0001 0B00: SWP
        return &Isa::Undefined;
      }
      if ((lo & 0b1001) == 0b1001) return Isa::DecodeHalfwordTransfer(key);
      if ((hi & 0b11001) == 0b10000) return Isa::DecodeMisc(key);  // TST..CMN without S
      return Isa::DecodeDataProcessing(key);
    case 1:
      if ((hi & 0b11011) == 0b10010) return Isa::DecodeMsrImmediate(key);
      if ((hi & 0b11001) == 0b10000) return &Isa::Undefined;
      return Isa::DecodeDataProcessing(key);
    case 2: return Isa::DecodeSingleTransfer(key);
    case 3: return (lo & 1) ? &Isa::Undefined : Isa::DecodeSingleTransfer(key);
    case 4: return Isa::DecodeBlockTransfer(key);
    case 5: return Isa::DecodeBranch(key);
    default: return Isa::DecodeCoprocessor(key);
  }
}

Isa::Table BuildTable() {
  Isa::Table t{};
  for (uint32_t key = 0; key < t.size(); ++key) t[key] = Classify(key);
  return t;
}

}  // namespace

const Isa::Table Isa::kDecodeTable = BuildTable();

// ARM ARM A3.1: the architecturally undefined space and the encodings ARMv4T leaves unallocated.
void Isa::Undefined(Cpu& c, uint32_t insn) {
  Isa::RaiseUndefined(c, [insn] { return StrPrintf("undefined instruction 0x%08x", insn); });
}

}  // namespace sim
