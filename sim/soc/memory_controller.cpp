#include "soc/memory_controller.h"

namespace sim {

MemoryController::MemoryController(DeviceLog& log) : RegisterDevice("memory controller", log) { Reset(); }

void MemoryController::Reset() {
  regs_.fill(0);
  for (uint32_t bank = 0; bank < 6; ++bank) regs_[BANKCON0 / 4 + bank] = 0x0700;
  regs_[BANKCON0 / 4 + 6] = 0x18008;
  regs_[BANKCON0 / 4 + 7] = 0x18008;
  regs_[REFRESH / 4] = 0xAC0000;
}

std::optional<uint32_t> MemoryController::ReadReg(uint32_t offset, bool) {
  if (offset >= 4 * kRegisters) return std::nullopt;
  return regs_[offset / 4];
}

bool MemoryController::WriteReg(uint32_t offset, uint32_t value) {
  if (offset >= 4 * kRegisters) return false;
  regs_[offset / 4] = value;
  return true;
}

}  // namespace sim
