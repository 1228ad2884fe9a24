#pragma once
// The run as a timeline in the trace-event JSON format that ui.perfetto.dev and
// chrome://tracing open: a track per task with its running slices, a track per interrupt
// source with each service routine's slice (entry to return or switch, with the task it
// interrupted), the kernel's service calls as instants on the caller's track, counters for
// the LEDs and the button, and the serial bytes as instants: a listener on the machine's
// event stream. Times are shown in microseconds with the nanoseconds kept. Every event is
// written as it happens, one per line.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>

#include "board/machine_events.h"
#include "rtos/run_slices.h"

namespace sim::rtos {
class KernelAwareness;
}

namespace sim::cli {

class Timeline final : public MachineListener {
 public:
  // Subscribes to `events` (with the service calls, given a kernel). Throws
  // std::runtime_error when the file cannot be created. `kernel` may be null (an image
  // without the kernel: LEDs, button, serial and the start-up slice only).
  Timeline(const std::string& path, MachineEvents& events, rtos::KernelAwareness* kernel);
  ~Timeline() override;
  Timeline(const Timeline&) = delete;
  Timeline& operator=(const Timeline&) = delete;

  // Writes what is buffered; returns the bytes of the file so far, which end with a complete
  // event (what the file is with "\n]}\n" after it, for a copy while the run goes on).
  uint64_t Flush();
  const std::string& path() const { return path_; }
  // Closes the open slices at `t` and the file, and listens no more; throws
  // std::runtime_error on a write error.
  void Finish(SimTime t);

  void OnLeds(SimTime t, uint8_t lit) override;
  void OnButton(SimTime t, bool pressed) override;
  void OnSerialByte(SimTime t, uint8_t byte) override;
  void OnSerialReceived(SimTime t, uint8_t byte, bool overrun) override;
  // A fault, a note or the --fail-on event at `t`: `heading` names it, `text` says it all.
  void Mark(SimTime t, const std::string& heading, const std::string& text);
  // A power-on reset at `t` (after the kernel view has closed its slices): the board's time
  // starts again at 0, and the timeline goes on from there with a marker.
  void OnPowerOn(SimTime t) override;
  void OnTaskSwitch(SimTime t, uint32_t from_tcb, uint32_t to_tcb) override;
  void OnInterruptEnter(SimTime t, uint32_t source) override;
  void OnInterruptExit(SimTime t) override;
  void OnServiceCall(SimTime t, const char* service, const std::string& object) override;

 private:
  void Write(const std::string& event);
  // The track of a task (by control block), an interrupt source or a fixed one, named once.
  int TaskTrack(uint32_t tcb);
  int Track(int tid, const std::string& name, int sort);
  void SerialInstant(int tid, SimTime t, uint8_t byte, bool overrun);
  void Slice(int tid, const std::string& name, uint64_t from, uint64_t to, const std::string& task = {});
  // A slice of what ran, onto its track.
  void Ended(const rtos::RunSlices::Slice& s);

  std::string path_;
  std::FILE* file_;
  MachineEvents& events_;
  rtos::KernelAwareness* kernel_;
  bool first_ = true;
  std::set<int> named_;
  rtos::RunSlices slices_{[this](const rtos::RunSlices::Slice& s) { Ended(s); }};
  bool finished_ = false;
  uint64_t offset_ = 0;  // the board's time before its last power-on reset, in ns
};

}  // namespace sim::cli
