#pragma once
// Execution trace to a file: one line per event of the categories asked for (instructions,
// disassembled; exception entries and faults; the IRQ line and interrupt routines; peripheral
// register accesses; CP15 writes for the MMU and the caches; task switches; service calls),
// each stamped with the cycle and the simulated time, optionally only those with an address
// in a range: a listener on the machine's event stream that asks for the costly events
// (instructions, peripheral accesses, service calls) only when their category is traced.
#include <cstdint>
#include <cstdio>
#include <string>

#include "board/machine_events.h"
#include "cli/options.h"

namespace sim {
class Image;
class Machine;
}  // namespace sim
namespace sim::rtos {
class KernelAwareness;
}

namespace sim::cli {

class Disassembler;

// The addresses [start, end) events are kept from.
struct AddressRange {
  uint32_t start = 0;
  uint64_t end = uint64_t{1} << 32;
  bool Contains(uint32_t address) const { return address >= start && address < end; }
};

// --trace-range's addresses, a symbol's from `image`; throws std::runtime_error for a
// symbol the image lacks or one without a size.
AddressRange ResolveTraceRange(const TraceRange& range, const Image& image);

class Trace final : public MachineListener {
 public:
  // `categories`: TraceBit()s; `kernel` may be null (no task switches, routines or calls).
  // Throws std::runtime_error when the file cannot be created.
  Trace(const std::string& path, Machine& machine, Disassembler& dis, uint32_t categories, AddressRange range,
        rtos::KernelAwareness* kernel);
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
  void OnFaultNote(SimTime t, const FaultNote& note) override;
  void OnPeripheralAccess(SimTime t, uint32_t address, uint32_t value, Width width, bool write) override;
  void OnResetVectorJump(SimTime t, const ResetVectorJump& jump) override;
  void OnIrqLine(SimTime t, bool asserted) override;
  void OnInterruptEnter(SimTime t, uint32_t source) override;
  void OnInterruptExit(SimTime t) override;
  void OnCp15Write(SimTime t, uint32_t pc, const Cp15Write& write) override;
  void OnTaskSwitch(SimTime t, uint32_t from_tcb, uint32_t to_tcb) override;
  void OnServiceCall(SimTime t, const char* service, const std::string& object) override;

 private:
  bool Wants(TraceCategory c) const { return categories_ & TraceBit(c); }
  void Stamp(SimTime t);
  // "2 "Task1"", or "none".
  std::string Task(uint32_t tcb) const;

  std::string path_;
  Machine& machine_;
  Disassembler& dis_;
  uint32_t categories_;
  AddressRange range_;
  rtos::KernelAwareness* kernel_;
  std::FILE* file_;
  bool attached_ = false;
};

}  // namespace sim::cli
