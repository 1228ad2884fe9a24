#pragma once
// The board as its pages see it: a listener on the machine's event stream that gathers each
// slice's events (serial bytes, LED changes, the timeline's task, interrupt and button
// slices, the demonstration's reports) on the simulation's thread and publishes them to the
// feed the server answers pages from, once a slice.
#include <chrono>
#include <cstdint>

#include "board/machine.h"
#include "rtos/run_slices.h"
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
  // A slice of the timeline, into the batch.
  void Ended(const rtos::RunSlices::Slice& s);

  Machine& machine_;
  rtos::KernelAwareness* kernel_;
  BoardFeed& feed_;
  Batch batch_;
  DemoReports reports_;
  ReportEntry report_{};
  bool stop_at_report_ = false;
  bool report_ended_ = false;
  rtos::RunSlices slices_;
  uint64_t pressed_since_ = 0;
  std::chrono::steady_clock::time_point tasks_at_{};
};

}  // namespace sim::web
