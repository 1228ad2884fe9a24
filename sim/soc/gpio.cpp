#include "soc/gpio.h"

namespace sim {
namespace {

constexpr const auto& kPins = Gpio::kPins;
constexpr uint32_t kEintPendMask = 0x00FFFFF0;  // EINT4-23

uint32_t PinMask(unsigned pins) { return pins >= 32 ? ~0u : (1u << pins) - 1; }

uint32_t ConMask(unsigned port) { return port == 0 ? PinMask(kPins[0]) : PinMask(2 * kPins[port]); }

unsigned Index(Gpio::Port port) { return static_cast<unsigned>(port); }

// The pin of EINT line n.
std::pair<Gpio::Port, unsigned> EintPin(unsigned n) {
  return n < 8 ? std::pair{Gpio::Port::F, n} : std::pair{Gpio::Port::G, n - 8};
}

}  // namespace

Gpio::Gpio(DeviceLog& log, InterruptController& intc, std::function<void()> outputs_changed)
    : RegisterDevice("GPIO", log), intc_(intc), outputs_changed_(std::move(outputs_changed)) {
  Reset(ResetCause::PowerOn);
}

void Gpio::Reset(ResetCause cause) {
  for (PortRegs& port : ports_) {
    port.con = 0;
    port.dat = 0;
    port.up = 0;  // pull-ups on
  }
  ports_[0].con = ConMask(0);  // port A: all address/control functions
  misccr_ = 0x00010330;
  dclkcon_ = 0;
  extint_.fill(0);
  eintflt_.fill(0);
  eintmask_ = kEintPendMask;
  eintpend_ = 0;
  gstatus2_ = cause == ResetCause::PowerOn ? 1 : 4;
  gstatus3_ = gstatus4_ = 0;
  eint_levels_ = 0;
  for (unsigned n = 0; n < 24; ++n) {
    const auto [port, pin] = EintPin(n);
    eint_levels_ |= static_cast<uint32_t>(Level(port, pin)) << n;
  }
  UpdateIrq();
}

uint32_t Gpio::Function(Port port, unsigned pin) const {
  if (port == Port::A) return ports_[0].con >> pin & 1;
  return ports_[Index(port)].con >> (2 * pin) & 3;
}

std::optional<bool> Gpio::Output(Port port, unsigned pin) const {
  const bool output = port == Port::A ? Function(port, pin) == 0 : Function(port, pin) == 1;
  if (!output) return std::nullopt;
  return (ports_[Index(port)].dat >> pin & 1) != 0;
}

bool Gpio::Level(Port port, unsigned pin) const {
  if (const auto driven = Output(port, pin)) return *driven;
  const PortRegs& regs = ports_[Index(port)];
  if (regs.driven >> pin & 1) return (regs.driven_level >> pin & 1) != 0;
  return true;
}

uint32_t Gpio::PortLevels(Port port) const {
  uint32_t levels = 0;
  for (unsigned pin = 0; pin < kPins[Index(port)]; ++pin) {
    levels |= static_cast<uint32_t>(Level(port, pin)) << pin;
  }
  return levels;
}

void Gpio::Drive(Port port, unsigned pin, std::optional<bool> level) {
  PortRegs& regs = ports_[Index(port)];
  const uint32_t bit = 1u << pin;
  regs.driven = level ? regs.driven | bit : regs.driven & ~bit;
  regs.driven_level = level.value_or(false) ? regs.driven_level | bit : regs.driven_level & ~bit;
  UpdateIrq();
}

void Gpio::UpdateIrq() {
  uint32_t levels = 0;
  for (unsigned n = 0; n < 24; ++n) {
    const auto [port, pin] = EintPin(n);
    const bool level = Level(port, pin);
    levels |= static_cast<uint32_t>(level) << n;
    const bool was = eint_levels_ >> n & 1;
    bool held = false, edge = false;
    if (Function(port, pin) == 2) {
      switch (extint_[n / 8] >> (4 * (n % 8)) & 7) {
        case 0: held = !level; break;
        case 1: held = level; break;
        case 2:
        case 3: edge = was && !level; break;
        case 4:
        case 5: edge = !was && level; break;
        default: edge = was != level; break;
      }
    }
    if (n < 4) {
      intc_.SetLevel(InterruptController::kEint0 + n, held);
      if (edge) intc_.Pulse(InterruptController::kEint0 + n);
    } else if (held || edge) {
      eintpend_ |= 1u << n;
    }
  }
  eint_levels_ = levels;
  const uint32_t requests = eintpend_ & ~eintmask_;
  intc_.SetLevel(InterruptController::kEint4To7, (requests & 0xF0) != 0);
  intc_.SetLevel(InterruptController::kEint8To23, (requests & 0xFFFF00) != 0);
}

std::optional<uint32_t> Gpio::ReadReg(uint32_t offset, bool) {
  if (offset < MISCCR) {
    const unsigned port = offset / 0x10;
    switch (offset % 0x10) {
      case 0: return ports_[port].con;
      case 4: return port == 0 ? ports_[0].dat : PortLevels(static_cast<Port>(port));
      case 8:
        if (port == 0) return std::nullopt;
        return ports_[port].up;
      default: return std::nullopt;
    }
  }
  if (offset >= EINTFLT0 && offset <= EINTFLT3) return eintflt_[(offset - EINTFLT0) / 4];
  switch (offset) {
    case MISCCR: return misccr_;
    case DCLKCON: return dclkcon_;
    case EXTINT0:
    case EXTINT1:
    case EXTINT2: return extint_[(offset - EXTINT0) / 4];
    case EINTMASK: return eintmask_;
    case EINTPEND: return eintpend_;
    case GSTATUS0: return 0u;
    case GSTATUS1: return 0x32410000u;
    case GSTATUS2: return gstatus2_;
    case GSTATUS3: return gstatus3_;
    case GSTATUS4: return gstatus4_;
    default: return std::nullopt;
  }
}

bool Gpio::WriteReg(uint32_t offset, uint32_t value) {
  if (offset < MISCCR) {
    const unsigned port = offset / 0x10;
    PortRegs& regs = ports_[port];
    switch (offset % 0x10) {
      case 0: regs.con = value & ConMask(port); break;
      case 4: regs.dat = value & PinMask(kPins[port]); break;
      case 8:
        if (port == 0) return false;
        regs.up = value & PinMask(kPins[port]);
        return true;
      default: return false;
    }
    UpdateIrq();
    if (outputs_changed_) outputs_changed_();
    return true;
  }
  if (offset >= EINTFLT0 && offset <= EINTFLT3) {
    eintflt_[(offset - EINTFLT0) / 4] = value;
    return true;
  }
  switch (offset) {
    case MISCCR: misccr_ = value; return true;
    case DCLKCON: dclkcon_ = value; return true;
    case EXTINT0:
    case EXTINT1:
    case EXTINT2: extint_[(offset - EXTINT0) / 4] = value; break;
    case EINTMASK: eintmask_ = value & kEintPendMask; break;
    case EINTPEND: eintpend_ &= ~value; break;  // write 1 to clear
    case GSTATUS0:
    case GSTATUS1: return true;                       // read-only
    case GSTATUS2: gstatus2_ &= ~value; return true;  // write 1 to clear
    case GSTATUS3: gstatus3_ = value; return true;
    case GSTATUS4: gstatus4_ = value; return true;
    default: return false;
  }
  UpdateIrq();
  return true;
}

}  // namespace sim
