#include "core/arm_state.h"

namespace sim {

const char* ModeName(uint32_t mode_bits) {
  switch (static_cast<Mode>(mode_bits & psr::ModeMask)) {
    case Mode::User: return "usr";
    case Mode::Fiq: return "fiq";
    case Mode::Irq: return "irq";
    case Mode::Supervisor: return "svc";
    case Mode::Abort: return "abt";
    case Mode::Undefined: return "und";
    case Mode::System: return "sys";
  }
  return "???";
}

void ArmState::Reset() {
  r.fill(0);
  spsr.fill(0);
  for (auto& b : bank) b.fill(0);
  cpsr = static_cast<uint32_t>(Mode::Supervisor) | psr::I | psr::F;
}

void ArmState::SwitchMode(uint32_t mode_bits) {
  const int from = static_cast<int>(bank_of_current());
  const int to = static_cast<int>(*BankOf(mode_bits));
  cpsr = (cpsr & ~psr::ModeMask) | (mode_bits & psr::ModeMask);
  if (from == to) return;
  const bool fiq_involved = from == static_cast<int>(Bank::Fiq) || to == static_cast<int>(Bank::Fiq);
  if (fiq_involved) {
    // R8-R12 are banked only between FIQ and everything else.
    const int r_from = from == static_cast<int>(Bank::Fiq) ? from : static_cast<int>(Bank::User);
    const int r_to = to == static_cast<int>(Bank::Fiq) ? to : static_cast<int>(Bank::User);
    for (int i = 0; i < 5; ++i) {
      bank[r_from][i] = r[8 + i];
      r[8 + i] = bank[r_to][i];
    }
  }
  bank[from][5] = r[13];
  bank[from][6] = r[14];
  r[13] = bank[to][5];
  r[14] = bank[to][6];
}

namespace {
// Where register n of `want` lives when `current` is the running bank: the view (-1) or a
// row of `bank`.
int Home(Bank current, Bank want, int n) {
  if (n < 8 || n == 15) return -1;
  if (n <= 12) {
    const bool want_fiq = want == Bank::Fiq;
    const bool cur_fiq = current == Bank::Fiq;
    if (want_fiq == cur_fiq) return -1;
    return want_fiq ? static_cast<int>(Bank::Fiq) : static_cast<int>(Bank::User);
  }
  return want == current ? -1 : static_cast<int>(want);
}
}  // namespace

uint32_t ArmState::Get(Bank b, int n) const {
  const int home = Home(bank_of_current(), b, n);
  return home < 0 ? r[n] : bank[home][n - 8];
}

void ArmState::Set(Bank b, int n, uint32_t value) {
  const int home = Home(bank_of_current(), b, n);
  (home < 0 ? r[n] : bank[home][n - 8]) = value;
}

}  // namespace sim
