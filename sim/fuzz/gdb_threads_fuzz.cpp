// The GDB server on the demonstration image with kernel awareness, fed debugger traffic as
// gdb_session_fuzz.cpp is (in lines, see gdb_fuzz.h), from the moment the kernel runs with
// Task1 waiting on its semaphore and Task2 delayed: the thread packets (Hg, Hc, T, qC,
// qfThreadInfo, qThreadExtraInfo), register reads and writes of a task that is not running
// (its saved frame), `monitor tasks`, and the kernel view over whatever the input writes
// into the kernel's memory (a task list that loops or leaves OSTCBTbl).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "board/machine.h"
#include "core/cpu.h"
#include "debug/cpu_debug.h"
#include "debug_target/machine_target.h"
#include "gdb_fuzz.h"
#include "loader/image.h"
#include "loader/load.h"
#include "rtos/kernel_awareness.h"

namespace {

// Simulated time from reset to the tasks' first waits (about 2.4 ms), with some to spare.
constexpr uint64_t kBootNs = 3'000'000;

// Puts the board back as every input starts: the image in place, no breakpoints, and the
// kernel run from reset until its tasks wait. (Memory the firmware wrote outside the image,
// e.g. its stacks, is written again the same way on every boot.)
void PrepareBoard(sim::Machine& machine, const sim::Image& image, sim::rtos::KernelAwareness& kernel) {
  kernel.PowerOn();
  sim::LoadImage(image, machine.bus());
  machine.debug().ClearBreakpoints();
  machine.ReleaseButton(machine.NowNs());
  machine.Reset();
  if (machine.RunFor(kBootNs) != sim::RunOutcome::TimeReached || !kernel.Update()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One board and one kernel view for every input, a new target for each (see
  // gdb_session_fuzz.cpp).
  static sim::Machine machine({.log = [](std::string_view) {}});
  static const sim::Image image = sim::Image::ReadFile(FUZZ_KERNEL_IMAGE);
  static const std::unique_ptr<sim::rtos::KernelAwareness> kernel =
      sim::rtos::KernelAwareness::Attach(machine, image, FUZZ_KERNEL_IMAGE, {});
  if (!kernel) std::abort();  // the image has lost its kernel or its debug information
  PrepareBoard(machine, image, *kernel);
  sim::gdb::MachineTarget board(
      machine, {.slice_ns = 20'000, .image = &image, .on_fault = {}, .after_slice = {}, .kernel = kernel.get()});
  fuzz::WriteRecorder target(board);
  fuzz::FuzzChannel channel(std::string_view(reinterpret_cast<const char*>(data), size));
  sim::gdb::ServeDebugger(channel, target);
  target.ClearWritten(machine.bus());
  return 0;
}
