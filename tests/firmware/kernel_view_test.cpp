// The kernel view on the demonstration image: tasks, states, stacks and frames read from
// target memory through the layout the image's DWARF gives.
#include <gtest/gtest.h>

#include <set>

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

// Memory the firmware has overwritten: a chain that loops or leaves OSTCBTbl gives each task
// it reached once and says where it went wrong (a cycle once gave 64 copies of one task, and
// head->next at 0x20000000 a task of priority 0, gdb's thread 1).
TEST(KernelView, CorruptTaskListGivesEachTaskOnceAndSaysWhy) {
  using sim::rtos::Field;
  using sim::rtos::Sym;
  BoardRun run(LatencyImage());
  KernelView view = ViewOf(run, LatencyImage());
  run.Run(1500 * kMs);
  const auto poke = [&run](uint32_t address, uint32_t value) {
    const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                          uint8_t(value >> 24)};
    ASSERT_TRUE(run.machine().bus().DebugWrite(address, b));
  };
  const KernelLayout& layout = view.layout();
  const uint32_t list = layout.Address(Sym::TcbList);
  const uint32_t next = layout.Of(Field::Next).offset;
  const uint32_t first = run.Word(list);
  const uint32_t second = run.Word(first + next);
  const uint32_t third = run.Word(second + next);
  ASSERT_EQ(run.Word(third + next), 0u);  // three tasks
  const uint32_t table = layout.Address(Sym::TcbTbl);
  const std::string first_task =
      "task " + std::to_string(run.Byte(first + layout.Of(Field::Prio).offset));
  const std::string outside =
      ", not one of OSTCBTbl's blocks (" + std::to_string(layout.TcbSize()) + " bytes each from ";

  struct Case {
    const char* what;
    uint32_t address;
    uint32_t value;
    size_t tasks;
    std::string why;  // the start of corruption()
  };
  const Case cases[] = {
      {"the last task back to the first", third + next, first, 3, "OSTCBNext of task "},
      {"the first task to itself", first + next, first, 1, "OSTCBNext of " + first_task},
      {"outside the memory map", first + next, 0x20000000, 1, "OSTCBNext of " + first_task},
      {"between two blocks", first + next, table + 4, 1, "OSTCBNext of " + first_task},
      {"just past the table", first + next, table + layout.TcbTableSize(), 1,
       "OSTCBNext of " + first_task},
      {"OSTCBList itself", list, 0x20000000, 0, "OSTCBList is 0x20000000" + outside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t kept = run.Word(c.address);
    poke(c.address, c.value);
    view.Update();
    EXPECT_EQ(view.tasks().size(), c.tasks);
    std::set<uint32_t> blocks;
    for (const auto& t : view.tasks()) blocks.insert(t.tcb);
    EXPECT_EQ(blocks.size(), view.tasks().size());
    EXPECT_EQ(view.corruption().substr(0, c.why.size()), c.why) << view.corruption();
    const bool cycle = c.value == first;
    EXPECT_NE(view.corruption().find(cycle ? " leads back to " + first_task : outside),
              std::string::npos)
        << view.corruption();
    poke(c.address, kept);
  }
  view.Update();
  EXPECT_EQ(view.tasks().size(), 3u);
  EXPECT_EQ(view.corruption(), "");
}

}  // namespace
}  // namespace fwtest
