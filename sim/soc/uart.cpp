#include "soc/uart.h"

namespace sim {
namespace {
constexpr uint32_t kLoopBack = 1u << 5, kErrorInterrupt = 1u << 6, kRxLevel = 1u << 8,
                   kTxLevel = 1u << 9;
constexpr uint32_t kOverrun = 1;
}  // namespace

Uart::Uart(DeviceLog& log, Scheduler& scheduler, const ClockPower& clocks,
           InterruptController& intc, std::function<void(uint8_t)> to_host)
    : RegisterDevice("UART0", log),
      scheduler_(scheduler),
      clocks_(clocks),
      intc_(intc),
      to_host_(std::move(to_host)),
      tx_event_(scheduler.Register([this](uint64_t due) { TransmitDone(due); })),
      rx_event_(scheduler.Register([this](uint64_t due) { ReceiveDone(due); })) {
  Reset();
}

void Uart::Reset() {
  scheduler_.Cancel(tx_event_);
  scheduler_.Cancel(rx_event_);
  ulcon_ = ucon_ = ufcon_ = umcon_ = ubrdiv_ = uerstat_ = 0;
  tx_holding_ = tx_shifter_ = rx_holding_ = 0;
  tx_holding_full_ = tx_shifting_ = rx_full_ = false;
  from_host_.clear();
  update_irq();
}

uint64_t Uart::FrameCycles() const {
  const uint64_t data_bits = 5 + (ulcon_ & 3);
  const uint64_t stop_bits = ulcon_ & 4 ? 2 : 1;
  const uint64_t parity_bits = ulcon_ & 0x20 ? 1 : 0;
  const uint64_t bits = 1 + data_bits + parity_bits + stop_bits;
  return bits * 16 * (uint64_t{ubrdiv_} + 1) * clocks_.FclkPerPclk();
}

uint32_t Uart::Utrstat() const {
  return (rx_full_ ? 1u : 0u) | (tx_holding_full_ ? 0u : 2u) |
         (tx_holding_full_ || tx_shifting_ ? 0u : 4u);
}

void Uart::StartTransmit(uint64_t now) {
  if (tx_shifting_ || !tx_holding_full_ || (ucon_ >> 2 & 3) == 0) return;
  tx_shifter_ = tx_holding_;
  tx_holding_full_ = false;
  tx_shifting_ = true;
  scheduler_.Schedule(tx_event_, now + FrameCycles());
  if (TxRequests() && !(ucon_ & kTxLevel)) intc_.PulseSub(InterruptController::kTxd0);
}

void Uart::TransmitDone(uint64_t due) {
  tx_shifting_ = false;
  if (ucon_ & kLoopBack) {
    Received(tx_shifter_);
  } else if (to_host_) {
    to_host_(tx_shifter_);
  }
  StartTransmit(due);
  update_irq();
}

void Uart::FromHost(std::string_view bytes) {
  for (char c : bytes) from_host_.push_back(static_cast<uint8_t>(c));
  StartReceive(scheduler_.Now());
}

void Uart::StartReceive(uint64_t now) {
  if (from_host_.empty() || scheduler_.Pending(rx_event_)) return;
  scheduler_.Schedule(rx_event_, now + FrameCycles());
}

void Uart::ReceiveDone(uint64_t due) {
  const uint8_t byte = from_host_.front();
  from_host_.pop_front();
  Received(byte);
  StartReceive(due);
}

void Uart::Received(uint8_t byte) {
  if ((ucon_ & 3) == 0) return;  // receiver disabled
  if (rx_full_) {
    uerstat_ |= kOverrun;
    if (ucon_ & kErrorInterrupt) intc_.PulseSub(InterruptController::kErr0);
  }
  rx_holding_ = byte;
  rx_full_ = true;
  if (RxRequests() && !(ucon_ & kRxLevel)) intc_.PulseSub(InterruptController::kRxd0);
  update_irq();
}

void Uart::update_irq() {
  intc_.SetSubLevel(InterruptController::kTxd0,
                    TxRequests() && (ucon_ & kTxLevel) && !tx_holding_full_);
  intc_.SetSubLevel(InterruptController::kRxd0, RxRequests() && (ucon_ & kRxLevel) && rx_full_);
}

std::optional<uint32_t> Uart::ReadReg(uint32_t offset, bool side_effects) {
  switch (offset) {
    case ULCON: return ulcon_;
    case UCON: return ucon_;
    case UFCON: return ufcon_;
    case UMCON: return umcon_;
    case UTRSTAT: return Utrstat();
    case UERSTAT: {
      const uint32_t value = uerstat_;
      if (side_effects) uerstat_ = 0;  // cleared by reading
      return value;
    }
    case UFSTAT: return 0u;
    case UMSTAT: return 1u;  // CTS active: the host always takes data
    case UTXH: return 0u;    // write-only
    case URXH:
      if (side_effects && rx_full_) {
        rx_full_ = false;
        update_irq();
      }
      return rx_holding_;
    case UBRDIV: return ubrdiv_;
    default: return std::nullopt;
  }
}

bool Uart::WriteReg(uint32_t offset, uint32_t value) {
  switch (offset) {
    case ULCON: ulcon_ = value & 0x7F; return true;
    case UCON:
      ucon_ = value & 0x7FF;
      StartTransmit(scheduler_.Now());
      update_irq();
      return true;
    case UFCON:
      ufcon_ = value & 0xF7;
      if (ufcon_ & 1) log().UnmodelledFeature(name(), "FIFO mode");
      return true;
    case UMCON: umcon_ = value & 0x11; return true;
    case UTXH:
      tx_holding_ = static_cast<uint8_t>(value);  // a byte written to a full register replaces it
      tx_holding_full_ = true;
      StartTransmit(scheduler_.Now());
      update_irq();
      return true;
    case UBRDIV: ubrdiv_ = value & 0xFFFF; return true;
    case UTRSTAT:
    case UERSTAT:
    case UFSTAT:
    case UMSTAT:
    case URXH: return true;  // read-only
    default: return false;
  }
}

}  // namespace sim
