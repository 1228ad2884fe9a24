#pragma once
// The GDB server's view of a simulated board.
#include "gdb/target.h"

namespace sim {
class Machine;
}

namespace sim::gdb {

class MachineTarget : public Target {
 public:
  // `slice_ns`: simulated time run between looks for a debugger interrupt.
  explicit MachineTarget(Machine& machine, uint64_t slice_ns = 1'000'000) : machine_(machine), slice_ns_(slice_ns) {}

  uint32_t ReadRegister(int n) override;
  bool WriteRegister(int n, uint32_t value) override;
  bool ReadMemory(uint32_t address, std::span<uint8_t> out) override;
  bool WriteMemory(uint32_t address, std::span<const uint8_t> data) override;
  bool InsertBreakpoint(uint32_t address) override;
  bool RemoveBreakpoint(uint32_t address) override;
  Signal Step() override;
  std::optional<Signal> RunSlice() override;

 private:
  Signal FaultSignal() const;

  Machine& machine_;
  uint64_t slice_ns_;
};

}  // namespace sim::gdb
