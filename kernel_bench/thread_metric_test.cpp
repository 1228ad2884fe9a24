// The Thread-Metric images, this kernel's and the peers', each run on the simulated board:
// every one must run to the end and print two report periods, without the suite's own
// consistency checks failing (for this kernel: its porting layer does what tm_api.h says).
// No figure is compared with anything. Skipped without the yardstick.
#include <gtest/gtest.h>

#include "thread_metric_runs.h"

namespace {

TEST(ThreadMetric, EveryImageRunsAndPrintsTwoPeriods) {
  const std::vector<thread_metric::Kernel> kernels = thread_metric::Kernels();
  for (const thread_metric::Kernel &k : kernels) {
    if (k.image_dir.empty()) GTEST_SKIP() << k.name << ": no Thread-Metric images: " << k.missing;
  }
  const auto results = thread_metric::RunAll(kernels);
  for (size_t k = 0; k < kernels.size(); k++) {
    for (size_t t = 0; t < std::size(thread_metric::kTests); t++) {
      const thread_metric::Result &r = results[k][t];
      if (r.image.empty()) continue;  // n/a for this kernel
      EXPECT_EQ(r.Problem(), "") << r.image << " printed:\n" << r.output;
    }
  }
}

}  // namespace
