#pragma once
// Follows the kernel while the board runs, from what the simulator observes: writes to the
// kernel's globals (task switches, creations, the start of multitasking), exception entries
// and returns (interrupt service routines), the running task's stack pointer (high-water
// marks and the stack-overflow stop), writes to the exception vectors, and, on request,
// the entries of the kernel's services. Nothing runs in the firmware for it. It hears the
// core on the machine's event stream and publishes what it finds there (task switches,
// interrupt routines, service calls, vector writes), stamped with the same time.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "board/machine_events.h"
#include "core/bus.h"
#include "core/cpu.h"
#include "rtos/kernel_view.h"

namespace sim {
class Machine;
}
namespace sim::symbols {
class Symbolizer;
}

namespace sim::rtos {

struct TrackerOptions {
  // Stop with a stack-overflow fault when the running task's SP goes below its stack.
  bool stack_check = true;
  // Names code addresses in the notes (function and source line); bare addresses without.
  const symbols::Symbolizer* symbols = nullptr;
};

// What the simulator saw of a task since reset.
struct TaskStats {
  uint64_t run_ns = 0;                  // time it ran (interrupt routines not counted)
  std::optional<uint64_t> last_ran_ns;  // when it last stopped running, or now if it runs
  uint32_t lowest_sp = ~0u;             // lowest stack pointer seen while it ran
  uint32_t switches_in = 0;             // switches to it the simulator saw

  void Snap(SnapshotIo& io) { io.Fields(run_ns, last_ran_ns, lowest_sp, switches_in); }
};

class TaskTracker final : public WriteWatcher, public MachineListener {
 public:
  TaskTracker(Machine& machine, KernelView& view, TrackerOptions options = {});
  ~TaskTracker() override;
  TaskTracker(const TaskTracker&) = delete;
  TaskTracker& operator=(const TaskTracker&) = delete;

  // Whether the kernel runs, as seen since the last reset: memory may still hold an earlier
  // run's tasks while the start-up code has not cleared them.
  bool kernel_running() const { return running_; }
  // A power-on reset is coming (time starts again at 0): the running task's slice ends now,
  // and the statistics start over.
  void PowerOn();
  uint32_t current_tcb() const { return running_ ? current_ : 0; }
  const TaskStats* StatsOf(uint32_t tcb) const;
  uint64_t interrupt_ns() const { return interrupt_ns_; }
  // What it has followed: the running task, the interrupt, the statistics, the stack window.
  void Snap(SnapshotIo& io) {
    io.Fields(running_, current_, in_interrupt_, since_ns_, interrupt_ns_, stats_, bounds_, inside_);
  }
  // Time since reset, up to now (stats are brought up to date first).
  uint64_t ElapsedNs();
  // "task 2 "Task1"" for the running task, empty while the kernel does not run.
  std::string RunningTaskText();

  // WriteWatcher
  void OnWatchedWrite(uint32_t address, uint32_t value, Width width) override;
  // MachineListener
  void OnException(SimTime, Exception e, uint32_t from, const ArmState&) override;
  void OnExceptionReturn(SimTime) override;
  void OnProbe(SimTime, uint32_t pc) override;
  void OnStackWindowLeft(SimTime, uint32_t pc, bool bank_switched) override;
  // Service calls are probed once a listener wants them, since probes cost a little on
  // every instruction.
  void OnInterests(uint32_t all) override;

 private:
  struct Service;
  void ProbeServices();
  void SwitchTo(uint32_t tcb);
  void CloseInterrupt();
  // Adds the time since the last change to the running task or to the interrupts.
  void Account(uint64_t now);
  void ArmWindow();
  std::string TaskText(uint32_t tcb);
  // "0x30000010 <Grower(void*)+0x10> at tests/firmware/images/task_faults.cpp:40", as far as
  // the symbolizer knows it.
  std::string CodeAddress(uint32_t address) const;
  std::string ObjectName(const Service& s, const ArmState& state);

  struct Bounds {
    uint32_t bottom = 0;
    uint32_t end = 0;  // one past the highest word: the SP of an empty stack
    std::string what;  // "0x31004000-0x31008000 (Task1Stack)"

    void Snap(SnapshotIo& io) { io.Fields(bottom, end, what); }
  };
  std::optional<Bounds> BoundsOf(uint32_t tcb);

  Machine& machine_;
  KernelView& view_;
  TrackerOptions options_;
  std::vector<Service> services_;
  // Service calls made and not yet returned: where they return to, and the SP there.
  struct OpenCall {
    uint32_t ret, sp;
  };
  static constexpr size_t kOpenCalls = 16;
  std::vector<OpenCall> open_calls_;

  bool running_ = false;
  uint32_t current_ = 0;
  bool in_interrupt_ = false;
  uint64_t since_ns_ = 0;  // last accounting
  uint64_t interrupt_ns_ = 0;
  std::map<uint32_t, TaskStats> stats_;  // by control block

  // The window around the running task's stack: [low water, end], once its SP was in it.
  std::optional<Bounds> bounds_;
  bool inside_ = false;
};

}  // namespace sim::rtos
