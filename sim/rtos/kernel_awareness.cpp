#include "rtos/kernel_awareness.h"

#include <algorithm>
#include <array>

#include "base/str_printf.h"
#include "board/machine.h"
#include "core/bus.h"

namespace sim::rtos {
namespace {

constexpr uint16_t kOptStackCheck = 0x0001, kOptStackClear = 0x0002;  // OS_TASK_OPT_STK_*

std::string Seconds(uint64_t ns) { return StrPrintf("%.6f s", static_cast<double>(ns) * 1e-9); }

}  // namespace

std::unique_ptr<KernelAwareness> KernelAwareness::Attach(Machine& machine, const Image& image,
                                                         const std::filesystem::path& elf, TrackerOptions options,
                                                         std::string* why_not) {
  auto layout = KernelLayout::Find(image, elf, why_not);
  if (!layout) return nullptr;
  return std::unique_ptr<KernelAwareness>(new KernelAwareness(machine, *layout, image, std::move(options)));
}

KernelAwareness::KernelAwareness(Machine& machine, KernelLayout layout, const Image& image, TrackerOptions options)
    : machine_(machine),
      view_(layout, image, [&machine](uint32_t a, std::span<uint8_t> out) { return machine.bus().DebugRead(a, out); }),
      tracker_(machine, view_, std::move(options)) {
  machine_.AddStatePart(*this);
}

KernelAwareness::~KernelAwareness() { machine_.RemoveStatePart(*this); }

bool KernelAwareness::Update() {
  view_.Update();
  return tracker_.kernel_running() && view_.running();
}

std::string KernelAwareness::TaskTable() {
  const bool running = Update();
  const uint64_t now = tracker_.ElapsedNs();
  std::vector<const Task*> tasks;
  for (const Task& t : view_.tasks())
    if (running || tracker_.StatsOf(t.tcb)) tasks.push_back(&t);
  const std::string corrupt =
      view_.corruption().empty() ? "" : "task list corrupt: " + view_.corruption() + "; the list ends there\n";
  if (tasks.empty()) return corrupt.empty() ? "no tasks: the kernel has not created any yet\n" : corrupt;
  std::string out;
  if (!running) out += "the kernel has not started multitasking yet\n";
  out += StrPrintf("%4s  %-14s %-40s %-10s  %-36s %9s %11s %8s %7s  %s\n", "prio", "name", "state", "saved sp", "stack",
                   "used", "high-water", "switches", "cpu", "last ran");
  bool seen_marks = false;
  for (const Task* task : tasks) {
    const Task& t = *task;
    const TaskStats* stats = tracker_.StatsOf(t.tcb);
    const bool runs = t.state == TaskState::Running;
    const uint32_t sp = runs ? machine_.cpu().state().r[13] : t.saved_sp;
    std::string stack = "?", used = "?", mark = "?";
    if (t.stack) {
      const uint32_t end = t.stack->bottom + t.stack->size;
      stack = StrPrintf("0x%08x-0x%08x", t.stack->bottom, end);
      if (t.stack->from_symbol) stack += " " + t.stack->symbol;
      if (sp <= end) used = StrPrintf("%u B", end - sp);
      if ((t.options & (kOptStackCheck | kOptStackClear)) == (kOptStackCheck | kOptStackClear)) {
        // Cleared at creation: the words never written since are still zero.
        uint32_t untouched = 0;
        while (untouched < t.stack->size && view_.Read(t.stack->bottom + untouched, 4) == 0) untouched += 4;
        mark = StrPrintf("%u B scan", t.stack->size - untouched);
      } else if (stats && stats->lowest_sp <= end) {
        mark = StrPrintf("%u B seen", end - stats->lowest_sp);
        seen_marks = true;
      }
    }
    const double share = now ? 100.0 * static_cast<double>(stats ? stats->run_ns : 0) / static_cast<double>(now) : 0;
    std::string last = "never";
    if (runs) {
      last = "running";
    } else if (stats && stats->last_ran_ns) {
      last = Seconds(*stats->last_ran_ns);
    }
    out += StrPrintf("%4u  %-14s %-40s 0x%08x  %-36s %9s %11s %8u %6.2f%%  %s\n", t.prio, t.name.c_str(),
                     StateText(t).c_str(), t.saved_sp, stack.c_str(), used.c_str(), mark.c_str(), t.switches, share,
                     last.c_str());
  }
  out += corrupt;
  out += StrPrintf("interrupts %.2f%% of the %s since reset; tick %u\n",
                   now ? 100.0 * static_cast<double>(tracker_.interrupt_ns()) / static_cast<double>(now) : 0.0,
                   Seconds(now).c_str(), view_.ticks());
  if (seen_marks)
    out +=
        "high-water \"seen\": the lowest stack pointer the simulator saw while the task ran (the kernel does not\n"
        "know the bottom of an OSTaskCreate task's stack); \"scan\": the words written since the stack was cleared\n";
  return out;
}

}  // namespace sim::rtos
