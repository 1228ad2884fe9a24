#include "soc/interrupt_controller.h"

#include <array>

namespace sim {
namespace {

constexpr uint32_t kSubSourceMask = 0x7FF;

constexpr std::array<const char*, InterruptController::kSources> kSourceNames{
    "EINT0",  "EINT1",  "EINT2",     "EINT3",  "EINT4_7", "EINT8_23", "NOTUSED6", "BAT_FLT", "TICK", "WDT",  "TIMER0",
    "TIMER1", "TIMER2", "TIMER3",    "TIMER4", "UART2",   "LCD",      "DMA0",     "DMA1",    "DMA2", "DMA3", "SDI",
    "SPI0",   "UART1",  "NOTUSED24", "USBD",   "USBH",    "IIC",      "UART0",    "SPI1",    "RTC",  "ADC"};

// Sub-source groups and the main source each one drives.
struct SubGroup {
  uint32_t subs;
  unsigned source;
};
constexpr std::array<SubGroup, 4> kSubGroups{{
    {0x007, 28},  // RXD0, TXD0, ERR0 -> UART0
    {0x038, 23},  // RXD1, TXD1, ERR1 -> UART1
    {0x1C0, 15},  // RXD2, TXD2, ERR2 -> UART2
    {0x600, 31},  // TC, ADC -> ADC
}};

// First-level arbiter k: its request r carries source kArbFirst[k] + r (where that lies in
// the arbiter's 0-31 range of real sources).
constexpr std::array<int, 6> kArbFirst{-1, 4, 10, 16, 22, 27};

int RequestOf(unsigned source) {
  if (source < 4) return static_cast<int>(source) + 1;
  if (source < 28) return static_cast<int>(source - 4) % 6;
  return static_cast<int>(source - 27);
}

unsigned ArbiterOf(unsigned source) {
  if (source < 4) return 0;
  if (source < 28) return 1 + (source - 4) / 6;
  return 5;
}

// Requests in priority order for ARB_SEL `sel`: 0 first, 1-4 rotated, 5 last.
std::array<int, 6> Order(uint32_t sel) {
  std::array<int, 6> order{0, 0, 0, 0, 0, 5};
  for (int i = 0; i < 4; ++i) order[1 + i] = 1 + static_cast<int>((sel + i) % 4);
  return order;
}

}  // namespace

const char* InterruptController::SourceName(unsigned source) {
  return source < kSourceNames.size() ? kSourceNames[source] : "IRQ";
}

InterruptController::InterruptController(DeviceLog& log, LineSink lines)
    : RegisterDevice("interrupt controller", log), lines_(std::move(lines)) {
  Reset();
}

void InterruptController::Reset() {
  srcpnd_ = 0;
  intmod_ = 0;
  intmsk_ = 0xFFFFFFFF;
  priority_ = 0x7F;
  intpnd_ = 0;
  intoffset_ = 0;
  subsrcpnd_ = 0;
  intsubmsk_ = kSubSourceMask;
  levels_ = 0;
  sub_levels_ = 0;
  UpdateIrq();
}

void InterruptController::Pulse(unsigned source) {
  srcpnd_ |= 1u << source;
  UpdateIrq();
}

void InterruptController::SetLevel(unsigned source, bool high) {
  levels_ = high ? levels_ | (1u << source) : levels_ & ~(1u << source);
  UpdateIrq();
}

void InterruptController::PulseSub(unsigned sub) {
  subsrcpnd_ |= 1u << sub;
  UpdateIrq();
}

void InterruptController::SetSubLevel(unsigned sub, bool high) {
  sub_levels_ = high ? sub_levels_ | (1u << sub) : sub_levels_ & ~(1u << sub);
  UpdateIrq();
}

std::optional<uint32_t> InterruptController::ReadReg(uint32_t offset, bool) {
  switch (offset) {
    case SRCPND: return srcpnd_;
    case INTMOD: return intmod_;
    case INTMSK: return intmsk_;
    case PRIORITY: return priority_;
    case INTPND: return intpnd_;
    case INTOFFSET: return intoffset_;
    case SUBSRCPND: return subsrcpnd_;
    case INTSUBMSK: return intsubmsk_;
    default: return std::nullopt;
  }
}

bool InterruptController::WriteReg(uint32_t offset, uint32_t value) {
  switch (offset) {
    case SRCPND: srcpnd_ &= ~value; break;  // write 1 to clear
    case INTMOD: intmod_ = value; break;
    case INTMSK: intmsk_ = value; break;
    case PRIORITY: priority_ = value & 0x1FFFFF; break;
    case INTPND:  // write 1 to clear; INTOFFSET follows
      intpnd_ &= ~value;
      if (intpnd_ == 0) intoffset_ = 0;
      break;
    case INTOFFSET: break;                                         // read-only
    case SUBSRCPND: subsrcpnd_ &= ~value & kSubSourceMask; break;  // write 1 to clear
    case INTSUBMSK: intsubmsk_ = value & kSubSourceMask; break;
    default: return false;
  }
  UpdateIrq();
  return true;
}

std::optional<unsigned> InterruptController::Arbitrate(uint32_t candidates) {
  if (candidates == 0) return std::nullopt;
  // Each first-level arbiter's winner, then the second level over the arbiters.
  std::array<int, 6> winner{-1, -1, -1, -1, -1, -1};
  for (unsigned source = 0; source < 32; ++source) {
    if ((candidates >> source & 1) == 0) continue;
    const unsigned arb = ArbiterOf(source);
    const uint32_t sel = priority_ >> (7 + 2 * arb) & 3;
    const int req = RequestOf(source);
    if (winner[arb] < 0) {
      winner[arb] = req;
      continue;
    }
    for (int r : Order(sel)) {
      if (r == winner[arb]) break;
      if (r == req) {
        winner[arb] = req;
        break;
      }
    }
  }
  int arb6 = -1;
  for (int r : Order(priority_ >> 19 & 3)) {
    if (winner[r] >= 0) {
      arb6 = r;
      break;
    }
  }
  // Rotation: the served request drops to the lowest of requests 1-4.
  auto rotate = [this](unsigned arb, int req) {
    if ((priority_ >> arb & 1) == 0 || req < 1 || req > 4) return;
    const uint32_t shift = 7 + 2 * arb;
    priority_ = (priority_ & ~(3u << shift)) | (static_cast<uint32_t>(req % 4) << shift);
  };
  const int req = winner[arb6];
  rotate(static_cast<unsigned>(arb6), req);
  rotate(6, arb6);
  return static_cast<unsigned>(arb6 == 0 ? req - 1 : kArbFirst[arb6] + req);
}

void InterruptController::UpdateIrq() {
  subsrcpnd_ |= sub_levels_;
  uint32_t sub_driven = 0;
  for (const SubGroup& group : kSubGroups) {
    if (subsrcpnd_ & ~intsubmsk_ & group.subs) sub_driven |= 1u << group.source;
  }
  srcpnd_ |= levels_ | sub_driven;
  if (intpnd_ == 0) {
    if (const auto source = Arbitrate(srcpnd_ & ~intmsk_ & ~intmod_)) {
      intpnd_ = 1u << *source;
      intoffset_ = *source;
    }
  }
  const bool irq = intpnd_ != 0;
  const bool fiq = (srcpnd_ & intmod_ & ~intmsk_) != 0;
  if (irq != irq_ || fiq != fiq_) {
    irq_ = irq;
    fiq_ = fiq;
    if (lines_) lines_(irq_, fiq_);
  }
}

}  // namespace sim
