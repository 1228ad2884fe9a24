#pragma once
// Kernel awareness for one board: the view of the kernel's tasks and the tracker that
// follows them, attached when the image has the kernel, and the task table that --tasks and
// `monitor tasks` print.
#include <filesystem>
#include <memory>
#include <string>

#include "rtos/kernel_view.h"
#include "rtos/task_tracker.h"

namespace sim {
class Image;
class Machine;
}  // namespace sim

namespace sim::rtos {

class KernelAwareness final : public StatePart {
 public:
  ~KernelAwareness() override;
  KernelAwareness(const KernelAwareness&) = delete;
  KernelAwareness& operator=(const KernelAwareness&) = delete;

  // Null when `image` (read from `elf`) has no kernel, or no debug information to find its
  // control blocks with; `why_not` then says which.
  static std::unique_ptr<KernelAwareness> Attach(Machine& machine, const Image& image, const std::filesystem::path& elf,
                                                 TrackerOptions options, std::string* why_not = nullptr);

  KernelView& view() { return view_; }
  TaskTracker& tracker() { return tracker_; }

  // Rebuilds the view; true when the kernel runs. Only a start seen since the last reset
  // counts: until the start-up code clears them, memory may hold the run before's tasks.
  bool Update();
  // Before a power-on reset: the statistics and what the view learnt start over.
  void PowerOn() { tracker_.PowerOn(); }

  // The task table as of now: priority, name, state, saved SP, stack, use and high-water
  // mark, switches, share of the time since reset, last run. Before the kernel runs, the
  // tasks created since the reset. A corrupt task list is said so, after the tasks before
  // the bad link.
  std::string TaskTable();

  // Part of the machine's snapshots.
  void Snap(SnapshotIo& io) override {
    io.Section("kernel awareness");
    io.Fields(tracker_, view_);
    if (io.loading()) view_.Update();
  }

 private:
  KernelAwareness(Machine& machine, KernelLayout layout, const Image& image, TrackerOptions options);

  Machine& machine_;
  KernelView view_;
  TaskTracker tracker_;
};

}  // namespace sim::rtos
