#pragma once
// S3C2410 memory controller: the 13 registers BWSCON..MRSRB7, kept as written.
//
// Not modelled: the settings change nothing; bus widths, access cycles and SDRAM timing are
// the bus's fixed wait states, and SDRAM works whatever is programmed.
#include <array>
#include <cstdint>
#include <optional>

#include "soc/register_device.h"

namespace sim {

class MemoryController final : public RegisterDevice {
 public:
  static constexpr uint32_t kBase = 0x48000000;
  static constexpr uint32_t kSize = 0x1000;  // bus window
  static constexpr uint32_t kRegisters = 13;
  enum Reg : uint32_t {
    BWSCON = 0x00,
    BANKCON0 = 0x04,  // BANKCON0-7 at 0x04-0x20
    REFRESH = 0x24,
    BANKSIZE = 0x28,
    MRSRB6 = 0x2C,
    MRSRB7 = 0x30,
  };

  explicit MemoryController(DeviceLog& log);
  void Reset();
  void Snap(SnapshotIo& io) {
    io.Section("memory controller");
    io(regs_);
  }

 private:
  std::optional<uint32_t> ReadReg(uint32_t offset, bool side_effects) override;
  bool WriteReg(uint32_t offset, uint32_t value) override;

  std::array<uint32_t, kRegisters> regs_{};
};

}  // namespace sim
