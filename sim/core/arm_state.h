#pragma once
// Architectural register state of an ARMv4T core in ARM state, apart from the executor.
//
// `r` is the view of the current mode. The banked copies of the modes not running live in
// `bank`: bank[b][0..4] hold R8-R12 (only the User and FIQ rows are used for those: every
// mode but FIQ shares the User R8-R12), bank[b][5..6] hold R13-R14. SwitchMode moves the
// registers between the view and the banks, so the view is always the current mode's.
#include <array>
#include <cstdint>
#include <optional>

#include "base/snapshot.h"

namespace sim {

enum class Mode : uint8_t {
  User = 0x10,
  Fiq = 0x11,
  Irq = 0x12,
  Supervisor = 0x13,
  Abort = 0x17,
  Undefined = 0x1B,
  System = 0x1F,
};

// CPSR/SPSR bits.
namespace psr {
constexpr uint32_t N = 1u << 31;
constexpr uint32_t Z = 1u << 30;
constexpr uint32_t C = 1u << 29;
constexpr uint32_t V = 1u << 28;
constexpr uint32_t I = 1u << 7;
constexpr uint32_t F = 1u << 6;
constexpr uint32_t T = 1u << 5;
constexpr uint32_t ModeMask = 0x1F;
}  // namespace psr

// Register banks; User and System share one.
enum class Bank : uint8_t { User, Fiq, Irq, Supervisor, Abort, Undefined };
constexpr int kBankCount = 6;

// Bank of each value of the mode bits; -1 where the architecture defines no mode.
inline constexpr std::array<int8_t, 32> kBankOfMode = [] {
  std::array<int8_t, 32> t{};
  t.fill(-1);
  t[0x10] = t[0x1F] = static_cast<int8_t>(Bank::User);
  t[0x11] = static_cast<int8_t>(Bank::Fiq);
  t[0x12] = static_cast<int8_t>(Bank::Irq);
  t[0x13] = static_cast<int8_t>(Bank::Supervisor);
  t[0x17] = static_cast<int8_t>(Bank::Abort);
  t[0x1B] = static_cast<int8_t>(Bank::Undefined);
  return t;
}();

// The bank of a mode, or nothing for a mode number the architecture does not define.
inline std::optional<Bank> BankOf(uint32_t mode_bits) {
  const int8_t b = kBankOfMode[mode_bits & psr::ModeMask];
  if (b < 0) return std::nullopt;
  return static_cast<Bank>(b);
}
// "usr", "fiq", "irq", "svc", "abt", "und", "sys", or "???".
const char* ModeName(uint32_t mode_bits);

struct ArmState {
  std::array<uint32_t, 16> r{};  // current mode's R0-R15; R15 is the next instruction's address
  uint32_t cpsr = 0;
  std::array<uint32_t, kBankCount> spsr{};                 // spsr[User] is unused (User/System have none)
  std::array<std::array<uint32_t, 7>, kBankCount> bank{};  // R8-R14 of the modes not running

  // Reset state: Supervisor mode, IRQ and FIQ disabled, ARM state, PC at 0. Other registers
  // are unpredictable after reset on the real core; here they are zero so runs repeat.
  void Reset();
  void Snap(SnapshotIo& io) { io.Fields(r, cpsr, spsr, bank); }

  Mode mode() const { return static_cast<Mode>(cpsr & psr::ModeMask); }
  Bank bank_of_current() const { return static_cast<Bank>(kBankOfMode[cpsr & psr::ModeMask]); }

  // Changes the mode bits of CPSR and swaps the banked registers. `mode_bits` must be a
  // defined mode (see BankOf); the caller checks.
  void SwitchMode(uint32_t mode_bits);

  // The SPSR of the current mode, or null in User and System mode.
  uint32_t* CurrentSpsr() {
    const Bank b = bank_of_current();
    return b == Bank::User ? nullptr : &spsr[static_cast<int>(b)];
  }

  // Register `n` (0-15) as seen from `bank`, whatever mode runs; for debuggers, dumps and
  // the user-bank forms of LDM/STM.
  uint32_t Get(Bank bank, int n) const;
  void Set(Bank bank, int n, uint32_t value);
};

}  // namespace sim
