// The kernel benchmark's operations, shared by the benchmark image (which marks each one)
// and the runner on the host (which times the marks). The image calls BenchMark(2k) just
// before and BenchMark(2k + 1) just after a timed stretch of operation k; a stretch covers
// kBenchIterations[k] iterations of the operation.
#ifndef BENCH_OPS_H
#define BENCH_OPS_H

enum BenchOp {
  kBenchCalibrate,   // an empty stretch: the cost of the two marks themselves
  kBenchBasic,       // calibration loop, no kernel
  kBenchPreempt,     // a task resumes the next higher one, which suspends itself
  kBenchIntProc,     // interrupt posts a semaphore the interrupted task then takes
  kBenchIntPreempt,  // interrupt readies a higher-priority task, which runs and blocks again
  kBenchMessage,     // 16-byte message sent and received through a queue
  kBenchSync,        // semaphore posted and taken by one task
  kBenchMemory,      // block taken from and given back to a partition
  kBenchPostSwitch,  // post to a waiting higher-priority task until it runs
  kBenchTick1,       // OSTimeTick with one task in the list
  kBenchTickFull,    // OSTimeTick with kBenchTickTasks tasks in the list, all but one delayed
  kBenchOps,
  kBenchDone = 2 * kBenchOps,  // the image has finished
};

static const unsigned kBenchIterations[kBenchOps] = {1,   10,  4 * 100, 100, 100, 100,
                                                     100, 100, 1,       100, 100};
static const unsigned kBenchTickTasks = 60;

#endif
