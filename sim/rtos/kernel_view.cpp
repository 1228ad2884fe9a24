#include "rtos/kernel_view.h"

#include <algorithm>
#include <array>
#include <memory>

#include "base/str_printf.h"
#include "loader/image.h"
#include "symbols/symbolizer.h"

namespace sim::rtos {
namespace {

// Kernel constants (os.h): status bits and event types.
constexpr uint8_t kStatSem = 0x01, kStatMbox = 0x02, kStatQ = 0x04, kStatSuspend = 0x08, kStatMutex = 0x10,
                  kStatFlag = 0x20;
constexpr uint8_t kStatPendAny = kStatSem | kStatMbox | kStatQ | kStatMutex | kStatFlag;

const char* EventKind(uint32_t type) {
  switch (type) {
    case 1: return "mailbox";
    case 2: return "queue";
    case 3: return "semaphore";
    case 4: return "mutex";
    default: return "event";
  }
}

}  // namespace

std::string StateText(const Task& task) {
  std::string text;
  switch (task.state) {
    case TaskState::Running: return "running";
    case TaskState::Ready: return "ready";
    case TaskState::Delayed: return StrPrintf("delayed %u tick%s", task.ticks, task.ticks == 1 ? "" : "s");
    case TaskState::Suspended: text = "suspended"; break;
    case TaskState::Waiting: break;
  }
  if (task.waits_on) {
    if (!text.empty()) text += ", ";
    text += StrPrintf("waiting on %s \"%s\"", task.waits_on->kind, task.waits_on->name.c_str());
    if (task.ticks) text += StrPrintf(" (time-out %u tick%s)", task.ticks, task.ticks == 1 ? "" : "s");
  } else if (task.suspended && task.ticks) {
    text += StrPrintf(", delayed %u tick%s", task.ticks, task.ticks == 1 ? "" : "s");
  }
  return text;
}

KernelView::KernelView(KernelLayout layout, const Image& image, Peek peek)
    : layout_(layout), image_(image), peek_(std::move(peek)) {}

uint32_t KernelView::Read(uint32_t address, uint32_t size) const {
  std::array<uint8_t, 4> b{};
  if (size == 0 || size > 4 || !peek_(address, std::span(b.data(), size))) return 0;
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

uint32_t KernelView::ReadField(uint32_t block, Field f) const {
  const FieldInfo& info = layout_.Of(f);
  return Read(block + info.offset, info.size);
}

std::string KernelView::ReadName(uint32_t block, Field f) const {
  const FieldInfo& info = layout_.Of(f);
  std::vector<uint8_t> bytes(info.size);
  if (!peek_(block + info.offset, bytes)) return "?";
  std::string name;
  for (const uint8_t b : bytes) {
    if (b == 0) break;
    name += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '?';
  }
  return name;
}

bool KernelView::ReadFrame(uint32_t frame, std::span<uint32_t, TaskFrame::kWords> words) const {
  std::array<uint8_t, TaskFrame::kWords * 4> bytes{};
  if (!peek_(frame, bytes)) return false;
  for (uint32_t i = 0; i < TaskFrame::kWords; ++i)
    words[i] = uint32_t{bytes[4 * i]} | uint32_t{bytes[4 * i + 1]} << 8 | uint32_t{bytes[4 * i + 2]} << 16 |
               uint32_t{bytes[4 * i + 3]} << 24;
  return true;
}

void KernelView::LearnEntry(uint32_t tcb) {
  const uint32_t frame = ReadField(tcb, Field::StkPtr);
  std::array<uint32_t, TaskFrame::kWords> words{};
  if (!ReadFrame(frame, words) || words[TaskFrame::kPc] != words[TaskFrame::kLr]) return;
  const auto hit = image_.SymbolAt(words[TaskFrame::kPc] & ~1u);  // a Thumb entry is odd
  if (!hit || hit->offset != 0) return;
  births_[tcb] = {symbols::FunctionName(hit->symbol->name), frame + TaskFrame::kWords * 4};
}

std::optional<WaitObject> KernelView::WaitsOn(uint32_t tcb, uint8_t stat) const {
  if (stat & kStatFlag) {
    const uint32_t node = ReadField(tcb, Field::FlagNode);
    const uint32_t group = node ? ReadField(node, Field::FlagNodeGroup) : 0;
    if (!group) return std::nullopt;
    return WaitObject{"flag group", group, ObjectName(group, Field::FlagName)};
  }
  if (!(stat & kStatPendAny)) return std::nullopt;
  const uint32_t event = ReadField(tcb, Field::EventPtr);
  if (!event) return std::nullopt;
  return WaitObject{EventKind(ReadField(event, Field::EventType)), event, ObjectName(event, Field::EventName)};
}

std::string KernelView::NameOf(uint32_t tcb) const {
  std::string name = ReadName(tcb, Field::TaskName);
  if (!name.empty() && name != "?") return name;
  const auto birth = births_.find(tcb);
  return birth != births_.end() ? birth->second.entry : StrPrintf("prio %u", ReadField(tcb, Field::Prio));
}

std::optional<StackRegion> KernelView::StackOf(uint32_t tcb) const {
  const uint32_t bottom = ReadField(tcb, Field::StkBottom);
  const uint32_t words = ReadField(tcb, Field::StkSize);
  if (bottom && words) return StackRegion{bottom, words * 4, false, {}};
  // Inside the array: the top element the task started with, else where it stands now.
  const auto birth = births_.find(tcb);
  const uint32_t inside = birth != births_.end() ? birth->second.top : ReadField(tcb, Field::StkPtr);
  const auto hit = image_.SymbolAt(inside);
  if (!hit || hit->symbol->size == 0) return std::nullopt;
  return StackRegion{hit->symbol->value, hit->symbol->size, true, std::string(hit->symbol->name)};
}

std::string KernelView::ObjectName(uint32_t object, Field name) const {
  std::string text = ReadName(object, name);
  return text.empty() || text == "?" ? PointerName(object) : text;
}

std::string KernelView::ObjectText(uint32_t object, bool flag_group) const {
  std::string name = ObjectName(object, flag_group ? Field::FlagName : Field::EventName);
  if (name != StrPrintf("0x%08x", object)) return name;
  return StrPrintf("%s 0x%08x", flag_group ? "flag group" : EventKind(ReadField(object, Field::EventType)), object);
}

std::string KernelView::PointerName(uint32_t address) const {
  if (const auto it = pointer_names_.find(address); it != pointer_names_.end()) return it->second;
  for (const Symbol& s : image_.symbols()) {
    if (s.size == 4 && Read(s.value, 4) == address) return pointer_names_[address] = std::string(s.name);
  }
  return StrPrintf("0x%08x", address);
}

void KernelView::Update() {
  running_ = ReadGlobal(Sym::Running, 1) != 0;
  current_tcb_ = ReadGlobal(Sym::TcbCur);
  ticks_ = ReadGlobal(Sym::Time);
  tasks_.clear();
  corruption_.clear();
  // Memory the firmware has overwritten may chain anywhere: only OSTCBTbl's blocks, each
  // once, are tasks.
  std::string link = "OSTCBList";
  for (uint32_t tcb = ReadGlobal(Sym::TcbList); tcb; tcb = ReadField(tcb, Field::Next)) {
    if (!layout_.IsTcb(tcb)) {
      const uint32_t table = layout_.Address(Sym::TcbTbl);
      corruption_ = StrPrintf("%s is 0x%08x, not one of OSTCBTbl's blocks (%u bytes each from 0x%08x to 0x%08x)",
                              link.c_str(), tcb, layout_.TcbSize(), table, table + layout_.TcbTableSize());
      break;
    }
    if (const auto again = std::find_if(tasks_.begin(), tasks_.end(), [tcb](const Task& t) { return t.tcb == tcb; });
        again != tasks_.end()) {
      corruption_ = StrPrintf("%s leads back to task %u \"%s\" (0x%08x), a cycle", link.c_str(), again->prio,
                              again->name.c_str(), tcb);
      break;
    }
    Task t;
    t.tcb = tcb;
    t.prio = static_cast<uint8_t>(ReadField(tcb, Field::Prio));
    t.saved_sp = ReadField(tcb, Field::StkPtr);
    t.options = static_cast<uint16_t>(ReadField(tcb, Field::Opt));
    t.switches = ReadField(tcb, Field::CtxSwCtr);
    const auto stat = static_cast<uint8_t>(ReadField(tcb, Field::Stat));
    t.ticks = static_cast<uint16_t>(ReadField(tcb, Field::Dly));
    t.suspended = stat & kStatSuspend;
    t.waits_on = WaitsOn(tcb, stat);
    if (running_ && tcb == current_tcb_)
      t.state = TaskState::Running;
    else if (t.suspended)
      t.state = TaskState::Suspended;
    else if (stat & kStatPendAny)
      t.state = TaskState::Waiting;
    else
      t.state = t.ticks ? TaskState::Delayed : TaskState::Ready;
    if (!births_.contains(tcb)) LearnEntry(tcb);
    t.stack = StackOf(tcb);
    t.name = NameOf(tcb);
    link = StrPrintf("OSTCBNext of task %u \"%s\"", t.prio, t.name.c_str());
    tasks_.push_back(std::move(t));
  }
  std::sort(tasks_.begin(), tasks_.end(), [](const Task& a, const Task& b) { return a.prio < b.prio; });
}

void KernelView::Forget() {
  births_.clear();
  pointer_names_.clear();
}

const Task* KernelView::current() const {
  if (!running_) return nullptr;
  for (const Task& t : tasks_)
    if (t.tcb == current_tcb_) return &t;
  return nullptr;
}

const Task* KernelView::ByPriority(uint8_t prio) const {
  for (const Task& t : tasks_)
    if (t.prio == prio) return &t;
  return nullptr;
}

}  // namespace sim::rtos
