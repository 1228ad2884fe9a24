#pragma once
// S3C2410 interrupt controller: 32 sources, 11 sub-sources, IRQ and FIQ outputs.
//
// Requests: a device either pulses a source (latched into SRCPND once) or holds it as a
// level (SRCPND is set again after a clear for as long as the level stays high). Sub-source
// requests work the same on SUBSRCPND; an unmasked pending sub-source holds its main source
// (UART0/1/2, ADC) as a level. When INTPND is empty the highest-priority unmasked IRQ
// source in SRCPND moves into INTPND and INTOFFSET; the IRQ line follows INTPND. FIQ is the
// unmasked FIQ-mode (INTMOD) source in SRCPND, bypassing INTPND and the arbiters.
//
// Arbitration: six first-level arbiters (sources 0-3 on requests 1-4; 4-9, 10-15, 16-21,
// 22-27 on requests 0-5; 28-31 on requests 1-4) and a second-level arbiter over them. Request
// 0 ranks first and 5 last; ARB_SEL rotates the order of 1-4; with ARB_MODE set the served
// request becomes the lowest of 1-4 (PRIORITY is updated as on the chip).
//
// Not modelled: nothing of the register interface is missing.
#include <cstdint>
#include <functional>
#include <optional>

#include "soc/register_device.h"

namespace sim {

class InterruptController final : public RegisterDevice {
 public:
  static constexpr uint32_t kBase = 0x4A000000;
  static constexpr uint32_t kSize = 0x1000;  // bus window
  enum Reg : uint32_t {
    SRCPND = 0x00,
    INTMOD = 0x04,
    INTMSK = 0x08,
    PRIORITY = 0x0C,
    INTPND = 0x10,
    INTOFFSET = 0x14,
    SUBSRCPND = 0x18,
    INTSUBMSK = 0x1C,
  };
  // Sources the models raise.
  enum Source : unsigned {
    kEint0 = 0,
    kEint4To7 = 4,
    kEint8To23 = 5,
    kWdt = 9,
    kTimer0 = 10,
    kUart0 = 28,
  };
  enum SubSource : unsigned { kRxd0 = 0, kTxd0 = 1, kErr0 = 2 };
  static constexpr unsigned kSources = 32;
  // INTOFFSET on the bus, for observers that peek at which source is being served.
  static constexpr uint32_t kIntOffsetAddress = kBase + INTOFFSET;

  // The chip's name of a source ("EINT0", "TIMER0", ...), as INTOFFSET numbers it; "IRQ" for
  // a number that is no source.
  static const char* SourceName(unsigned source);

  using LineSink = std::function<void(bool irq, bool fiq)>;

  InterruptController(DeviceLog& log, LineSink lines);
  void Reset();
  void Snap(SnapshotIo& io) {
    io.Section("interrupt controller");
    io.Fields(srcpnd_, intmod_, intmsk_, priority_, intpnd_, intoffset_, subsrcpnd_, intsubmsk_, levels_, sub_levels_,
              irq_, fiq_);
  }

  void Pulse(unsigned source);
  void SetLevel(unsigned source, bool high);
  void PulseSub(unsigned sub);
  void SetSubLevel(unsigned sub, bool high);

  bool irq() const { return irq_; }
  bool fiq() const { return fiq_; }

 private:
  std::optional<uint32_t> ReadReg(uint32_t offset, bool side_effects) override;
  bool WriteReg(uint32_t offset, uint32_t value) override;
  void UpdateIrq();
  std::optional<unsigned> Arbitrate(uint32_t candidates);

  LineSink lines_;
  uint32_t srcpnd_ = 0, intmod_ = 0, intmsk_ = 0, priority_ = 0, intpnd_ = 0, intoffset_ = 0;
  uint32_t subsrcpnd_ = 0, intsubmsk_ = 0;
  uint32_t levels_ = 0, sub_levels_ = 0;
  bool irq_ = false, fiq_ = false;
};

}  // namespace sim
