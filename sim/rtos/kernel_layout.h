#pragma once
// Where the kernel keeps its tasks in an image: the addresses of the globals the view reads
// (from the symbol table) and the offsets and sizes of the control-block fields (from the
// image's DWARF, so the view follows the kernel's header exactly as it was compiled), plus
// how the port stacks a task's saved registers. Everything the view needs from the kernel
// is listed once, in the tables of kernel_layout.cpp.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace sim {
class Image;
}

namespace sim::rtos {

// The kernel's globals.
enum class Sym : uint8_t {
  Running,     // OSRunning: multitasking has started
  TcbCur,      // OSTCBCur: the running task
  TcbList,     // OSTCBList: every created task, chained through OSTCBNext
  TcbPrioTbl,  // OSTCBPrioTbl: the task of each priority
  Time,        // OSTime: ticks since start
  IntNesting,  // OSIntNesting: interrupt depth
  TcbTbl,      // OSTCBTbl: the control blocks, every task's one of them
  kCount
};

// Control-block fields.
enum class Field : uint8_t {
  StkPtr,     // OS_TCB: saved stack pointer (the frame's address)
  StkBottom,  // lowest stack element, null for OSTaskCreate tasks
  StkSize,    // stack size in words, 0 when unknown
  Opt,        // creation options (stack checking, clearing)
  Next,       // next task in OSTCBList
  EventPtr,   // event the task waits on
  FlagNode,   // flag-wait node (on the task's stack) while it waits on a flag group
  Dly,        // ticks left of a delay or time-out
  Stat,       // OS_STAT_* bits
  Prio,
  CtxSwCtr,  // times the kernel switched to the task
  TaskName,
  EventType,  // OS_EVENT
  EventName,
  FlagType,  // OS_FLAG_GRP
  FlagName,
  FlagNodeGroup,  // OS_FLAG_NODE: the group waited on
  kCount
};

struct FieldInfo {
  uint32_t offset = 0;
  uint32_t size = 0;  // bytes; names are byte arrays
};

// The port's task frame: 17 words, lowest address first SPSR, CPSR, LR, R0-R12, PC. The
// stack pointer of a task that is not running is the frame's address plus its size.
struct TaskFrame {
  static constexpr uint32_t kWords = 17;
  static constexpr uint32_t kSpsr = 0;
  static constexpr uint32_t kCpsr = 1;
  static constexpr uint32_t kLr = 2;
  static constexpr uint32_t kR0 = 3;  // R0-R12 follow in order
  static constexpr uint32_t kPc = 16;
  // Frame word holding register n (0-15) or CPSR (16).
  static constexpr uint32_t WordOf(int n) {
    return n == 14 ? kLr : n == 15 ? kPc : n == 16 ? kCpsr : kR0 + static_cast<uint32_t>(n);
  }
};

class KernelLayout {
 public:
  // The layout of the kernel in `image`, whose DWARF is read from `elf`. Nothing when the
  // image does not define the kernel's globals (a bare-metal program); then, or when the
  // globals are there but the debug information lacks a field, `why_not` says so.
  static std::optional<KernelLayout> Find(const Image& image, const std::filesystem::path& elf,
                                          std::string* why_not = nullptr);

  uint32_t Address(Sym s) const { return symbols_[static_cast<size_t>(s)]; }
  const FieldInfo& Of(Field f) const { return fields_[static_cast<size_t>(f)]; }
  uint32_t TcbSize() const { return tcb_size_; }
  uint32_t TcbTableSize() const { return tcb_table_size_; }  // bytes
  // Whether `address` is one of OSTCBTbl's blocks: the table's base plus a whole number of
  // blocks, inside the table.
  bool IsTcb(uint32_t address) const;

 private:
  std::array<uint32_t, static_cast<size_t>(Sym::kCount)> symbols_{};
  std::array<FieldInfo, static_cast<size_t>(Field::kCount)> fields_{};
  uint32_t tcb_size_ = 0;
  uint32_t tcb_table_size_ = 0;
};

}  // namespace sim::rtos
