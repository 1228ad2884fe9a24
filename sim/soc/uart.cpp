#include "soc/uart.h"

namespace sim {
namespace {
constexpr uint32_t kLoopBack = 1u << 5, kErrorInterrupt = 1u << 6, kRxTimeOut = 1u << 7, kRxLevel = 1u << 8,
                   kTxLevel = 1u << 9;
constexpr uint32_t kRxFifoReset = 1u << 1, kTxFifoReset = 1u << 2;
constexpr uint32_t kOverrun = 1;
constexpr uint64_t kTimeOutFrames = 3;
}  // namespace

Uart::Uart(unsigned index, DeviceLog& log, Scheduler& scheduler, const ClockPower& clocks, InterruptController& intc,
           std::function<void(uint8_t)> to_host)
    : RegisterDevice("UART" + std::to_string(index), log),
      scheduler_(scheduler),
      clocks_(clocks),
      intc_(intc),
      to_host_(std::move(to_host)),
      rxd_(InterruptController::kRxd0 + 3 * index),
      txd_(InterruptController::kTxd0 + 3 * index),
      err_(InterruptController::kErr0 + 3 * index),
      tx_event_(scheduler.Register([this](uint64_t due) { TransmitDone(due); })),
      rx_event_(scheduler.Register([this](uint64_t due) { ReceiveDone(due); })),
      timeout_event_(scheduler.Register([this](uint64_t) { TimedOut(); })) {
  Reset();
}

void Uart::Reset() {
  scheduler_.Cancel(tx_event_);
  scheduler_.Cancel(rx_event_);
  scheduler_.Cancel(timeout_event_);
  ulcon_ = ucon_ = ufcon_ = umcon_ = ubrdiv_ = uerstat_ = 0;
  tx_ = ByteFifo{};
  rx_ = ByteFifo{};
  tx_shifter_ = 0;
  tx_shifting_ = timed_out_ = false;
  rx_condition_ = false;
  tx_condition_ = true;
  from_host_.Clear();
  UpdateIrq();
}

uint64_t Uart::FrameCycles() const {
  return uint64_t{FrameBits()} * 16 * (uint64_t{ubrdiv_} + 1) * clocks_.CyclesPerPclk();
}

std::string Uart::Unsent() const {
  std::string bytes;
  if (tx_shifting_) bytes.push_back(static_cast<char>(tx_shifter_));
  for (unsigned i = 0; i < tx_.size(); ++i) bytes.push_back(static_cast<char>(tx_[i]));
  return bytes;
}

uint32_t Uart::Utrstat() const {
  return (rx_.empty() ? 0u : 1u) | (tx_.empty() ? 2u : 0u) | (tx_.empty() && !tx_shifting_ ? 4u : 0u);
}

uint32_t Uart::Ufstat() const {
  if (!FifoMode()) return 0;
  const auto full = [](const ByteFifo& f) { return f.size() >= ByteFifo::kDepth ? 1u : 0u; };
  return (rx_.size() & 0xF) | (tx_.size() & 0xF) << 4 | full(rx_) << 8 | full(tx_) << 9;
}

void Uart::StartTransmit(uint64_t now) {
  if (tx_shifting_ || tx_.empty() || (ucon_ >> 2 & 3) == 0) return;
  tx_shifter_ = tx_.Pop();
  tx_shifting_ = true;
  scheduler_.Schedule(tx_event_, now + FrameCycles());
  UpdateIrq();
}

void Uart::TransmitDone(uint64_t due) {
  tx_shifting_ = false;
  if (ucon_ & kLoopBack) {
    Received(tx_shifter_, due);
  } else if (to_host_) {
    to_host_(tx_shifter_);
  }
  StartTransmit(due);
  UpdateIrq();
}

void Uart::FromHost(std::string_view bytes, HostFlow flow) {
  from_host_.Append(bytes, flow);
  StartReceive(scheduler_.Now());
}

void Uart::FromHost(std::unique_ptr<SerialSource> source, HostFlow flow) {
  from_host_.Append(std::move(source), flow);
  StartReceive(scheduler_.Now());
}

void Uart::DropFreeFromHost() {
  const auto next = from_host_.Front();
  if (next && next->flow == HostFlow::Free) scheduler_.Cancel(rx_event_);
  from_host_.DropFree();
  StartReceive(scheduler_.Now());
}

void Uart::StartReceive(uint64_t now) {
  if (!ReceiverOn() || scheduler_.Pending(rx_event_)) return;
  const auto next = from_host_.Front();
  if (!next) return;
  if (next->flow == HostFlow::Controlled && (rx_.size() >= Depth() || !RxdConnected()))
    return;  // until a read, or the line is connected
  scheduler_.Schedule(rx_event_, now + FrameCycles());
}

void Uart::ReceiveDone(uint64_t due) {
  const HostLine::Byte byte = *from_host_.Front();
  const bool connected = RxdConnected();
  if (!connected && byte.flow == HostFlow::Controlled) return;  // cut off on its way: starts again once connected
  from_host_.Pop();
  if (connected) {
    Received(byte.value, due);
  } else if (rxd_wiring_.lost) {
    rxd_wiring_.lost(byte.value);
  }
  StartReceive(due);
}

void Uart::Received(uint8_t byte, uint64_t at) {
  if (!ReceiverOn()) return;  // a looped-back byte with the receiver off
  const bool overrun = rx_.size() >= Depth();
  if (receive_observer_) receive_observer_(byte, overrun);
  if (!overrun) {
    rx_.Push(byte);
  } else {
    uerstat_ |= kOverrun;
    if (ucon_ & kErrorInterrupt) intc_.PulseSub(err_);
    if (!FifoMode()) {
      rx_.ReplaceBack(byte);
      rx_condition_ = false;  // the holding register requests again for each byte
    }
  }
  RestartTimeOut(at);
  UpdateIrq();
}

uint8_t Uart::ReadReceived() {
  if (rx_.empty()) return rx_.Front();
  const uint8_t byte = rx_.Pop();
  RestartTimeOut(scheduler_.Now());
  UpdateIrq();
  StartReceive(scheduler_.Now());
  return byte;
}

// Both an arrival and a read start the three frame times again.
void Uart::RestartTimeOut(uint64_t from) {
  timed_out_ = false;
  if (FifoMode() && !rx_.empty()) {
    scheduler_.Schedule(timeout_event_, from + kTimeOutFrames * FrameCycles());
  } else {
    scheduler_.Cancel(timeout_event_);
  }
}

void Uart::TimedOut() {
  timed_out_ = true;
  UpdateIrq();
}

bool Uart::RxCondition() const {
  if (!FifoMode()) return !rx_.empty();
  const unsigned trigger = 4 * ((ufcon_ >> 4 & 3) + 1);
  return rx_.size() >= trigger || (timed_out_ && (ucon_ & kRxTimeOut));
}

bool Uart::TxCondition() const {
  const unsigned trigger = FifoMode() ? 4 * (ufcon_ >> 6 & 3) : 0;
  return tx_.size() <= trigger;
}

void Uart::UpdateIrq() {
  const bool rx = RxCondition();
  const bool tx = TxCondition();
  const bool rx_requests = (ucon_ & 3) == 1;
  const bool tx_requests = (ucon_ >> 2 & 3) == 1;
  if (rx_requests && !(ucon_ & kRxLevel) && rx && !rx_condition_) intc_.PulseSub(rxd_);
  if (tx_requests && !(ucon_ & kTxLevel) && tx && !tx_condition_) intc_.PulseSub(txd_);
  rx_condition_ = rx;
  tx_condition_ = tx;
  intc_.SetSubLevel(rxd_, rx_requests && (ucon_ & kRxLevel) && rx);
  intc_.SetSubLevel(txd_, tx_requests && (ucon_ & kTxLevel) && tx);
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
    case UFSTAT: return Ufstat();
    case UMSTAT: return 1u;  // CTS active: the host always takes data
    case UTXH: return 0u;    // write-only
    case URXH: return side_effects ? ReadReceived() : rx_.Front();
    case UBRDIV: return ubrdiv_;
    default: return std::nullopt;
  }
}

bool Uart::WriteReg(uint32_t offset, uint32_t value) {
  switch (offset) {
    case ULCON: ulcon_ = value & 0x7F; return true;
    case UCON:
      ucon_ = value & 0x7FF;
      if (ReceiverOn()) {
        StartReceive(scheduler_.Now());
      } else {
        scheduler_.Cancel(rx_event_);  // the byte on its way starts again once enabled
      }
      StartTransmit(scheduler_.Now());
      UpdateIrq();
      return true;
    case UFCON: {
      const bool was_fifo = FifoMode();
      ufcon_ = value & 0xF1;  // the reset bits clear themselves
      if (value & kRxFifoReset) rx_.Clear();
      if (value & kTxFifoReset) tx_.Clear();
      if ((value & kRxFifoReset) || FifoMode() != was_fifo) RestartTimeOut(scheduler_.Now());
      UpdateIrq();
      StartReceive(scheduler_.Now());
      return true;
    }
    case UMCON: umcon_ = value & 0x11; return true;
    case UTXH:
      if (tx_.size() < Depth()) {
        tx_.Push(static_cast<uint8_t>(value));
      } else if (!FifoMode()) {
        tx_.ReplaceBack(static_cast<uint8_t>(value));
      }
      UpdateIrq();
      StartTransmit(scheduler_.Now());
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
