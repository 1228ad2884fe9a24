#pragma once
// The GDB server's view of a simulated board: the protocol's Target over a Machine.
#include <functional>
#include <string>
#include <utility>

#include "debug_target/arm_registers.h"
#include "debug_target/history.h"
#include "debug_target/monitor.h"
#include "debug_target/reset_image.h"
#include "gdb/target.h"

namespace sim {
class Image;
class Machine;
struct Fault;
}  // namespace sim

namespace sim::rtos {
class KernelAwareness;
}

namespace sim::gdb {

struct MachineTargetOptions {
  // Simulated time run between looks for a debugger interrupt.
  uint64_t slice_ns = 1'000'000;
  // The loaded image, restored by `monitor reset` unless gdb has loaded another (see
  // ResetImage); none: without a load a reset keeps memory as it is.
  const Image* image = nullptr;
  // The power-on reset that ends `monitor reset`, once the kernel view has closed the run
  // and memory is restored: Machine::Reset() when empty; a caller with timed inputs or
  // output files restarts those with it.
  std::function<void()> power_on = {};
  // Called when a step or run stops on a firmware fault; returns its description for the
  // debugger's console. Default: the fault record's one line (what, PC, address, mode).
  std::function<std::string(const Fault&)> on_fault;
  // Called after each slice of a run (the host's own input and output, e.g. a serial line).
  std::function<void()> after_slice = {};
  // The kernel's tasks, when the image has the kernel: once it runs, each task is a thread
  // (id: priority + 1), and `monitor tasks` lists them. Before the kernel starts, and
  // without one, the core is the one thread: id 1, or after a reset the id of the task that
  // ran last, so that the thread the debugger stopped in lives on.
  rtos::KernelAwareness* kernel = nullptr;
};

// Under the debugger firmware faults stop the target (`monitor faults` changes that).
// Registers of a task that is not running come from its saved frame: R0-R12, LR, PC and
// CPSR (and SPSR) are its frame's words, SP the address past the frame; writes to those
// words go to the frame, so the task resumes with them, and are refused where the core's own
// registers would be (a CPSR without a mode, a PC that is not a whole instruction of the
// frame's state); SP and the banked registers of a task that is not running are refused.
class MachineTarget : public Target {
 public:
  explicit MachineTarget(Machine& machine, MachineTargetOptions options = {});

  const RegisterLayout& Registers() const override { return ArmRegisterLayout(); }
  uint32_t ReadRegister(int n) override;
  bool WriteRegister(int n, uint32_t value) override;
  bool ReadMemory(uint32_t address, std::span<uint8_t> out) override;
  bool WriteMemory(uint32_t address, std::span<const uint8_t> data) override;
  bool InsertBreakpoint(uint32_t address) override;
  bool RemoveBreakpoint(uint32_t address) override;
  // At most CpuDebug::kMaxWatchpoints (8) at once.
  bool InsertWatchpoint(Watch kind, uint32_t address, uint32_t length) override;
  bool RemoveWatchpoint(Watch kind, uint32_t address, uint32_t length) override;
  std::optional<WatchStop> LastWatchStop() override { return watch_stop_; }
  Signal Step() override;
  std::optional<Signal> RunSlice() override;
  std::string StopDetail() override;
  bool CanReverse() const override { return true; }
  Signal StepBack() override;
  Signal ContinueBack() override;
  bool AtHistoryStart() override { return at_history_start_; }
  std::string Monitor(std::string_view command) override;
  std::vector<Thread> Threads() override;
  uint32_t CurrentThread() override;
  bool SelectThread(uint32_t id) override;

 private:
  // The saved frame of the selected task, or nothing when the registers are the core's.
  std::optional<uint32_t> SelectedFrame();
  // Records the fault's description and gives its signal.
  Signal FaultStop();
  // Before each Step and RunSlice.
  void Resume();
  // What `monitor reset` does; says which image it restored.
  std::string PowerOn();

  Machine& machine_;
  MachineTargetOptions options_;
  ResetImage reset_image_;
  History history_;
  bool at_history_start_ = false;
  BoardMonitor monitor_;
  std::string detail_;
  std::optional<WatchStop> watch_stop_;  // of the last Step or RunSlice
  uint32_t selected_tcb_ = 0;            // a task that is not running, chosen with Hg; 0: the core
  uint32_t core_thread_ = 1;             // the core's id while the kernel does not run
};

}  // namespace sim::gdb
