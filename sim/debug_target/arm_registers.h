#pragma once
// The board's registers as gdb numbers them: 0-15 R0-R15 of the current mode, 16 CPSR, 17
// the current mode's SPSR, then the banked registers of the other modes (BankedRegister).
#include "core/arm_state.h"
#include "gdb/target.h"

namespace sim::gdb {

namespace reg {
constexpr int kPc = 15;
constexpr int kCpsr = 16;
constexpr int kSpsr = 17;
constexpr int kCount = 38;
}  // namespace reg

// Registers 18-37: banked R8-R14 of FIQ mode, R13-R14 of the other exception modes, then
// the SPSR of each exception mode.
struct BankedRegister {
  const char* name;  // in the target description
  Bank bank;
  int index;  // 8-14 for a register, -1 for the SPSR
};
const BankedRegister& BankedRegisterOf(int n);  // reg::kSpsr < n < reg::kCount

// gdb's ARM core feature (R0-R15, CPSR) and a feature of the board's own for the SPSR and
// the banked registers.
const RegisterLayout& ArmRegisterLayout();

}  // namespace sim::gdb
