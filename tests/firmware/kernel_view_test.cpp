// The kernel view on the demonstration image: tasks, states, stacks and frames read from
// target memory through the layout the image's DWARF gives.
#include <gtest/gtest.h>

#include "board_run.h"
#include "core/bus.h"
#include "rtos/kernel_view.h"

namespace fwtest {
namespace {

using sim::rtos::KernelLayout;
using sim::rtos::KernelView;
using sim::rtos::TaskState;

KernelView ViewOf(BoardRun& run, const std::filesystem::path& elf) {
  std::string why;
  auto layout = KernelLayout::Find(run.image(), elf, &why);
  EXPECT_TRUE(layout) << why;
  return KernelView(*layout, run.image(), [&run](uint32_t address, std::span<uint8_t> out) {
    return run.machine().bus().DebugRead(address, out);
  });
}

TEST(KernelView, LayoutFollowsTheCompiledHeader) {
  BoardRun run(LatencyImage());
  std::string why;
  const auto layout = KernelLayout::Find(run.image(), LatencyImage(), &why);
  ASSERT_TRUE(layout) << why;
  // The switch code addresses the saved stack pointer as word 0 of the block.
  EXPECT_EQ(layout->Of(sim::rtos::Field::StkPtr).offset, 0u);
  EXPECT_EQ(layout->Of(sim::rtos::Field::TaskName).size, 32u);
  EXPECT_EQ(layout->Of(sim::rtos::Field::Prio).size, 1u);
  EXPECT_EQ(layout->Address(sim::rtos::Sym::TcbCur), run.Symbol("OSTCBCur"));
  EXPECT_EQ(layout->TcbSize(), run.SymbolSize("OSTCBTbl") / 61);
}

TEST(KernelView, ImageWithoutTheKernelHasNone) {
  const std::vector<uint8_t> code{0xFE, 0xFF, 0xFF, 0xEA};  // b .
  const auto image = sim::Image::FromRaw(code, 0, "loop.bin");
  std::string why;
  EXPECT_FALSE(KernelLayout::Find(image, "loop.bin", &why));
  EXPECT_EQ(why, "the image does not define OSRunning");
}

TEST(KernelView, TasksBeforeAndAfterTheKernelStarts) {
  BoardRun run(LatencyImage());
  KernelView view = ViewOf(run, LatencyImage());
  ASSERT_TRUE(run.RunTo("OSStart", 50 * kMs));
  view.Update();
  EXPECT_FALSE(view.running());
  EXPECT_EQ(view.current(), nullptr);
  ASSERT_EQ(view.tasks().size(), 3u);
  // Never run: named by the entry functions their first frames hold.
  EXPECT_EQ(view.tasks()[0].name, "Task1");
  EXPECT_EQ(view.tasks()[1].name, "Task2");
  EXPECT_EQ(view.tasks()[2].name, "OS_TaskIdle");

  // 1.5 s: Task1 waits for a press, Task2 sleeps out its second, the idle task runs.
  run.Run(1500 * kMs);
  view.Update();
  ASSERT_TRUE(view.running());
  const auto& t = view.tasks();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].prio, 2);
  EXPECT_EQ(t[0].state, TaskState::Waiting);
  ASSERT_TRUE(t[0].waits_on);
  EXPECT_EQ(t[0].waits_on->address, run.WordAt("mysem"));
  EXPECT_EQ(sim::rtos::StateText(t[0]), "waiting on semaphore \"mysem\"");
  EXPECT_EQ(t[1].state, TaskState::Delayed);
  EXPECT_GT(t[1].ticks, 0);
  EXPECT_LE(t[1].ticks, 40);
  EXPECT_EQ(t[2].state, TaskState::Running);
  EXPECT_EQ(view.current(), &t[2]);
  EXPECT_EQ(view.ticks(), run.WordAt("OSTime"));

  // Stacks: the idle task's from the kernel, the others' from the arrays they live in.
  ASSERT_TRUE(t[2].stack && t[0].stack && t[1].stack);
  EXPECT_FALSE(t[2].stack->from_symbol);
  EXPECT_EQ(t[2].stack->bottom, run.Symbol("OSTaskIdleStk"));
  EXPECT_EQ(t[2].stack->size, run.SymbolSize("OSTaskIdleStk"));
  EXPECT_TRUE(t[0].stack->from_symbol);
  EXPECT_EQ(t[0].stack->symbol, "Task1Stack");
  EXPECT_EQ(t[1].stack->bottom, run.Symbol("Task2Stack"));

  // A task that is not running: its frame resumes it in supervisor mode inside the kernel.
  std::array<uint32_t, sim::rtos::TaskFrame::kWords> frame{};
  ASSERT_TRUE(view.ReadFrame(t[1].saved_sp, frame));
  EXPECT_EQ(frame[sim::rtos::TaskFrame::kCpsr] & 0x1F, 0x13u);
  const auto pc = run.image().SymbolAt(frame[sim::rtos::TaskFrame::kPc]);
  ASSERT_TRUE(pc);
  EXPECT_EQ(pc->symbol->name, "OS_Sched");
}

}  // namespace
}  // namespace fwtest
