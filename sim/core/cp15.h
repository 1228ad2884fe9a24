#pragma once
#include <cstdint>

#include "base/snapshot.h"

namespace sim {

// The CP15 registers (ARM920T TRM 2.3). ID (c0, op2 0) and cache type (c0, op2 1) read as an
// ARM920T; control (c1): M (the MMU), A (alignment checking), S and R (permissions), I
// (fetches stall nothing), V (high vectors); TTB (c2), domain access (c3) and FCSE PID (c13)
// feed the MMU; data and prefetch fault status (c5, op2 0 and 1) and fault address (c6) are
// set by aborts; c7 maintains the caches and the write buffer (c7,c0,4 waits for an
// interrupt), c9 is the caches' lockdown, c8 invalidates TLBs, c10 their lockdown; c15 is
// ignored.
struct Cp15 {
  static constexpr uint32_t kId = 0x41129200;
  static constexpr uint32_t kCacheType = 0x0D172172;
  static constexpr uint32_t kControlReset = 0x00000078;
  uint32_t control = kControlReset;
  uint32_t ttb = 0;
  uint32_t domain = 0;
  uint32_t fsr = 0;   // data fault status: domain in bits 7-4, status in bits 3-0
  uint32_t ifsr = 0;  // prefetch fault status
  uint32_t far = 0;
  uint32_t fcse_pid = 0;

  void Snap(SnapshotIo& io) { io.Fields(control, ttb, domain, fsr, ifsr, far, fcse_pid); }
};

}  // namespace sim
