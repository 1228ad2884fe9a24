#pragma once
// A register block of the chip that no model covers (LCD, DMA, RTC, ...): its window is on
// the bus so that firmware touching it gets the usual treatment of a missing register,
// logged once per register, reads as 0, writes ignored, rather than an abort.
#include <cstdint>
#include <optional>

#include "soc/register_device.h"

namespace sim {

class UnmodelledBlock final : public RegisterDevice {
 public:
  using RegisterDevice::RegisterDevice;

 private:
  std::optional<uint32_t> ReadReg(uint32_t, bool) override { return std::nullopt; }
  bool WriteReg(uint32_t, uint32_t) override { return false; }
};

}  // namespace sim
