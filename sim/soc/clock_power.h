#pragma once
// S3C2410 clock and power management: the main PLL, slow mode and the HCLK/PCLK dividers.
//
// FCLK = (MDIV + 8) * Fin / ((PDIV + 2) * 2^SDIV) from MPLLCON, or Fin / (2 * SLOW_VAL)
// (Fin when SLOW_VAL is 0) in slow mode; HCLK = FCLK / 2 when HDIVN is set, PCLK = HCLK / 2
// when PDIVN is set. A change takes effect at once and is reported through `changed`.
//
// The core's clock follows the core's clocking mode, which CP15 holds (SetFastBus): in fast
// bus mode, the mode at reset, it is HCLK; in synchronous or asynchronous mode FCLK. So with
// HDIVN set and the core left in fast bus mode the CPU runs at half the FCLK programmed (the
// chip manual: with HDIVN = 1 the CPU bus mode has to be changed to asynchronous). The
// simulation counts in core cycles: the peripherals' rates are in core cycles per PCLK or
// HCLK cycle.
//
// Idle: a CLKCON write with the IDLE bit (2) set stops the core until an interrupt request
// is asserted (`idle`: the core waits as for CP15's wait-for-interrupt, and the run skips
// straight to the next event); the peripherals keep running. The bit stays as written, as
// on the chip: the firmware clears it after waking.
//
// Not modelled: the PLL lock time (LOCKTIME is kept), MPLL_OFF and UCLK (UPLLCON is kept),
// CLKCON's power-off mode and its clock gates (every unit keeps running).
#include <cstdint>
#include <functional>
#include <optional>

#include "soc/register_device.h"

namespace sim {

struct ClockFrequencies {
  uint64_t core_hz = 0;  // the core's clock: FCLK, or HCLK in fast bus mode
  uint64_t fclk_hz = 0;
  uint64_t hclk_hz = 0;
  uint64_t pclk_hz = 0;
};

class ClockPower final : public RegisterDevice {
 public:
  static constexpr uint32_t kBase = 0x4C000000;
  static constexpr uint32_t kSize = 0x1000;  // bus window
  enum Reg : uint32_t {
    LOCKTIME = 0x00,
    MPLLCON = 0x04,
    UPLLCON = 0x08,
    CLKCON = 0x0C,
    CLKSLOW = 0x10,
    CLKDIVN = 0x14,
  };

  static constexpr uint32_t kClkconIdle = 1u << 2;

  ClockPower(DeviceLog& log, uint64_t crystal_hz, std::function<void()> changed, std::function<void()> idle = {});
  // Reset values; does not report a change (the machine rebases after resetting all). The
  // clocking mode is the core's and stays.
  void Reset();
  // The core's clocking mode: fast bus (the core runs from HCLK) or not (from FCLK). Does not
  // report a change: the core's owner does.
  void SetFastBus(bool fast_bus) { fast_bus_ = fast_bus; }
  void Snap(SnapshotIo& io) {
    io.Section("clock and power");
    io.Fields(locktime_, mpllcon_, upllcon_, clkcon_, clkslow_, clkdivn_, fast_bus_);
  }

  ClockFrequencies Clocks() const;
  // Core cycles per PCLK cycle (1, 2 or 4) and per HCLK cycle (1 or 2). The peripheral
  // models count in core cycles.
  uint32_t CyclesPerPclk() const;
  uint32_t CyclesPerHclk() const;

 private:
  std::optional<uint32_t> ReadReg(uint32_t offset, bool side_effects) override;
  bool WriteReg(uint32_t offset, uint32_t value) override;

  uint64_t crystal_hz_;
  std::function<void()> changed_;
  std::function<void()> idle_;
  uint32_t locktime_ = 0, mpllcon_ = 0, upllcon_ = 0, clkcon_ = 0, clkslow_ = 0, clkdivn_ = 0;
  bool fast_bus_ = true;
};

}  // namespace sim
