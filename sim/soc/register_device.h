#pragma once
// Common shape of the peripheral models: 32-bit registers at word offsets, one switch per
// device serving reads, side-effect-free peeks and writes. Offsets the model lacks are
// logged once, read as 0 and ignore writes.
//
// Byte and halfword accesses: a read returns the addressed lane of the register; a write
// reaches the register zero-extended in its lane (the firmware writes only the byte-wide
// UTXH that way; for write-1-to-clear registers the other lanes then clear nothing).
#include <cstdint>
#include <optional>
#include <string>

#include "base/snapshot.h"
#include "core/mmio.h"
#include "soc/device_log.h"

namespace sim {

class RegisterDevice : public MmioDevice {
 public:
  RegisterDevice(std::string name, DeviceLog& log) : name_(std::move(name)), log_(log) {}

  uint32_t Read(uint32_t offset, Width width) final;
  void Write(uint32_t offset, uint32_t value, Width width) final;
  uint32_t Peek(uint32_t offset) final;

  const std::string& name() const { return name_; }

 protected:
  // `side_effects` is false for peeks: no read-to-clear, no FIFO pop.
  virtual std::optional<uint32_t> ReadReg(uint32_t offset, bool side_effects) = 0;
  // Returns false for an offset the model lacks.
  virtual bool WriteReg(uint32_t offset, uint32_t value) = 0;

  DeviceLog& log() { return log_; }

 private:
  std::string name_;
  DeviceLog& log_;
};

}  // namespace sim
