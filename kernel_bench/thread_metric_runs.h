// The Thread-Metric suite's images, this kernel's (kernel_bench/thread_metric) and the peer
// kernels' (prebuilt, in the yardstick beside THREAD_METRIC_DIR), run on the simulated board as
// the peers' figures are read: each image in an s3c2410-sim process of its own for two report
// periods and a little more; the second "Time Period Total:  N" line gives the figure (the
// first includes start-up).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace thread_metric {

struct Test {
  const char *image;    // its images are <image>.elf
  const char *what;     // the table's label
  const char *ours_na;  // why this kernel has no image of it; null when it has one
};

// The suite's tests, in the order of its readme.
inline constexpr Test kTests[] = {
    {"tm_basic_processing", "basic processing (no kernel; calibration)", nullptr},
    {"tm_cooperative_scheduling", "cooperative scheduling", "one task per priority"},
    {"tm_preemptive_scheduling", "preemptive scheduling", nullptr},
    {"tm_interrupt_processing", "interrupt processing", nullptr},
    {"tm_interrupt_preemption_processing", "interrupt preemption processing", nullptr},
    {"tm_message_processing", "message processing (16-byte messages)", nullptr},
    {"tm_synchronization_processing", "synchronization processing", nullptr},
    {"tm_memory_allocation", "memory allocation", nullptr},
};

// One kernel's column: the folder of its images, or why there are none.
struct Kernel {
  std::string name;
  std::string image_dir;  // empty: no images
  std::string missing;    // why, when image_dir is empty
  bool ours = false;
};

// This kernel first, then the peers.
std::vector<Kernel> Kernels();

struct Result {
  std::string image;  // empty: the kernel has no image of this test (Test::ours_na)
  int exit_status = -1;
  std::string output;             // standard output and error, as printed
  std::vector<uint64_t> periods;  // every "Time Period Total" count, in order
  std::string suite_error;        // the suite's own check failed: its ERROR line

  // Empty when the image ran to the end and printed two periods without a suite error;
  // otherwise what went wrong.
  std::string Problem() const;
  // Cycles per counted iteration of the second period, when Problem() is empty.
  std::optional<double> CyclesPerIteration() const;
};

// Simulated seconds between two reports, the CPU cycles they take, and how long each
// image runs.
uint64_t PeriodSeconds();
uint64_t PeriodCycles();
std::string RunFor();

// results[k][t]: kernel k's image of kTests[t], all run in parallel processes.
std::vector<std::vector<Result>> RunAll(const std::vector<Kernel> &kernels);

}  // namespace thread_metric
