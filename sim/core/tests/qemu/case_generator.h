#pragma once
// Seeded generator of random but valid user-mode ARMv4T instruction sequences whose result
// qemu-arm computes as the architecture does. Kept out on purpose (tested against the
// architecture manual in the table tests instead): unaligned word accesses, coprocessor
// instructions, SWI, stores of the PC, register-shifted operands that read the PC, the
// flags of the multiplies, LDM/STM with the base in the list and write-back, and
// everything else the architecture leaves unpredictable (Rd = Rm in MUL, PC destinations).
//
// Register roles: R12 and R13 point into the data window and are never written except by
// write-back, which keeps them word-aligned; R11 is a small offset (a multiple of 16 up to 64) and is never written.
// Every other register (R0-R10, R14) takes results.
//
// Thumb cases (NextThumb) are blocks of Thumb and ARM code joined by BX: ADD Rx, PC, #1 and BX
// Rx into Thumb (Rx one of R0-R5), BX PC from a word-aligned halfword back to ARM. Their
// Thumb code reaches memory through R7 (a window pointer, written only by LDMIA/STMIA
// write-back), R6 (an offset like R11) and SP (moved by PUSH, POP and ADD SP in small steps);
// R0-R5, R8-R10 and R14 take results, and the ARM blocks leave R6 and R7 alone too. Kept out
// besides the ARM exclusions: SWI, undefined encodings, POP of the PC (no interworking on
// ARMv4T, so nothing to return to), the high-register forms with two low registers
// (unpredictable) and branches into the middle of a BL pair.
#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace sim::test {

constexpr uint32_t kSlotAddress = 0x30200000;
constexpr uint32_t kSlotWords = 64;
constexpr uint32_t kDoneAddress = kSlotAddress + kSlotWords * 4;
constexpr uint32_t kWindowAddress = 0x30300000;
constexpr uint32_t kWindowBytes = 4096;

struct DiffCase {
  std::array<uint32_t, 15> regs{};
  uint32_t flags = 0;                                // NZCV in bits 31-28
  std::vector<uint32_t> code;                        // the sequence, then a branch to kDoneAddress, from kSlotAddress
  std::vector<std::pair<uint32_t, uint32_t>> thumb;  // [begin, end) byte offsets of Thumb code
  std::array<uint8_t, kWindowBytes> window{};
};

class CaseGenerator {
 public:
  explicit CaseGenerator(uint64_t seed) : rng_(seed) {}
  DiffCase Next(int length);
  // `blocks` alternating Thumb and ARM blocks of about `length` instructions in all, the
  // first Thumb when `blocks` is 1.
  DiffCase NextThumb(int length, int blocks);
  // A number below n from the case stream.
  uint32_t Pick(uint32_t n) { return Below(n); }

 private:
  struct ThumbUnit;  // a Thumb instruction (two halfwords for BL) before its layout

  uint32_t Bits(int n) { return static_cast<uint32_t>(rng_()) & ((1u << n) - 1); }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  bool Chance(int percent) { return Below(100) < static_cast<uint32_t>(percent); }
  uint32_t Condition();
  uint32_t Dest();  // a register that may take a result
  uint32_t Any();   // any of R0-R14
  uint32_t Base() { return Chance(50) ? 12 : 13; }

  uint32_t DataProcessing();
  uint32_t Multiply();
  uint32_t SingleTransfer();
  uint32_t HalfwordTransfer();
  uint32_t BlockTransfer();
  uint32_t Swap();
  uint32_t StatusRegister();
  uint32_t Branch(uint32_t index, uint32_t length);
  uint32_t ArmInstruction(uint32_t index, uint32_t length);
  void StartRegisters(DiffCase& c);

  uint32_t LowDest() { return Below(6); }  // R0-R5
  uint32_t Low() { return Below(8); }
  ThumbUnit ThumbInstruction(uint32_t index, uint32_t length);
  // Appends the units as Thumb code at the end of `code` (halfwords, from kSlotAddress).
  void LayOutThumb(std::vector<ThumbUnit>& units, std::vector<uint16_t>& code);

  uint32_t reserved_ = 0;  // registers ARM code must not write (R6, R7 in Thumb cases)

  std::mt19937_64 rng_;
};

}  // namespace sim::test
