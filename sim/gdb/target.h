#pragma once
// What the GDB server needs from a debuggee: registers, memory, breakpoints and running.
// Register numbers follow the target description the target supplies (RegisterLayout).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim::gdb {

// The target's registers as the debugger sees them.
struct RegisterLayout {
  // The XML target description the debugger reads (qXfer:features:read:target.xml), which
  // names and numbers the registers.
  std::string description;
  int count;  // registers 0 to count - 1 travel in 'g' and 'G'
  // A 'G' packet writes the PC last, so that the target checks it against the status word
  // the packet carries; `c ADDR` and `s ADDR` write it.
  int pc;
  // When a 'G' packet is refused the old status word goes back first, so that the
  // registers it banks are restored in their own mode.
  int status;
};

// Signal numbers GDB understands in stop replies.
enum class Signal : uint8_t { Interrupt = 2, IllegalInstruction = 4, Trap = 5, Segfault = 11, Alarm = 14 };

class Target {
 public:
  virtual ~Target() = default;

  virtual const RegisterLayout& Registers() const = 0;
  virtual uint32_t ReadRegister(int n) = 0;               // 0 <= n < Registers().count
  virtual bool WriteRegister(int n, uint32_t value) = 0;  // false when the value is refused
  // All or nothing: false when any byte is not accessible.
  virtual bool ReadMemory(uint32_t address, std::span<uint8_t> out) = 0;
  virtual bool WriteMemory(uint32_t address, std::span<const uint8_t> data) = 0;
  // Both succeed when there is nothing to do (already set, not set); false is a refusal.
  virtual bool InsertBreakpoint(uint32_t address) = 0;
  virtual bool RemoveBreakpoint(uint32_t address) = 0;
  // Data watchpoints, `length` bytes from `address`: the stop comes right after the
  // accessing instruction. Insert is false when no more can be set; a target without
  // watchpoints refuses them all.
  enum class Watch : uint8_t { Write = 2, Read = 3, Access = 4 };  // as Z2, Z3, Z4 number them
  virtual bool InsertWatchpoint(Watch, uint32_t, uint32_t) { return false; }
  virtual bool RemoveWatchpoint(Watch, uint32_t, uint32_t) { return true; }
  // The watchpoint the last Step or RunSlice stopped on, and the data address accessed.
  struct WatchStop {
    Watch kind;
    uint32_t address;
  };
  virtual std::optional<WatchStop> LastWatchStop() { return std::nullopt; }

  // Executes one instruction.
  virtual Signal Step() = 0;
  // Runs for a short slice of simulated time so that the server can look for an interrupt
  // between slices; returns why it stopped, or nothing when the slice simply ended.
  virtual std::optional<Signal> RunSlice() = 0;
  // What the last Step or RunSlice adds to its signal (a firmware fault's description), for
  // the debugger's console; empty when the signal says it all.
  virtual std::string StopDetail() = 0;
  // After a RunSlice: the exit status once the run is over (the debugger is told the program
  // exited and the session ends), or nothing while it goes on.
  virtual std::optional<int> Exited() { return std::nullopt; }

  // Reverse execution (ReverseStep+ and ReverseContinue+ when CanReverse): back one
  // instruction, or back to the last breakpoint or watchpoint met before the current point
  // (LastWatchStop tells which watchpoint). Either stops at the start of the recorded
  // history, if it comes first; AtHistoryStart then says so.
  virtual bool CanReverse() const { return false; }
  virtual Signal StepBack() { return Signal::Trap; }
  virtual Signal ContinueBack() { return Signal::Trap; }
  virtual bool AtHistoryStart() { return false; }

  // A `monitor` command line; returns the text for the debugger's console.
  virtual std::string Monitor(std::string_view command) = 0;

  // Threads (a kernel's tasks), listed fresh whenever asked. A target without them has one
  // thread, id 1, and stop replies name none. Ids are positive.
  struct Thread {
    uint32_t id;
    std::string extra;  // what `info threads` shows beside it
  };
  virtual std::vector<Thread> Threads() { return {}; }
  // A new debugger is being served (it numbers the threads it hears of from 1 again).
  virtual void Attached() {}
  // The thread that runs (the one a stop happens in).
  virtual uint32_t CurrentThread() { return 1; }
  // The thread whose registers ReadRegister and WriteRegister reach from now on, until the
  // target runs again; false (nothing changed) when there is no such thread.
  virtual bool SelectThread(uint32_t id) { return id == 1; }
};

}  // namespace sim::gdb
