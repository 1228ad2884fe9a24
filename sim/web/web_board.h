#pragma once
// The board as its pages see it: a listener on the machine's event stream that gathers each
// slice's events (serial bytes, LED changes, the timeline's task, interrupt and button
// slices, the demonstration's reports) on the simulation's thread and publishes them to the
// feed the server answers pages from, once a slice.
#include <chrono>
#include <cstdint>

#include "board/machine.h"
#include "web/board_feed.h"
#include "web/demo_reports.h"

namespace sim::rtos {
class KernelAwareness;
}

namespace sim::web {

class WebBoard final : public MachineListener {
 public:
  // `kernel` may be null (an image without the kernel: no task lanes, no task table).
  WebBoard(Machine& machine, rtos::KernelAwareness* kernel, BoardFeed& feed);
  ~WebBoard() override;
  WebBoard(const WebBoard&) = delete;
  WebBoard& operator=(const WebBoard&) = delete;

  // After each slice (and at each change of the run's state): publishes what the slice
  // brought with `status` (its time, LEDs and button filled in here), and now and then the
  // task table, while a page watches.
  void Publish(Status status);
  // While set, the end of a report stops the run in progress.
  void StopAtReport(bool stop) { stop_at_report_ = stop; }
  // A report has ended since the last call.
  bool TakeReportEnded() { return std::exchange(report_ended_, false); }

  void OnSerialByte(SimTime t, uint8_t byte) override;
  void OnLeds(SimTime t, uint8_t lit) override;
  void OnButton(SimTime t, bool pressed) override;
  void OnPowerOn(SimTime t) override;
  void OnTaskSwitch(SimTime t, uint32_t from_tcb, uint32_t to_tcb) override;
  void OnInterruptEnter(SimTime t, uint32_t source) override;
  void OnInterruptExit(SimTime t) override;

 private:
  std::string Lane(uint32_t tcb) const;
  // Ends the running task's (or start-up's) slice at `ns`.
  void CloseRunning(uint64_t ns);

  Machine& machine_;
  rtos::KernelAwareness* kernel_;
  BoardFeed& feed_;
  Batch batch_;
  DemoReports reports_;
  ReportEntry report_{};
  bool stop_at_report_ = false;
  bool report_ended_ = false;
  bool started_ = false;  // multitasking has begun
  uint32_t current_ = 0;  // the running task's control block
  uint64_t since_ = 0;    // the start of its slice
  bool in_interrupt_ = false;
  uint32_t source_ = 0;
  uint64_t interrupt_since_ = 0;
  uint64_t pressed_since_ = 0;
  std::chrono::steady_clock::time_point tasks_at_{};
};

}  // namespace sim::web
