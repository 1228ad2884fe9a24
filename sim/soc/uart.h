#pragma once
// An S3C2410 UART (UART0, 1 or 2, each an instance with its own window, interrupt
// sub-sources and host end, alike in everything else): a transmit queue feeding a shifter and a receive queue, each
// character taking one frame time at the programmed rate: (start + data + parity + stop bits) * 16 * (UBRDIV + 1) PCLK
// cycles. A byte reaches the host when its stop bit ends; bytes from the host arrive back to back, one frame time each.
// A character already on the wire keeps the rate it started with.
//
// The queues are the 16-byte FIFOs when UFCON bit 0 is set, else one-byte holding
// registers. UFCON bits 1 and 2 empty the receive and transmit FIFO (they read back as 0).
// UTRSTAT: bit 0 receive data ready, bit 1 transmit queue empty, bit 2 queue and shifter
// both empty. UFSTAT (FIFO mode; 0 otherwise): receive count in bits 3-0, transmit count in
// 7-4, receive FIFO full in bit 8 and transmit FIFO full in bit 9 (a full FIFO's count reads
// 0). UERSTAT (cleared by reading): overrun, when a byte arrives with the receive queue full.
// The new byte then replaces the unread one in the holding register, and is lost in FIFO
// mode; a byte written to a full transmit queue likewise replaces the held one, or is lost.
//
// Interrupt requests, as sub-sources RXDn/TXDn/ERRn of the interrupt controller, in pulse or
// level form per UCON bits 8 and 9. Receive: in non-FIFO mode while a byte waits (a pulse on
// every arrival); in FIFO mode while the count is at or above the trigger level (4, 8, 12 or
// 16, UFCON bits 5-4), or, with UCON bit 7, after a receive time-out: three frame times with
// bytes in the FIFO and none arriving or read (a pulse when the condition starts). Transmit:
// while the queue holds no more than the trigger level (empty, 4, 8 or 12, UFCON bits 7-6;
// empty in non-FIFO mode). Error: a pulse at an overrun, with UCON bit 6. Loop-back sends
// transmitted bytes to the receiver instead of the host.
//
// Bytes from the host wait on the wire while the receiver is disabled (UCON bits 1-0 = 0)
// and follow at the line rate once it is enabled: the host side (HostLine) holds them, or
// streams them from a source, as a terminal waiting for the board would. Each byte is
// either free (sent as soon as the line is: the firmware must read in time or lose bytes to
// overruns, as with a person at a terminal) or flow-controlled (its start bit waits until
// the receive queue has room, as from a host that watches CTS: never an overrun). Written
// bytes wait in the transmit queue while the transmitter is disabled.
//
// The receive line reaches the receiver only while the board's wiring says so (RxdWiring:
// on the board, the RXD pin's function): until then a free byte is lost as it arrives and a
// flow-controlled one waits. Without wiring the line is always connected.
//
// Not modelled: flow control (UMCON is kept, UMSTAT reports CTS active), UCLK (PCLK clocks
// the UART), infra-red mode, break, parity/frame errors and the error-status FIFO, DMA.
// Switching the FIFOs off keeps the bytes they hold.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "soc/clock_power.h"
#include "soc/host_line.h"
#include "soc/interrupt_controller.h"
#include "soc/register_device.h"
#include "soc/scheduler.h"

namespace sim {

// A UART FIFO: an array and two free-running indices, their difference the count.
class ByteFifo {
 public:
  static constexpr unsigned kDepth = 16;

  unsigned size() const { return tail_ - head_; }
  bool empty() const { return head_ == tail_; }
  void Push(uint8_t byte) { slots_[tail_++ % kDepth] = byte; }
  // Overwrites the newest byte.
  void ReplaceBack(uint8_t byte) { slots_[(tail_ - 1) % kDepth] = byte; }
  uint8_t Pop() { return slots_[head_++ % kDepth]; }
  // The oldest byte; when empty, the last one popped (what a data register keeps showing).
  uint8_t Front() const { return slots_[(empty() ? head_ - 1 : head_) % kDepth]; }
  uint8_t operator[](unsigned i) const { return slots_[(head_ + i) % kDepth]; }
  void Clear() { head_ = tail_; }
  void Snap(SnapshotIo& io) { io.Fields(slots_, head_, tail_); }

 private:
  std::array<uint8_t, kDepth> slots_{};
  uint32_t head_ = 0, tail_ = 0;
};

class Uart final : public RegisterDevice {
 public:
  static constexpr unsigned kCount = 3;
  static constexpr uint32_t kBase = 0x50000000;  // UART0's; each next one 0x4000 higher
  static constexpr uint32_t kSize = 0x4000;      // bus window
  static constexpr uint32_t BaseOf(unsigned index) { return kBase + index * kSize; }
  enum Reg : uint32_t {
    ULCON = 0x00,
    UCON = 0x04,
    UFCON = 0x08,
    UMCON = 0x0C,
    UTRSTAT = 0x10,
    UERSTAT = 0x14,
    UFSTAT = 0x18,
    UMSTAT = 0x1C,
    UTXH = 0x20,
    URXH = 0x24,
    UBRDIV = 0x28,
  };

  // UART number `index` (0 to kCount - 1).
  Uart(unsigned index, DeviceLog& log, Scheduler& scheduler, const ClockPower& clocks, InterruptController& intc,
       std::function<void(uint8_t)> to_host);
  void Reset();
  // Told of each byte the receiver takes in, and whether it overran the receive queue.
  void SetReceiveObserver(std::function<void(uint8_t byte, bool overrun)> observer) {
    receive_observer_ = std::move(observer);
  }
  // Whether the host's end of the receive line reaches the receiver now, and who hears of a
  // byte lost because it does not; RxdChanged() after each change of the first.
  struct RxdWiring {
    std::function<bool()> connected;
    std::function<void(uint8_t)> lost;
  };
  void WireRxd(RxdWiring wiring) { rxd_wiring_ = std::move(wiring); }
  void RxdChanged() { StartReceive(scheduler_.Now()); }

  // Registers, both queues, the shifters and the bytes still on the host's side of the line.
  void Snap(SnapshotIo& io) {
    io.Section("uart");
    io.Fields(ulcon_, ucon_, ufcon_, umcon_, ubrdiv_, uerstat_, tx_, rx_, tx_shifter_, tx_shifting_, timed_out_,
              rx_condition_, tx_condition_, from_host_);
  }
  // Bytes from the host, queued on the wire behind those still waiting.
  void FromHost(std::string_view bytes, HostFlow flow);
  void FromHost(std::unique_ptr<SerialSource> source, HostFlow flow);
  // Free bytes from the host not yet arrived, and dropping them (the one arriving too).
  size_t FreeFromHostWaiting() const { return from_host_.FreeWaiting(); }
  void DropFreeFromHost();

  // Core cycles per character at the present settings.
  uint64_t FrameCycles() const;
  // The programmed frame: ULCON's data bits (5-8), parity mode (bits 5-3) and stop bits.
  unsigned DataBits() const { return 5 + (ulcon_ & 3); }
  unsigned ParityMode() const { return (ulcon_ >> 3) & 7; }
  unsigned StopBits() const { return ulcon_ & 4 ? 2 : 1; }
  // Bits on the wire per character: start, data, parity (modes 4-7 send one), stop.
  unsigned FrameBits() const { return 1 + DataBits() + (ParityMode() >= 4 ? 1 : 0) + StopBits(); }
  // Written bytes not yet at the host: the one in the shifter, then the transmit queue.
  std::string Unsent() const;

 private:
  std::optional<uint32_t> ReadReg(uint32_t offset, bool side_effects) override;
  bool WriteReg(uint32_t offset, uint32_t value) override;
  bool FifoMode() const { return ufcon_ & 1; }
  unsigned Depth() const { return FifoMode() ? ByteFifo::kDepth : 1; }
  bool ReceiverOn() const { return (ucon_ & 3) != 0; }
  bool RxdConnected() const { return !rxd_wiring_.connected || rxd_wiring_.connected(); }
  uint32_t Utrstat() const;
  uint32_t Ufstat() const;
  void StartTransmit(uint64_t now);
  void TransmitDone(uint64_t due);
  void StartReceive(uint64_t now);
  void ReceiveDone(uint64_t due);
  void Received(uint8_t byte, uint64_t at);
  uint8_t ReadReceived();
  void RestartTimeOut(uint64_t from);
  void TimedOut();
  // Whether each request's condition holds, apart from UCON's mode and type.
  bool RxCondition() const;
  bool TxCondition() const;
  void UpdateIrq();

  Scheduler& scheduler_;
  const ClockPower& clocks_;
  InterruptController& intc_;
  std::function<void(uint8_t)> to_host_;
  const unsigned rxd_, txd_, err_;  // its interrupt sub-sources
  std::function<void(uint8_t, bool)> receive_observer_;
  RxdWiring rxd_wiring_;
  Scheduler::EventId tx_event_, rx_event_, timeout_event_;

  uint32_t ulcon_ = 0, ucon_ = 0, ufcon_ = 0, umcon_ = 0, ubrdiv_ = 0, uerstat_ = 0;
  ByteFifo tx_, rx_;
  uint8_t tx_shifter_ = 0;
  bool tx_shifting_ = false;
  bool timed_out_ = false;
  // The conditions at the last update, for the pulse at each start.
  bool rx_condition_ = false, tx_condition_ = true;
  HostLine from_host_;  // bytes on the wire, the first one arriving
};

}  // namespace sim
