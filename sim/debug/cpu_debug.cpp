#include "debug/cpu_debug.h"

#include <algorithm>
#include <utility>

namespace sim {

CpuDebug::CpuDebug(Cpu& cpu, std::function<void(uint32_t)> on_probe) : cpu_(cpu), on_probe_(std::move(on_probe)) {
  cpu_.SetDebugHooks(this);
}

CpuDebug::~CpuDebug() {
  ClearBreakpoints();
  ClearProbes();
  for (const Watchpoint& w : watchpoints_) cpu_.UnmarkDataRange(w.address, w.length);
  cpu_.SetDebugHooks(nullptr);
}

bool CpuDebug::HasBreakpoint(uint32_t address) const {
  return std::find(breakpoints_.begin(), breakpoints_.end(), address) != breakpoints_.end();
}

bool CpuDebug::AddBreakpoint(uint32_t address) {
  if (HasBreakpoint(address)) return false;
  breakpoints_.push_back(address);
  cpu_.MarkAddress(address);
  return true;
}

bool CpuDebug::RemoveBreakpoint(uint32_t address) {
  const auto it = std::find(breakpoints_.begin(), breakpoints_.end(), address);
  if (it == breakpoints_.end()) return false;
  breakpoints_.erase(it);
  cpu_.UnmarkAddress(address);
  return true;
}

void CpuDebug::ClearBreakpoints() {
  for (const uint32_t b : breakpoints_) cpu_.UnmarkAddress(b);
  breakpoints_.clear();
}

void CpuDebug::AddProbe(uint32_t address) {
  if (std::find(probes_.begin(), probes_.end(), address) != probes_.end()) return;
  probes_.push_back(address);
  cpu_.MarkAddress(address);
}

void CpuDebug::ClearProbes() {
  for (const uint32_t p : probes_) cpu_.UnmarkAddress(p);
  probes_.clear();
}

bool CpuDebug::StopAt(uint32_t pc) { return HasBreakpoint(pc); }

void CpuDebug::BeforeExecute(uint32_t pc) {
  if (on_probe_ && std::find(probes_.begin(), probes_.end(), pc) != probes_.end()) on_probe_(pc);
}

bool CpuDebug::AddWatchpoint(uint32_t address, uint32_t length, WatchKind kind) {
  if (length == 0 || watchpoints_.size() >= kMaxWatchpoints) return false;
  watchpoints_.push_back({address, length, kind});
  cpu_.MarkDataRange(address, length);
  return true;
}

bool CpuDebug::RemoveWatchpoint(uint32_t address, uint32_t length, WatchKind kind) {
  const auto it = std::find_if(watchpoints_.begin(), watchpoints_.end(), [&](const Watchpoint& w) {
    return w.address == address && w.length == length && w.kind == kind;
  });
  if (it == watchpoints_.end()) return false;
  watchpoints_.erase(it);
  cpu_.UnmarkDataRange(address, length);
  return true;
}

std::optional<CpuDebug::WatchHit> CpuDebug::TakeWatchHit() { return std::exchange(watch_hit_, std::nullopt); }

bool CpuDebug::OnDataAccess(uint32_t va, uint32_t size, bool write) {
  if (watch_hit_) return false;  // the first hit of the instruction is the one reported
  for (const Watchpoint& w : watchpoints_) {
    if (w.kind == (write ? WatchKind::Read : WatchKind::Write)) continue;
    // Offsets from the watchpoint's start (wrapping): the access [va, va + size) touches
    // [address, address + length) when it starts inside, or the watchpoint starts inside it.
    const uint32_t into = va - w.address, before = w.address - va;
    if (into >= w.length && before >= size) continue;
    watch_hit_ = WatchHit{w.kind, into < w.length ? va : w.address};
    return true;
  }
  return false;
}

}  // namespace sim
