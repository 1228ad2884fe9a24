#pragma once
// The kernel's tasks as the target's memory shows them. Update() rebuilds the list from the
// task control blocks whenever the target stops; every read is a side-effect-free peek
// (no cycles, no peripheral effects). An image without the kernel has no tasks.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/snapshot.h"
#include "rtos/kernel_layout.h"

namespace sim {
class Image;
}

namespace sim::rtos {

// Reads target memory without side effects; false when any byte is not there.
using Peek = std::function<bool(uint32_t address, std::span<uint8_t> out)>;

enum class TaskState : uint8_t { Running, Ready, Delayed, Waiting, Suspended };

struct WaitObject {
  const char* kind = "";  // "semaphore", "queue", "mailbox", "mutex", "flag group"
  uint32_t address = 0;
  std::string name;
};

struct StackRegion {
  uint32_t bottom = 0;  // lowest address
  uint32_t size = 0;    // bytes
  // Where the bounds come from: the kernel (OSTaskCreateExt), or the symbol of the array
  // the stack lives in (OSTaskCreate tasks, whose bottom the kernel does not know).
  bool from_symbol = false;
  std::string symbol;
};

struct Task {
  uint32_t tcb = 0;
  uint8_t prio = 0;
  std::string name;  // the kernel's name for it, else its entry function, else "prio N"
  TaskState state = TaskState::Ready;
  bool suspended = false;  // also set while it waits or delays
  std::optional<WaitObject> waits_on;
  uint16_t ticks = 0;     // delay, or time-out of the wait; 0: none
  uint32_t saved_sp = 0;  // its frame's address (meaningless while it runs)
  std::optional<StackRegion> stack;
  uint16_t options = 0;
  uint32_t switches = 0;  // times the kernel switched to it
};

// "running", "ready", "delayed 12 ticks", "waiting on semaphore \"mysem\" (time-out 4
// ticks)", "suspended".
std::string StateText(const Task& task);

class KernelView {
 public:
  KernelView(KernelLayout layout, const Image& image, Peek peek);

  // Rebuilds the task list (sorted by priority) from target memory.
  void Update();
  // What it learnt of each task's first frame; the rest Update() reads again.
  void Snap(SnapshotIo& io) { io(births_); }
  // Forgets what earlier Updates learnt (entry functions, object names), before a power-on
  // reset that may bring another image.
  void Forget();

  // OSRunning as of the last Update.
  bool running() const { return running_; }
  const std::vector<Task>& tasks() const { return tasks_; }
  // Why the last Update's walk of OSTCBList stopped before its end (a link to a block that
  // is not one of OSTCBTbl's, or back to a block already listed); empty when it did not.
  // The tasks are then those before that link.
  const std::string& corruption() const { return corruption_; }
  // The running task, when the kernel runs.
  const Task* current() const;
  const Task* ByPriority(uint8_t prio) const;
  uint32_t ticks() const { return ticks_; }
  const KernelLayout& layout() const { return layout_; }

  // Reads a task's entry function from its first frame, which only a task that has never
  // run still has (see OSTaskStkInit: LR and PC both hold the entry); it names the task
  // when the kernel has no name for it. Called when the task is created, and by Update.
  void LearnEntry(uint32_t tcb);
  // The task's name as the list shows it, read now.
  std::string NameOf(uint32_t tcb) const;
  // Its stack's bounds, read now.
  std::optional<StackRegion> StackOf(uint32_t tcb) const;
  const Image& image() const { return image_; }
  // A kernel object without a name of its own, named after the global pointer variable that
  // holds its address ("mysem"), else its address in hex.
  std::string PointerName(uint32_t address) const;
  // The object's own name (field `name`), else PointerName.
  std::string ObjectName(uint32_t object, Field name) const;
  // What a service call acts on: ObjectName, or for an object known only by its address,
  // its kind too ("queue 0x30001234").
  std::string ObjectText(uint32_t object, bool flag_group) const;
  // The saved frame's words of a task that is not running; false when unreadable.
  bool ReadFrame(uint32_t frame, std::span<uint32_t, TaskFrame::kWords> words) const;

  // Field readers over the peek (0 when unreadable).
  uint32_t Read(uint32_t address, uint32_t size) const;
  uint32_t ReadField(uint32_t block, Field f) const;
  std::string ReadName(uint32_t block, Field f) const;
  uint32_t ReadGlobal(Sym s, uint32_t size = 4) const { return Read(layout_.Address(s), size); }

 private:
  std::optional<WaitObject> WaitsOn(uint32_t tcb, uint8_t stat) const;

  KernelLayout layout_;
  const Image& image_;
  Peek peek_;
  bool running_ = false;
  uint32_t current_tcb_ = 0;
  uint32_t ticks_ = 0;
  std::vector<Task> tasks_;
  std::string corruption_;
  // What a task's first frame showed, by control block.
  struct Birth {
    std::string entry;  // the entry function's symbol
    uint32_t top = 0;   // the stack pointer once the first frame is restored

    void Snap(SnapshotIo& io) { io.Fields(entry, top); }
  };
  std::map<uint32_t, Birth> births_;
  mutable std::map<uint32_t, std::string> pointer_names_;  // by object address, once found
};

}  // namespace sim::rtos
