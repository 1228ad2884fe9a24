#include "soc/uart.h"

#include <string>
#include <vector>

#include "soc_fixture.h"

namespace sim::test {
namespace {

using U = Uart;
using IC = InterruptController;

// At PCLK 50.7 MHz with UBRDIV 27: 50.7e6 / (16 * 28) = 113170 baud, the closest to 115200;
// one 8N1 character is 10 bits * 16 * 28 PCLK = 17920 FCLK cycles.
constexpr uint64_t kFrame = 10 * 16 * 28 * 4;

class UartTest : public SocFixture {
 protected:
  UartTest() {
    BoardClocks();
    // The firmware's Uart_Init.
    Wr(uart, U::UFCON, 0);
    Wr(uart, U::UMCON, 0);
    Wr(uart, U::ULCON, 3);
    Wr(uart, U::UCON, 0x245);
    Wr(uart, U::UBRDIV, 27);
  }

  struct Sent {
    uint8_t byte;
    uint64_t cycle;
  };
  std::vector<Sent> sent;
  Uart uart{log, scheduler, clocks, intc, [this](uint8_t b) { sent.push_back({b, clock.now}); }};
};

TEST_F(UartTest, FrameTimeAt115200Baud) {
  EXPECT_EQ(uart.FrameCycles(), kFrame);
  const double baud = static_cast<double>(kBoardPclk) / (16.0 * 28);
  EXPECT_NEAR(baud, 115200, 115200 * 0.02);
  Wr(uart, U::ULCON, 0x2F);  // 8 data bits, 2 stop bits, odd parity: 12 bits
  EXPECT_EQ(uart.FrameCycles(), 12 * 16 * 28 * 4u);
  Wr(uart, U::ULCON, 0);  // 5 data bits, 1 stop: 7 bits
  EXPECT_EQ(uart.FrameCycles(), 7 * 16 * 28 * 4u);
}

// Non-FIFO transmit: the holding register empties at once into the idle shifter; a second
// byte waits in the holding register until the first has gone out.
TEST_F(UartTest, HoldingRegisterAndShifterTiming) {
  EXPECT_EQ(Rd(uart, U::UTRSTAT), 0x6u);
  Wr(uart, U::UTXH, 'A');
  EXPECT_EQ(Rd(uart, U::UTRSTAT), 0x2u) << "holding empty, shifter busy";
  Wr(uart, U::UTXH, 'B');
  EXPECT_EQ(Rd(uart, U::UTRSTAT), 0x0u) << "holding full";

  Advance(kFrame - 1);
  EXPECT_TRUE(sent.empty());
  Advance(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].byte, 'A');
  EXPECT_EQ(Rd(uart, U::UTRSTAT), 0x2u) << "B moved to the shifter";

  Advance(kFrame);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].byte, 'B');
  EXPECT_EQ(sent[1].cycle - sent[0].cycle, kFrame);
  EXPECT_EQ(Rd(uart, U::UTRSTAT), 0x6u);
}

TEST_F(UartTest, PolledSenderLikeTheDriverGetsEveryByteInOrder) {
  const std::string text = "0000FFFF,\r\n";
  for (char c : text) {
    while ((Rd(uart, U::UTRSTAT) & 2) == 0) Advance(100);
    uart.Write(U::UTXH, static_cast<uint8_t>(c), Width::Byte);
  }
  Advance(3 * kFrame);
  std::string out;
  for (const Sent& s : sent) out.push_back(static_cast<char>(s.byte));
  EXPECT_EQ(out, text);
  // Back to back: one frame apart.
  for (size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(sent[i].cycle - sent[i - 1].cycle, kFrame);
}

TEST_F(UartTest, ReceiveFromHostWithOverrun) {
  uart.FromHost("xyz");
  EXPECT_EQ(Rd(uart, U::UTRSTAT) & 1, 0u);
  Advance(kFrame);
  EXPECT_EQ(Rd(uart, U::UTRSTAT) & 1, 1u);
  EXPECT_EQ(uart.Peek(U::URXH), uint32_t{'x'}) << "peek does not consume";
  EXPECT_EQ(Rd(uart, U::UTRSTAT) & 1, 1u);
  EXPECT_EQ(uart.Read(U::URXH, Width::Byte), uint32_t{'x'});
  EXPECT_EQ(Rd(uart, U::UTRSTAT) & 1, 0u);

  Advance(2 * kFrame);  // y and z arrive; y is not read in time
  EXPECT_EQ(Rd(uart, U::UERSTAT), 1u) << "overrun";
  EXPECT_EQ(Rd(uart, U::UERSTAT), 0u) << "cleared by reading";
  EXPECT_EQ(Rd(uart, U::URXH), uint32_t{'z'});
}

TEST_F(UartTest, ReceiverDisabledDropsBytes) {
  Wr(uart, U::UCON, 0x244);  // receive mode 0
  uart.FromHost("q");
  Advance(2 * kFrame);
  EXPECT_EQ(Rd(uart, U::UTRSTAT) & 1, 0u);
}

TEST_F(UartTest, InterruptRequestsAsSubSources) {
  // UCON 0x245: transmit interrupt as a level, while the holding register is empty.
  EXPECT_EQ(Rd(intc, IC::SUBSRCPND) & 2, 2u);
  Wr(intc, IC::SUBSRCPND, 2);
  EXPECT_EQ(Rd(intc, IC::SUBSRCPND) & 2, 2u) << "level still held";
  // Receive interrupt as a pulse on arrival.
  uart.FromHost("r");
  Advance(kFrame);
  EXPECT_EQ(Rd(intc, IC::SUBSRCPND) & 1, 1u);
  Rd(uart, U::URXH);
  Wr(intc, IC::SUBSRCPND, 1);
  EXPECT_EQ(Rd(intc, IC::SUBSRCPND) & 1, 0u);
  // With the sub-sources unmasked, UART0 (source 28) reaches the CPU.
  Wr(intc, IC::INTSUBMSK, 0x7FD);
  Wr(intc, IC::INTMSK, ~(1u << IC::kUart0));
  EXPECT_TRUE(irq);
  EXPECT_EQ(Rd(intc, IC::INTOFFSET), 28u);
}

TEST_F(UartTest, LoopBackFeedsTheReceiver) {
  Wr(uart, U::UCON, 0x245 | 0x20);
  Wr(uart, U::UTXH, 'L');
  Advance(kFrame);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(Rd(uart, U::URXH), uint32_t{'L'});
}

TEST_F(UartTest, DisabledTransmitterHoldsTheByteUntilEnabled) {
  Wr(uart, U::UCON, 0x241);  // transmit mode 0
  Wr(uart, U::UTXH, 'H');
  Advance(2 * kFrame);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(Rd(uart, U::UTRSTAT), 0x0u);
  Wr(uart, U::UCON, 0x245);
  Advance(kFrame);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].byte, 'H');
}

TEST_F(UartTest, FifoModeIsReportedOnce) {
  Wr(uart, U::UFCON, 1);
  Wr(uart, U::UFCON, 1);
  ASSERT_EQ(log_lines.size(), 1u);
  EXPECT_NE(log_lines[0].find("FIFO"), std::string::npos);
}

}  // namespace
}  // namespace sim::test
