#pragma once
#include <cstdint>

namespace sim {

enum class Width : uint8_t { Byte = 1, Half = 2, Word = 4 };

// A peripheral register window on the bus. Offsets are relative to the window's base.
// Read and Write may have side effects (write-1-to-clear, FIFO pops); Peek must not and
// serves debuggers and traces.
class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  virtual uint32_t Read(uint32_t offset, Width width) = 0;
  virtual void Write(uint32_t offset, uint32_t value, Width width) = 0;
  virtual uint32_t Peek(uint32_t offset) { return Read(offset, Width::Word); }
};

}  // namespace sim
