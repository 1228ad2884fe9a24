#pragma once
// Seeded generator of random but valid user-mode ARMv4T instruction sequences whose result
// qemu-arm computes as the architecture does. Kept out on purpose (tested against the
// architecture manual in the table tests instead): unaligned word accesses, coprocessor
// instructions, SWI, stores of the PC, register-shifted operands that read the PC, the
// flags of the multiplies, LDM/STM with the base in the list and write-back, and
// everything else the architecture leaves unpredictable (Rd = Rm in MUL, PC destinations).
//
// Register roles: R12 and R13 point into the data window and are never written except by
// write-back, which keeps them word-aligned; R11 is a small offset (a multiple of 16 up to 64) and is never written. Every
// other register (R0-R10, R14) takes results.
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
  uint32_t flags = 0;  // NZCV in bits 31-28
  std::vector<uint32_t> code;  // the sequence, then a branch to kDoneAddress
  std::array<uint8_t, kWindowBytes> window{};
};

class CaseGenerator {
 public:
  explicit CaseGenerator(uint64_t seed) : rng_(seed) {}
  DiffCase Next(int length);

 private:
  uint32_t Bits(int n) { return static_cast<uint32_t>(rng_()) & ((1u << n) - 1); }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  bool Chance(int percent) { return Below(100) < static_cast<uint32_t>(percent); }
  uint32_t Condition();
  uint32_t Dest();      // a register that may take a result
  uint32_t Any();       // any of R0-R14
  uint32_t Base() { return Chance(50) ? 12 : 13; }

  uint32_t DataProcessing();
  uint32_t Multiply();
  uint32_t SingleTransfer();
  uint32_t HalfwordTransfer();
  uint32_t BlockTransfer();
  uint32_t Swap();
  uint32_t StatusRegister();
  uint32_t Branch(uint32_t index, uint32_t length);

  std::mt19937_64 rng_;
};

}  // namespace sim::test
