#pragma once
// The GDB server's view of a simulated board: the protocol's Target over a Machine.
#include <functional>
#include <map>
#include <optional>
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
struct Task;
}  // namespace sim::rtos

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
  // The kernel's tasks, when the image has the kernel: once it runs, each task is a thread,
  // and `monitor tasks` lists them. Ids are given in the order the debugger first hears of
  // the threads (the one a stop names, then the list's), as gdb numbers them, so that gdb's
  // `thread N` is the thread of id N; a task keeps its id while one debugger is served (the
  // next starts from 1, as gdb does on a new connection). Before the kernel
  // starts, and without one, the core is the one thread: id 1, or after a reset the id of
  // the task that ran last, so that the thread the debugger stopped in lives on.
  rtos::KernelAwareness* kernel = nullptr;
  // When a run stopped on request (Machine::RequestStop) for an event, not an interrupt:
  // its signal and its note for the debugger's console; nothing for an interrupt.
  std::function<std::optional<std::pair<Signal, std::string>>()> event_stop = {};
  // The run's end in simulated time (--for): no slice runs past it.
  std::optional<uint64_t> end_ns = std::nullopt;
  // Whether the run is over (its exit status), asked after each slice.
  std::function<std::optional<int>()> exited = {};
  // `monitor stop-on ARGUMENT`: which events stop the target; empty: none can.
  std::function<std::string(std::string_view)> stop_on = {};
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
  std::optional<int> Exited() override;
  bool CanReverse() const override { return true; }
  Signal StepBack() override;
  Signal ContinueBack() override;
  bool AtHistoryStart() override { return at_history_start_; }
  std::string Monitor(std::string_view command) override;
  std::vector<Thread> Threads() override;
  void Attached() override;
  uint32_t CurrentThread() override;
  bool SelectThread(uint32_t id) override;

 private:
  // The saved frame of the selected task, or nothing when the registers are the core's.
  std::optional<uint32_t> SelectedFrame();
  // The task's thread id, given now if it has none.
  uint32_t IdOf(const rtos::Task& task);
  // Gives ids to the tasks that have none, the running one first; false while the kernel
  // does not run (the core is the thread).
  bool NameThreads();
  // Records the fault's description and gives its signal.
  Signal FaultStop();
  // After a stop request or a step: the event that stopped the run, its note recorded.
  std::optional<Signal> EventStop();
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
  bool stale_stop_ = false;              // a step's event left its stop request behind
  // Thread ids by task (control block and priority: a block reused is a new task).
  std::map<std::pair<uint32_t, uint8_t>, uint32_t> thread_ids_;
  uint32_t next_thread_id_ = 1;
};

}  // namespace sim::gdb
