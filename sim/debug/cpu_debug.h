#pragma once
// Breakpoints, data watchpoints and probes for one core, kept beside it (the core only marks
// addresses and checks data accesses for this layer, through CpuDebugHooks, without knowing
// what for).
//
// A breakpoint stops a run before its instruction (Cpu::Run returns Breakpoint); one at the
// PC where a run starts is stepped over, except after a run that ended waiting for an
// interrupt. A watchpoint (a debugger's watch, rwatch, awatch), checked against the virtual
// addresses the core issues, any length and alignment, ends the run right after the
// accessing instruction, as a breakpoint does, and TakeWatchHit() says which; without any,
// data accesses take the path they take without. A probe reports the execution of its
// address (kernel awareness: the entries of the kernel's services) without stopping.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/cpu.h"

namespace sim {

class CpuDebug final : public CpuDebugHooks {
 public:
  // Becomes `cpu`'s debug layer; `on_probe` hears of each probe's execution.
  explicit CpuDebug(Cpu& cpu, std::function<void(uint32_t pc)> on_probe = {});
  ~CpuDebug() override;
  CpuDebug(const CpuDebug&) = delete;
  CpuDebug& operator=(const CpuDebug&) = delete;

  bool AddBreakpoint(uint32_t address);     // false if already set
  bool RemoveBreakpoint(uint32_t address);  // false if not set
  void ClearBreakpoints();
  bool HasBreakpoint(uint32_t address) const;

  enum class WatchKind : uint8_t { Write, Read, Access };
  struct WatchHit {
    WatchKind kind;
    uint32_t address;  // the first watched byte the access touched
  };
  static constexpr size_t kMaxWatchpoints = 8;
  bool AddWatchpoint(uint32_t address, uint32_t length, WatchKind kind);     // false: full, length 0
  bool RemoveWatchpoint(uint32_t address, uint32_t length, WatchKind kind);  // false if not set
  std::optional<WatchHit> TakeWatchHit();

  void AddProbe(uint32_t address);  // once per address
  void ClearProbes();

  // CpuDebugHooks
  bool StopAt(uint32_t pc) override;
  void BeforeExecute(uint32_t pc) override;
  bool OnDataAccess(uint32_t va, uint32_t size, bool write) override;

 private:
  struct Watchpoint {
    uint32_t address;
    uint32_t length;
    WatchKind kind;
  };

  Cpu& cpu_;
  std::function<void(uint32_t)> on_probe_;
  std::vector<uint32_t> breakpoints_;
  std::vector<uint32_t> probes_;
  std::vector<Watchpoint> watchpoints_;
  std::optional<WatchHit> watch_hit_;
};

}  // namespace sim
