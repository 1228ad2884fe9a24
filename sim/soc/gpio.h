#pragma once
// S3C2410 I/O ports A-H and external-interrupt control.
//
// Each port keeps CON, DAT and UP (port A: CON and DAT). A pin configured as output (port A:
// CON bit 0) drives its DAT bit; every other pin reads the level driven from outside, or
// high when nothing drives it (pull-up, or the board's own pull resistors). EINT0-7 live on
// GPF0-7 and EINT8-23 on GPG0-15, active when the pin's function is 2; EXTINT0-2 select per
// line low level, high level, falling, rising or both edges. EINT0-3 request sources 0-3
// directly (edges as pulses, levels held); EINT4-23 latch into EINTPEND (write 1 to clear,
// set again while a level holds) and request sources 4 and 5 through EINTMASK.
//
// GSTATUS1 reads the chip ID 0x32410000; GSTATUS2 tells power-on (bit 0) from watchdog
// (bit 2) reset, write 1 to clear.
//
// Not modelled: the alternate functions themselves (the board wires the UARTs' data pins to
// their host ends by the functions selected, see Board; address lines, ...), the
// digital filters (EINTFLT kept), MISCCR/DCLKCON effects (kept), GSTATUS0 pin status (0).
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "soc/interrupt_controller.h"
#include "soc/register_device.h"

namespace sim {

class Gpio final : public RegisterDevice {
 public:
  static constexpr uint32_t kBase = 0x56000000;
  static constexpr uint32_t kSize = 0x1000;  // bus window
  enum class Port : unsigned { A, B, C, D, E, F, G, H };
  static constexpr unsigned kPorts = 8;
  static constexpr std::array<unsigned, kPorts> kPins{23, 11, 16, 16, 16, 8, 16, 11};  // pins of each port
  enum Reg : uint32_t {
    GPACON = 0x00,  // port n: CON at 0x10 * n, DAT at +4, UP at +8
    GPFCON = 0x50,
    GPFDAT = 0x54,
    GPFUP = 0x58,
    GPHCON = 0x70,
    GPHDAT = 0x74,
    GPHUP = 0x78,
    MISCCR = 0x80,
    DCLKCON = 0x84,
    EXTINT0 = 0x88,
    EXTINT1 = 0x8C,
    EXTINT2 = 0x90,
    EINTFLT0 = 0x94,
    EINTFLT3 = 0xA0,
    EINTMASK = 0xA4,
    EINTPEND = 0xA8,
    GSTATUS0 = 0xAC,
    GSTATUS1 = 0xB0,
    GSTATUS2 = 0xB4,
    GSTATUS3 = 0xB8,
    GSTATUS4 = 0xBC,
  };
  enum class ResetCause { PowerOn, Watchdog };

  // `outputs_changed` is called after every write that may change a pin's driven level
  // (not by Reset: the owner looks at the pins after resetting).
  Gpio(DeviceLog& log, InterruptController& intc, std::function<void()> outputs_changed);
  void Reset(ResetCause cause);
  void Snap(SnapshotIo& io) {
    io.Section("gpio");
    io.Fields(ports_, misccr_, dclkcon_, extint_, eintflt_, eintmask_, eintpend_, gstatus2_, gstatus3_, gstatus4_,
              eint_levels_);
  }

  // Drives a pin from outside; nothing (nullopt) lets it float high.
  void Drive(Port port, unsigned pin, std::optional<bool> level);
  // The level an output pin drives, or nullopt when the pin is not an output.
  std::optional<bool> Output(Port port, unsigned pin) const;
  bool Level(Port port, unsigned pin) const;
  // The pin's function: its field of the port's CON register (port A: its bit).
  uint32_t Function(Port port, unsigned pin) const;

 private:
  struct PortRegs {
    uint32_t con = 0, dat = 0, up = 0;
    uint32_t driven = 0, driven_level = 0;  // pins driven from outside, and their levels

    void Snap(SnapshotIo& io) { io.Fields(con, dat, up, driven, driven_level); }
  };

  std::optional<uint32_t> ReadReg(uint32_t offset, bool side_effects) override;
  bool WriteReg(uint32_t offset, uint32_t value) override;
  uint32_t PortLevels(Port port) const;
  // Edge detection and the EINT requests, from the present pin levels.
  void UpdateIrq();

  InterruptController& intc_;
  std::function<void()> outputs_changed_;
  std::array<PortRegs, kPorts> ports_{};
  uint32_t misccr_ = 0, dclkcon_ = 0;
  std::array<uint32_t, 3> extint_{};
  std::array<uint32_t, 4> eintflt_{};
  uint32_t eintmask_ = 0, eintpend_ = 0;
  uint32_t gstatus2_ = 0, gstatus3_ = 0, gstatus4_ = 0;
  uint32_t eint_levels_ = 0;  // EINT0-23 pin levels at the last update, for edges
};

}  // namespace sim
