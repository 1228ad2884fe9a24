#pragma once
#include <cstdint>

#include "base/snapshot.h"

namespace sim {

// The CP15 registers (ARM920T TRM 2.3). ID (c0, op2 0) and cache type (c0, op2 1) read as an
// ARM920T; control (c1): M (the MMU), A (alignment checking), S and R (permissions), I
// (fetches stall nothing), V (high vectors), iA and nF (bits 31 and 30: the clocking mode,
// BusModeOf); it reads back as the TRM's table 2-10 gives: bits 6-3 read as one, bits 11-10
// and the reserved 29-15 as zero (their read is unpredictable, their write should be zero),
// the others as written (B, RR kept but not modelled); TTB (c2), domain access (c3) and FCSE PID (c13)
// feed the MMU; data and prefetch fault status (c5, op2 0 and 1) and fault address (c6) are
// set by aborts; c7 maintains the caches and the write buffer (c7,c0,4 waits for an
// interrupt), c9 is the caches' lockdown, c8 invalidates TLBs, c10 their lockdown; c15 is
// ignored.
struct Cp15 {
  static constexpr uint32_t kId = 0x41129200;
  static constexpr uint32_t kCacheType = 0x0D172172;
  static constexpr uint32_t kControlReadsOne = 0x00000078;
  static constexpr uint32_t kControlWritable = 0xC0007387;
  static constexpr uint32_t kControlReset = kControlReadsOne;  // fast bus mode, everything off
  static constexpr uint32_t ControlReadBack(uint32_t written) {
    return (written & kControlWritable) | kControlReadsOne;
  }
  uint32_t control = kControlReset;
  uint32_t ttb = 0;
  uint32_t domain = 0;
  uint32_t fsr = 0;   // data fault status: domain in bits 7-4, status in bits 3-0
  uint32_t ifsr = 0;  // prefetch fault status
  uint32_t far = 0;
  uint32_t fcse_pid = 0;

  void Snap(SnapshotIo& io) { io.Fields(control, ttb, domain, fsr, ifsr, far, fcse_pid); }
};

// The core's clocking mode (ARM920T TRM chapter 5, control bits iA:nF). Fast bus: the core runs
// from the bus clock (HCLK on the S3C2410) and FCLK is ignored, the mode at reset.
// Synchronous (nF only) and asynchronous (both): the core runs from FCLK and waits for the
// bus clock only for bus accesses; synchronous requires FCLK to be a whole multiple of the
// bus clock, which the S3C2410's dividers always give (HCLK = FCLK or FCLK / 2), so on this
// chip both run the core alike. iA without nF is reserved: the core stays in fast bus mode.
enum class BusMode : uint8_t { FastBus, Synchronous, Asynchronous };

constexpr BusMode BusModeOf(uint32_t control) {
  if (!(control & 1u << 30)) return BusMode::FastBus;
  return control & 1u << 31 ? BusMode::Asynchronous : BusMode::Synchronous;
}

}  // namespace sim
