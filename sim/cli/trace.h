#pragma once
// Execution trace to a file: one line per instruction (disassembled), exception entry, jump
// to the reset vector and peripheral register access, each stamped with the cycle and the
// simulated time: a listener on the machine's event stream, for every instruction and
// peripheral access too.
#include <cstdio>
#include <string>

#include "board/machine_events.h"

namespace sim {
class Machine;
}

namespace sim::cli {

class Disassembler;

class Trace final : public MachineListener {
 public:
  // Throws std::runtime_error when the file cannot be created.
  Trace(const std::string& path, Machine& machine, Disassembler& dis);
  ~Trace() override;
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  // Subscribes to the machine's events; Detach undoes it.
  void Attach();
  void Detach();
  // Throws std::runtime_error once a write has failed (a full disk), so that a run can end
  // at once instead of tracing on into the void.
  void Check() const;
  // Flushes and reports a write error as Check does.
  void Finish();

  void OnInstruction(SimTime t, uint32_t pc, uint32_t instruction, const ArmState& state) override;
  void OnException(SimTime t, Exception e, uint32_t from, const ArmState& state) override;
  void OnPeripheralAccess(SimTime t, uint32_t address, uint32_t value, Width width, bool write) override;
  void OnResetVectorJump(SimTime t, const ResetVectorJump& jump) override;

 private:
  void Stamp(SimTime t);

  std::string path_;
  Machine& machine_;
  Disassembler& dis_;
  std::FILE* file_;
  bool attached_ = false;
};

}  // namespace sim::cli
