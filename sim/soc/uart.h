#pragma once
// S3C2410 UART0 in non-FIFO mode: a transmit holding register feeding a shifter, a receive
// holding register, each character taking one frame time at the programmed rate: (start +
// data + parity + stop bits) * 16 * (UBRDIV + 1) PCLK cycles. A byte reaches the host when
// its stop bit ends; bytes from the host arrive back to back, one frame time each. A
// character already on the wire keeps the rate it started with.
//
// UTRSTAT: bit 0 receive holding register full, bit 1 transmit holding register empty, bit
// 2 holding register and shifter both empty. UERSTAT (cleared by reading): overrun, when a
// byte arrives before the previous one was read (the new byte replaces it). Interrupt
// requests as sub-sources RXD0/TXD0/ERR0 in pulse or level form per UCON; loop-back sends
// transmitted bytes to the receiver instead of the host.
//
// Not modelled: the FIFOs (UFCON is kept, transfers stay single-byte, UFSTAT reads 0), flow
// control (UMCON is kept, UMSTAT reports CTS active), UCLK (PCLK clocks the UART), infra-red
// mode, break, parity/frame errors, receive time-out, DMA. Bytes arriving while the receiver
// is disabled (UCON bits 1-0 = 0) are lost, as on the wire; written bytes wait in the holding
// register while the transmitter is disabled.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string_view>

#include "soc/clock_power.h"
#include "soc/interrupt_controller.h"
#include "soc/register_device.h"
#include "soc/scheduler.h"

namespace sim {

class Uart final : public RegisterDevice {
 public:
  static constexpr uint32_t kBase = 0x50000000;
  static constexpr uint32_t kSize = 0x4000;  // bus window (UART1 follows)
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

  Uart(DeviceLog& log, Scheduler& scheduler, const ClockPower& clocks, InterruptController& intc,
       std::function<void(uint8_t)> to_host);
  void Reset();
  void FromHost(std::string_view bytes);

  // FCLK cycles per character at the present settings.
  uint64_t FrameCycles() const;

 private:
  std::optional<uint32_t> ReadReg(uint32_t offset, bool side_effects) override;
  bool WriteReg(uint32_t offset, uint32_t value) override;
  uint32_t Utrstat() const;
  void StartTransmit(uint64_t now);
  void TransmitDone(uint64_t due);
  void StartReceive(uint64_t now);
  void ReceiveDone(uint64_t due);
  void Received(uint8_t byte);
  bool TxRequests() const { return (ucon_ >> 2 & 3) == 1; }
  bool RxRequests() const { return (ucon_ & 3) == 1; }
  void update_irq();

  Scheduler& scheduler_;
  const ClockPower& clocks_;
  InterruptController& intc_;
  std::function<void(uint8_t)> to_host_;
  Scheduler::EventId tx_event_, rx_event_;

  uint32_t ulcon_ = 0, ucon_ = 0, ufcon_ = 0, umcon_ = 0, ubrdiv_ = 0, uerstat_ = 0;
  uint8_t tx_holding_ = 0, tx_shifter_ = 0, rx_holding_ = 0;
  bool tx_holding_full_ = false, tx_shifting_ = false, rx_full_ = false;
  std::deque<uint8_t> from_host_;  // bytes on the wire, the first one arriving
};

}  // namespace sim
