#pragma once
// What ran on the core, as slices of time, from the event stream's task switches and
// interrupt routines: start-up until the first switch, then each task until the next switch
// or interrupt, and each interrupt routine from its entry to its return. For the views that
// draw the board's time (the Perfetto timeline, the board's page), each with its own clock.
#include <cstdint>
#include <functional>
#include <utility>

namespace sim::rtos {

class RunSlices {
 public:
  struct Slice {
    enum class Kind { StartUp, Task, Interrupt } kind;
    uint32_t tcb;     // the task's; for an interrupt, the task it interrupted (0: start-up)
    uint32_t source;  // an interrupt's
    uint64_t from_ns, to_ns;
  };

  explicit RunSlices(std::function<void(const Slice&)> ended) : ended_(std::move(ended)) {}

  void Switch(uint64_t ns, uint32_t to_tcb) {
    if (!in_interrupt_) CloseRunning(ns);
    started_ = true;
    current_ = to_tcb;
    since_ = ns;
  }
  void Enter(uint64_t ns, uint32_t source) {
    CloseRunning(ns);
    in_interrupt_ = true;
    source_ = source;
    interrupt_since_ = ns;
    interrupted_ = running();  // a switch before the return changes the running task
  }
  void Exit(uint64_t ns) {
    if (!in_interrupt_) return;
    in_interrupt_ = false;
    ended_({Slice::Kind::Interrupt, interrupted_, source_, interrupt_since_, ns});
    since_ = ns;
  }
  // Ends what runs at `ns` (the interrupt routine, or the task or start-up).
  void Close(uint64_t ns) {
    if (in_interrupt_)
      Exit(ns);
    else
      CloseRunning(ns);
  }
  // Start-up again from `ns` (a power-on reset).
  void Restart(uint64_t ns) {
    started_ = in_interrupt_ = false;
    current_ = 0;
    since_ = ns;
  }

  bool in_interrupt() const { return in_interrupt_; }
  uint32_t source() const { return source_; }
  // The running task's control block; 0 before multitasking.
  uint32_t running() const { return started_ ? current_ : 0; }

 private:
  void CloseRunning(uint64_t ns) {
    if (ns > since_) {
      if (!started_)
        ended_({Slice::Kind::StartUp, 0, 0, since_, ns});
      else if (current_)
        ended_({Slice::Kind::Task, current_, 0, since_, ns});
    }
    since_ = ns;
  }

  std::function<void(const Slice&)> ended_;
  bool started_ = false;  // multitasking has begun
  uint32_t current_ = 0;  // the running task's control block
  uint64_t since_ = 0;    // the start of the running slice
  bool in_interrupt_ = false;
  uint32_t source_ = 0;
  uint64_t interrupt_since_ = 0;
  uint32_t interrupted_ = 0;
};

}  // namespace sim::rtos
