#include "soc/uart.h"

#include <algorithm>
#include <memory>
#include <span>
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

// One of the three UARTs, set up as the firmware's Uart_Init leaves it.
class UartBench : public SocFixture {
 protected:
  explicit UartBench(unsigned index) : index_(index) {
    BoardClocks();
    // The firmware's Uart_Init.
    Wr(uart, U::UFCON, 0);
    Wr(uart, U::UMCON, 0);
    Wr(uart, U::ULCON, 3);
    Wr(uart, U::UCON, 0x245);
    Wr(uart, U::UBRDIV, 27);
  }

  struct SentByte {
    uint8_t byte;
    uint64_t cycle;
  };
  // UART0's sub-source `sub0` (RXD0, TXD0, ERR0) as this instance's.
  unsigned Sub(unsigned sub0) const { return sub0 + 3 * index_; }
  unsigned Source() const {
    constexpr unsigned kSources[Uart::kCount] = {IC::kUart0, 23, 15};
    return kSources[index_];
  }
  bool SubPending(unsigned sub) { return Rd(intc, IC::SUBSRCPND) >> sub & 1; }
  void ClearSub(unsigned sub) { Wr(intc, IC::SUBSRCPND, 1u << sub); }
  std::string Sent() const {
    std::string out;
    for (const auto& s : sent) out.push_back(static_cast<char>(s.byte));
    return out;
  }
  void Send(std::string_view text) {
    for (char c : text) uart.Write(U::UTXH, static_cast<uint8_t>(c), Width::Byte);
  }

  const unsigned index_;
  std::vector<SentByte> sent;
  Uart uart{index_, log, scheduler, clocks, intc, [this](uint8_t b) { sent.push_back({b, clock.now}); }};
};

// Every test of these two runs on each of the three UARTs: one class, three instances, each
// with its own window name, interrupt sub-sources and main source.
class UartTest : public UartBench, public ::testing::WithParamInterface<unsigned> {
 protected:
  UartTest() : UartBench(GetParam()) {}
};

class UartFifoTest : public UartTest {};

std::string InstanceName(const ::testing::TestParamInfo<unsigned>& info) { return "Uart" + std::to_string(info.param); }

TEST_P(UartTest, FrameTimeAt115200Baud) {
  EXPECT_EQ(uart.name(), "UART" + std::to_string(index_));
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
TEST_P(UartTest, HoldingRegisterAndShifterTiming) {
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

TEST_P(UartTest, PolledSenderLikeTheDriverGetsEveryByteInOrder) {
  const std::string text = "0000FFFF,\r\n";
  for (char c : text) {
    while ((Rd(uart, U::UTRSTAT) & 2) == 0) Advance(100);
    uart.Write(U::UTXH, static_cast<uint8_t>(c), Width::Byte);
  }
  Advance(3 * kFrame);
  std::string out;
  for (const SentByte& s : sent) out.push_back(static_cast<char>(s.byte));
  EXPECT_EQ(out, text);
  // Back to back: one frame apart.
  for (size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(sent[i].cycle - sent[i - 1].cycle, kFrame);
}

TEST_P(UartTest, ReceiveFromHostWithOverrun) {
  uart.FromHost("xyz", HostFlow::Free);
  EXPECT_EQ(Rd(uart, U::UTRSTAT) & 1, 0u);
  Advance(kFrame);
  EXPECT_EQ(Rd(uart, U::UTRSTAT) & 1, 1u);
  EXPECT_EQ(uart.Peek(U::URXH), uint32_t{'x'}) << "peek does not consume";
  EXPECT_EQ(Rd(uart, U::UTRSTAT) & 1, 1u);
  EXPECT_EQ(uart.Read(U::URXH, Width::Byte), uint32_t{'x'});
  EXPECT_EQ(Rd(uart, U::UTRSTAT) & 1, 0u);

  Advance(kFrame);  // y arrives and is not read in time
  ClearSub(Sub(IC::kRxd0));
  Advance(kFrame);  // z replaces it
  EXPECT_TRUE(SubPending(Sub(IC::kRxd0))) << "a receive pulse for every byte";
  EXPECT_EQ(Rd(uart, U::UERSTAT), 1u) << "overrun";
  EXPECT_EQ(Rd(uart, U::UERSTAT), 0u) << "cleared by reading";
  EXPECT_EQ(Rd(uart, U::URXH), uint32_t{'z'});
}

// The host holds its bytes while the receiver is off and sends them once it is on.
TEST_P(UartTest, BytesWaitForTheReceiver) {
  Wr(uart, U::UCON, 0x244);  // receive mode 0
  uart.FromHost("qr", HostFlow::Free);
  Advance(5 * kFrame);
  EXPECT_EQ(Rd(uart, U::UTRSTAT) & 1, 0u);
  Wr(uart, U::UCON, 0x245);
  Advance(kFrame - 1);
  EXPECT_EQ(Rd(uart, U::UTRSTAT) & 1, 0u) << "a whole frame after the receiver is on";
  Advance(1);
  EXPECT_EQ(Rd(uart, U::URXH), uint32_t{'q'});
  // Switched off with 'r' on the wire: it starts again from the beginning when enabled.
  Advance(kFrame / 2);
  Wr(uart, U::UCON, 0x244);
  Advance(2 * kFrame);
  Wr(uart, U::UCON, 0x245);
  Advance(kFrame);
  EXPECT_EQ(Rd(uart, U::URXH), uint32_t{'r'});
  EXPECT_EQ(Rd(uart, U::UERSTAT), 0u);
}

// While the board's wiring keeps the receive line from the receiver, a free byte arriving is
// lost and told, a flow-controlled one waits, and one cut off on its way starts again once
// the line is connected.
TEST_P(UartTest, ACutReceiveLineLosesFreeBytesAndHoldsControlledOnes) {
  bool connected = false;
  std::string lost;
  uart.WireRxd({[&] { return connected; }, [&](uint8_t b) { lost.push_back(static_cast<char>(b)); }});
  uart.FromHost("ab", HostFlow::Free);
  uart.FromHost("c", HostFlow::Controlled);
  Advance(5 * kFrame);
  EXPECT_EQ(lost, "ab");
  EXPECT_EQ(Rd(uart, U::UTRSTAT) & 1, 0u) << "c waits";
  connected = true;
  uart.RxdChanged();
  Advance(kFrame / 2);
  connected = false;  // with c on the wire
  Advance(kFrame);
  EXPECT_EQ(Rd(uart, U::UTRSTAT) & 1, 0u);
  connected = true;
  uart.RxdChanged();
  Advance(kFrame - 1);
  EXPECT_EQ(Rd(uart, U::UTRSTAT) & 1, 0u) << "a whole frame after the line is connected";
  Advance(1);
  EXPECT_EQ(Rd(uart, U::URXH), uint32_t{'c'});
  EXPECT_EQ(lost, "ab");
}

TEST_P(UartTest, InterruptRequestsAsSubSources) {
  // UCON 0x245: transmit interrupt as a level, while the holding register is empty.
  EXPECT_EQ(Rd(intc, IC::SUBSRCPND), 1u << Sub(IC::kTxd0)) << "its own sub-source only";
  ClearSub(Sub(IC::kTxd0));
  EXPECT_TRUE(SubPending(Sub(IC::kTxd0))) << "level still held";
  // Receive interrupt as a pulse on arrival.
  uart.FromHost("r", HostFlow::Free);
  Advance(kFrame);
  EXPECT_TRUE(SubPending(Sub(IC::kRxd0)));
  Rd(uart, U::URXH);
  ClearSub(Sub(IC::kRxd0));
  EXPECT_FALSE(SubPending(Sub(IC::kRxd0)));
  // With its transmit sub-source unmasked, the UART's main source (28, 23, 15) reaches the CPU.
  Wr(intc, IC::INTSUBMSK, 0x7FF & ~(1u << Sub(IC::kTxd0)));
  Wr(intc, IC::INTMSK, ~(1u << Source()));
  EXPECT_TRUE(irq);
  EXPECT_EQ(Rd(intc, IC::INTOFFSET), Source());
}

TEST_P(UartTest, LoopBackFeedsTheReceiver) {
  Wr(uart, U::UCON, 0x245 | 0x20);
  Wr(uart, U::UTXH, 'L');
  Advance(kFrame);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(Rd(uart, U::URXH), uint32_t{'L'});
}

TEST_P(UartTest, DisabledTransmitterHoldsTheByteUntilEnabled) {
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

// Flow-controlled bytes start only when the holding register is free: none is overrun.
TEST_P(UartTest, FlowControlledBytesWaitForRoom) {
  uart.FromHost("xyz", HostFlow::Controlled);
  Advance(5 * kFrame);
  EXPECT_EQ(Rd(uart, U::URXH), uint32_t{'x'});
  Advance(kFrame - 1);
  EXPECT_EQ(Rd(uart, U::UTRSTAT) & 1, 0u) << "y starts at the read";
  Advance(1);
  EXPECT_EQ(Rd(uart, U::URXH), uint32_t{'y'});
  Wr(uart, U::UFCON, 0x01);
  uart.FromHost(std::string(20, '.'), HostFlow::Controlled);
  Advance(40 * kFrame);
  EXPECT_EQ(Rd(uart, U::UFSTAT), 0x100u) << "z and 15 dots; the rest wait";
  EXPECT_EQ(Rd(uart, U::UERSTAT), 0u);
  std::string got;
  for (int i = 0; i < 30; ++i) {
    Advance(kFrame);
    while (Rd(uart, U::UTRSTAT) & 1) got.push_back(static_cast<char>(Rd(uart, U::URXH)));
  }
  EXPECT_EQ(got, "z" + std::string(20, '.'));
  EXPECT_EQ(Rd(uart, U::UERSTAT), 0u);
}

// A source's bytes keep their place among held ones and are read a chunk at a time, as the
// line takes them. Dropping the free bytes (a client gone) keeps the flow-controlled ones
// and stops the free one arriving.
TEST_P(UartTest, StreamedBytesKeepTheirPlaceAndFreeOnesCanBeDropped) {
  struct Source final : SerialSource {
    size_t left = 10'000;
    unsigned reads = 0;
    size_t Read(std::span<char> into) override {
      ++reads;
      const size_t n = std::min(left, into.size());
      std::fill_n(into.begin(), n, 's');
      left -= n;
      return n;
    }
  };
  auto owned = std::make_unique<Source>();
  const Source& source = *owned;
  uart.FromHost("a", HostFlow::Controlled);
  uart.FromHost(std::move(owned), HostFlow::Controlled);
  uart.FromHost("z", HostFlow::Controlled);
  EXPECT_EQ(source.reads, 0u) << "nothing is read before the line needs it";
  std::string got;
  for (int i = 0; i < 10'010; ++i) {
    Advance(kFrame);
    if (Rd(uart, U::UTRSTAT) & 1) got.push_back(static_cast<char>(Rd(uart, U::URXH)));
  }
  EXPECT_EQ(got, "a" + std::string(10'000, 's') + "z");
  EXPECT_EQ(source.reads, 4u) << "three chunks and the end";

  uart.FromHost("FF", HostFlow::Free);
  uart.FromHost("c", HostFlow::Controlled);
  uart.FromHost("GG", HostFlow::Free);
  EXPECT_EQ(uart.FreeFromHostWaiting(), 4u);
  Advance(kFrame / 2);
  uart.DropFreeFromHost();
  EXPECT_EQ(uart.FreeFromHostWaiting(), 0u);
  Advance(kFrame - 1);
  EXPECT_EQ(Rd(uart, U::UTRSTAT) & 1, 0u) << "the F on its way is gone; c starts at the drop";
  Advance(1);
  EXPECT_EQ(Rd(uart, U::URXH), uint32_t{'c'});
  Advance(5 * kFrame);
  EXPECT_EQ(Rd(uart, U::UTRSTAT) & 1, 0u);
  EXPECT_EQ(Rd(uart, U::UERSTAT), 0u);
}

// ---- FIFO mode ----

constexpr uint32_t kUfstatRxFull = 1u << 8, kUfstatTxFull = 1u << 9;

// Sixteen bytes fill the transmit FIFO behind the shifter; a seventeenth is lost. The count
// field of a full FIFO reads 0, the full bit says why.
TEST_P(UartFifoTest, TransmitFifoFillsAndDrainsInOrder) {
  Wr(uart, U::UFCON, 0x01);
  Send("0123456789abcdefg");  // '0' goes straight to the shifter
  EXPECT_EQ(Rd(uart, U::UFSTAT), kUfstatTxFull);
  EXPECT_EQ(Rd(uart, U::UTRSTAT) & 6, 0u);
  Send("X");
  EXPECT_EQ(uart.Unsent(), "0123456789abcdefg") << "shifter, then the FIFO; X is lost";
  Advance(kFrame);
  EXPECT_EQ(Rd(uart, U::UFSTAT), 15u << 4);
  Advance(16 * kFrame);
  EXPECT_EQ(Sent(), "0123456789abcdefg");
  EXPECT_EQ(sent.back().cycle - sent.front().cycle, 16 * kFrame) << "back to back";
  EXPECT_EQ(Rd(uart, U::UFSTAT), 0u);
  EXPECT_EQ(Rd(uart, U::UTRSTAT) & 6, 6u);
}

// A sender like a FIFO driver: fill while UFSTAT's TX-full bit is clear.
TEST_P(UartFifoTest, SenderPollingTxFullLosesNothing) {
  Wr(uart, U::UFCON, 0x01);
  const std::string text = "The quick brown fox jumps over the lazy dog.\r\n";
  for (char c : text) {
    while (Rd(uart, U::UFSTAT) & kUfstatTxFull) Advance(1000);
    Send(std::string_view(&c, 1));
  }
  Advance(20 * kFrame);
  EXPECT_EQ(Sent(), text);
  for (size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(sent[i].cycle - sent[i - 1].cycle, kFrame);
}

// Sixteen bytes fill the receive FIFO; the next is lost with an overrun (and an error
// request, and the observer told), the sixteen read back in order.
TEST_P(UartFifoTest, ReceiveFifoFillsThenOverruns) {
  std::string received, overran;
  uart.SetReceiveObserver(
      [&](uint8_t byte, bool overrun) { (overrun ? overran : received).push_back(static_cast<char>(byte)); });
  Wr(uart, U::UFCON, 0x01);
  uart.FromHost("ABCDEFGHIJKLMNOPQ", HostFlow::Free);
  Advance(3 * kFrame);
  EXPECT_EQ(Rd(uart, U::UFSTAT), 3u);
  EXPECT_EQ(Rd(uart, U::UTRSTAT) & 1, 1u);
  Advance(13 * kFrame);
  EXPECT_EQ(Rd(uart, U::UFSTAT), kUfstatRxFull);
  EXPECT_EQ(Rd(uart, U::UERSTAT), 0u);
  Advance(kFrame);
  EXPECT_EQ(Rd(uart, U::UERSTAT), 1u);
  EXPECT_TRUE(SubPending(Sub(IC::kErr0))) << "UCON bit 6";
  std::string got;
  while (Rd(uart, U::UTRSTAT) & 1) got.push_back(static_cast<char>(Rd(uart, U::URXH)));
  EXPECT_EQ(got, "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(Rd(uart, U::UFSTAT), 0u);
  EXPECT_EQ(received, got);
  EXPECT_EQ(overran, "Q");
}

// UFCON bits 1 and 2 empty one FIFO each and read back as 0; the byte in the shifter still
// goes out.
TEST_P(UartFifoTest, ResetBitsEmptyOneFifoEach) {
  Wr(uart, U::UFCON, 0x11);
  uart.FromHost("rst", HostFlow::Free);
  Advance(3 * kFrame);
  Send("TUVW");
  EXPECT_EQ(Rd(uart, U::UFSTAT), 3u << 4 | 3u);
  Wr(uart, U::UFCON, 0x11 | 0x2);
  EXPECT_EQ(Rd(uart, U::UFCON), 0x11u);
  EXPECT_EQ(Rd(uart, U::UFSTAT), 3u << 4);
  Wr(uart, U::UFCON, 0x11 | 0x4);
  EXPECT_EQ(Rd(uart, U::UFSTAT), 0u);
  Advance(4 * kFrame);
  EXPECT_EQ(Sent(), "T");
  uart.FromHost("x", HostFlow::Free);
  Advance(kFrame);
  EXPECT_EQ(Rd(uart, U::URXH), uint32_t{'x'}) << "the FIFO works on after a reset";
}

struct TriggerCase {
  uint32_t ufcon;
  unsigned level;  // bytes at which the request starts (receive) or below which it holds (transmit)
};

// The trigger levels on UART0 (the instances share the code; their own parts are above).
class UartRxTriggerTest : public UartBench, public ::testing::WithParamInterface<TriggerCase> {
 protected:
  UartRxTriggerTest() : UartBench(0) {}
};

// Level requests: receive while the count is at or above the trigger level.
TEST_P(UartRxTriggerTest, ReceiveRequestAtTheTriggerLevel) {
  const TriggerCase& c = GetParam();
  Wr(uart, U::UCON, 0x105);  // receive interrupt as a level, no time-out
  Wr(uart, U::UFCON, c.ufcon);
  uart.FromHost(std::string(17, '.'), HostFlow::Free);
  Advance((c.level - 1) * kFrame);
  EXPECT_FALSE(SubPending(Sub(IC::kRxd0)));
  Advance(kFrame);
  EXPECT_TRUE(SubPending(Sub(IC::kRxd0)));
  Rd(uart, U::URXH);
  ClearSub(Sub(IC::kRxd0));
  EXPECT_FALSE(SubPending(Sub(IC::kRxd0))) << "below the trigger level again";
  Advance(20 * kFrame);
  EXPECT_TRUE(SubPending(Sub(IC::kRxd0))) << "no time-out, but the count is up again";
}

INSTANTIATE_TEST_SUITE_P(Levels, UartRxTriggerTest,
                         ::testing::Values(TriggerCase{0x01, 4}, TriggerCase{0x11, 8}, TriggerCase{0x21, 12},
                                           TriggerCase{0x31, 16}));

class UartTxTriggerTest : public UartBench, public ::testing::WithParamInterface<TriggerCase> {
 protected:
  UartTxTriggerTest() : UartBench(0) {}
};

// Level requests: transmit while the count is at or below the trigger level; a pulse when it
// gets there.
TEST_P(UartTxTriggerTest, TransmitRequestAtTheTriggerLevel) {
  const TriggerCase& c = GetParam();
  for (const uint32_t ucon : {0x205u, 0x005u}) {
    SCOPED_TRACE(ucon);
    Wr(uart, U::UCON, ucon);
    Wr(uart, U::UFCON, c.ufcon);
    Send(std::string(17, '.'));  // shifter and a full FIFO
    ClearSub(Sub(IC::kTxd0));
    Advance((16 - c.level - 1) * kFrame);
    EXPECT_FALSE(SubPending(Sub(IC::kTxd0)));
    Advance(kFrame);
    EXPECT_TRUE(SubPending(Sub(IC::kTxd0)));
    ClearSub(Sub(IC::kTxd0));
    EXPECT_EQ(SubPending(Sub(IC::kTxd0)), ucon == 0x205u) << "a level holds, a pulse was once";
    Advance(20 * kFrame);
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, UartTxTriggerTest,
                         ::testing::Values(TriggerCase{0x01, 0}, TriggerCase{0x41, 4}, TriggerCase{0x81, 8},
                                           TriggerCase{0xC1, 12}));

// Fewer bytes than the trigger level: with UCON bit 7 the receive request comes three frame
// times after the last arrival; a read starts the three frame times again, an empty FIFO
// ends the request.
TEST_P(UartFifoTest, ReceiveTimeOut) {
  Wr(uart, U::UCON, 0x3C5);  // levels, time-out on
  Wr(uart, U::UFCON, 0x11);  // trigger level 8
  uart.FromHost("abc", HostFlow::Free);
  Advance(3 * kFrame);
  Advance(3 * kFrame - 1);
  EXPECT_FALSE(SubPending(Sub(IC::kRxd0)));
  Advance(1);
  EXPECT_TRUE(SubPending(Sub(IC::kRxd0)));
  EXPECT_EQ(Rd(uart, U::URXH), uint32_t{'a'});
  ClearSub(Sub(IC::kRxd0));
  EXPECT_FALSE(SubPending(Sub(IC::kRxd0))) << "the read ends the time-out";
  Advance(3 * kFrame);
  EXPECT_TRUE(SubPending(Sub(IC::kRxd0))) << "and starts it again";
  Rd(uart, U::URXH);
  Rd(uart, U::URXH);
  ClearSub(Sub(IC::kRxd0));
  Advance(10 * kFrame);
  EXPECT_FALSE(SubPending(Sub(IC::kRxd0))) << "empty: no time-out";

  // Without UCON bit 7 the bytes wait silently; in pulse mode the time-out pulses once.
  Wr(uart, U::UCON, 0x345);
  uart.FromHost("d", HostFlow::Free);
  Advance(10 * kFrame);
  EXPECT_FALSE(SubPending(Sub(IC::kRxd0)));
  Rd(uart, U::URXH);
  Wr(uart, U::UCON, 0x285);
  uart.FromHost("e", HostFlow::Free);
  Advance(4 * kFrame);
  EXPECT_TRUE(SubPending(Sub(IC::kRxd0)));
  ClearSub(Sub(IC::kRxd0));
  Advance(10 * kFrame);
  EXPECT_FALSE(SubPending(Sub(IC::kRxd0)));
}

// A driver's level interrupts through the controller: the UART stays requested while the FIFO
// holds its trigger level, however often the firmware acknowledges, and stops once drained.
TEST_P(UartFifoTest, LevelSubInterruptHoldsTheUartUntilDrained) {
  Wr(uart, U::UCON, 0x3C5);
  Wr(uart, U::UFCON, 0x01 | 0x6);                            // trigger level 4, both FIFOs reset
  Wr(intc, IC::INTSUBMSK, 0x7FF & ~(1u << Sub(IC::kRxd0)));  // receive only
  Wr(intc, IC::INTMSK, ~(1u << Source()));
  uart.FromHost("wxyz", HostFlow::Free);
  Advance(3 * kFrame);
  EXPECT_FALSE(irq);
  Advance(kFrame);
  EXPECT_TRUE(irq);
  ClearSub(Sub(IC::kRxd0));
  Acknowledge(Source());
  EXPECT_TRUE(irq) << "still four bytes";
  std::string got;
  while (Rd(uart, U::UFSTAT) & 0xF) got.push_back(static_cast<char>(Rd(uart, U::URXH)));
  EXPECT_EQ(got, "wxyz");
  ClearSub(Sub(IC::kRxd0));
  Acknowledge(Source());
  EXPECT_FALSE(irq);
}

INSTANTIATE_TEST_SUITE_P(Instances, UartTest, ::testing::Range(0u, Uart::kCount), InstanceName);
INSTANTIATE_TEST_SUITE_P(Instances, UartFifoTest, ::testing::Range(0u, Uart::kCount), InstanceName);

}  // namespace
}  // namespace sim::test
