#include "soc/interrupt_controller.h"

#include <vector>

#include "soc_fixture.h"

namespace sim::test {
namespace {

using IC = InterruptController;

class InterruptControllerTest : public SocFixture {};

TEST_F(InterruptControllerTest, ResetValues) {
  EXPECT_EQ(Rd(intc, IC::SRCPND), 0u);
  EXPECT_EQ(Rd(intc, IC::INTMOD), 0u);
  EXPECT_EQ(Rd(intc, IC::INTMSK), 0xFFFFFFFFu);
  EXPECT_EQ(Rd(intc, IC::PRIORITY), 0x7Fu);
  EXPECT_EQ(Rd(intc, IC::INTPND), 0u);
  EXPECT_EQ(Rd(intc, IC::INTOFFSET), 0u);
  EXPECT_EQ(Rd(intc, IC::SUBSRCPND), 0u);
  EXPECT_EQ(Rd(intc, IC::INTSUBMSK), 0x7FFu);
  EXPECT_FALSE(irq);
  EXPECT_FALSE(fiq);
}

// The firmware's protocol: a masked request waits in SRCPND, unmasking delivers it, the
// handler reads INTOFFSET and clears SRCPND then INTPND.
TEST_F(InterruptControllerTest, PendingMaskClearProtocol) {
  intc.Pulse(IC::kTimer0);
  EXPECT_EQ(Rd(intc, IC::SRCPND), 0x400u);
  EXPECT_EQ(Rd(intc, IC::INTPND), 0u);
  EXPECT_FALSE(irq);

  Wr(intc, IC::INTMSK, 0xFFFFFBFE);
  EXPECT_EQ(Rd(intc, IC::INTPND), 0x400u);
  EXPECT_EQ(Rd(intc, IC::INTOFFSET), 10u);
  EXPECT_TRUE(irq);

  // A second source arriving meanwhile waits: INTPND holds one source at a time.
  intc.Pulse(IC::kEint0);
  EXPECT_EQ(Rd(intc, IC::SRCPND), 0x401u);
  EXPECT_EQ(Rd(intc, IC::INTPND), 0x400u);

  Wr(intc, IC::SRCPND, 0x400);
  EXPECT_TRUE(irq) << "INTPND still set";
  Wr(intc, IC::INTPND, 0x400);
  EXPECT_EQ(Rd(intc, IC::INTPND), 0x1u) << "the waiting source moves up";
  EXPECT_EQ(Rd(intc, IC::INTOFFSET), 0u);
  EXPECT_TRUE(irq);

  Acknowledge(IC::kEint0);
  EXPECT_EQ(Rd(intc, IC::SRCPND), 0u);
  EXPECT_EQ(Rd(intc, IC::INTPND), 0u);
  EXPECT_FALSE(irq);
}

TEST_F(InterruptControllerTest, WritingZeroBitsClearsNothing) {
  Wr(intc, IC::INTMSK, 0);
  intc.Pulse(3);
  intc.Pulse(20);
  Wr(intc, IC::SRCPND, 0);
  Wr(intc, IC::INTPND, 0);
  EXPECT_EQ(Rd(intc, IC::SRCPND), (1u << 3) | (1u << 20));
  EXPECT_EQ(Rd(intc, IC::INTPND), 1u << 3);
  Wr(intc, IC::INTOFFSET, 7);  // read-only
  EXPECT_EQ(Rd(intc, IC::INTOFFSET), 3u);
}

TEST_F(InterruptControllerTest, LevelRequestIsLatchedAgainAfterClearWhileHeld) {
  Wr(intc, IC::INTMSK, ~1u);
  intc.SetLevel(0, true);
  Acknowledge(0);
  EXPECT_EQ(Rd(intc, IC::SRCPND), 1u);
  EXPECT_TRUE(irq);
  intc.SetLevel(0, false);
  Acknowledge(0);
  EXPECT_EQ(Rd(intc, IC::SRCPND), 0u);
  EXPECT_FALSE(irq);
}

TEST_F(InterruptControllerTest, FiqSourceBypassesIntpnd) {
  Wr(intc, IC::INTMOD, 1u << 10);
  intc.Pulse(IC::kTimer0);
  EXPECT_FALSE(fiq) << "masked";
  Wr(intc, IC::INTMSK, ~(1u << 10));
  EXPECT_TRUE(fiq);
  EXPECT_FALSE(irq);
  EXPECT_EQ(Rd(intc, IC::INTPND), 0u);
  Wr(intc, IC::SRCPND, 1u << 10);
  EXPECT_FALSE(fiq);
}

TEST_F(InterruptControllerTest, SubSourceDrivesItsMainSourceThroughIntsubmsk) {
  Wr(intc, IC::INTMSK, ~(1u << IC::kUart0));
  intc.PulseSub(IC::kRxd0);
  EXPECT_EQ(Rd(intc, IC::SUBSRCPND), 1u);
  EXPECT_EQ(Rd(intc, IC::SRCPND), 0u) << "sub-source masked";
  Wr(intc, IC::INTSUBMSK, 0x7FE);
  EXPECT_EQ(Rd(intc, IC::SRCPND), 1u << IC::kUart0);
  EXPECT_EQ(Rd(intc, IC::INTOFFSET), 28u);
  // Clearing the main source alone does not help while the sub-source is pending.
  Acknowledge(IC::kUart0);
  EXPECT_EQ(Rd(intc, IC::SRCPND), 1u << IC::kUart0);
  Wr(intc, IC::SUBSRCPND, 1);
  Acknowledge(IC::kUart0);
  EXPECT_EQ(Rd(intc, IC::SRCPND), 0u);
  EXPECT_FALSE(irq);
}

struct ArbitrationCase {
  const char* name;
  uint32_t priority;
  std::vector<unsigned> sources;
  unsigned winner;
};

class ArbitrationTest : public InterruptControllerTest, public ::testing::WithParamInterface<ArbitrationCase> {};

TEST_P(ArbitrationTest, PicksTheHighestPrioritySource) {
  const ArbitrationCase& c = GetParam();
  Wr(intc, IC::PRIORITY, c.priority);
  for (unsigned source : c.sources) intc.Pulse(source);
  Wr(intc, IC::INTMSK, 0);
  EXPECT_EQ(Rd(intc, IC::INTOFFSET), c.winner);
  EXPECT_EQ(Rd(intc, IC::INTPND), 1u << c.winner);
}

// Arbiters: ARB0 sources 0-3 on requests 1-4, ARB1-4 six sources each on 0-5, ARB5 sources
// 28-31 on 1-4; ARB6 ranks ARB0 first and ARB5 last by default.
INSTANTIATE_TEST_SUITE_P(Cases, ArbitrationTest,
                         ::testing::Values(ArbitrationCase{"eint0_over_timer0", 0, {10, 0}, 0},
                                           ArbitrationCase{"timer0_over_uart0", 0, {28, 10}, 10},
                                           ArbitrationCase{"lowest_number_within_arbiter", 0, {3, 1, 2}, 1},
                                           ArbitrationCase{"arb1_request0_fixed_first", 0, {9, 4}, 4},
                                           // ARB_SEL0 = 3: order 0-4-1-2-3-5, so request 4 (source 3) leads.
                                           ArbitrationCase{"arb0_sel3", 3u << 7, {0, 3}, 3},
                                           // ARB_SEL2 = 1: order 0-2-3-4-1-5; request 0 (timer 0) still first.
                                           ArbitrationCase{"arb2_sel1_keeps_request0", 1u << 11, {10, 12}, 10},
                                           ArbitrationCase{"arb2_sel1_rotates", 1u << 11, {11, 12}, 12},
                                           // ARB_SEL6 = 2: order ARB0, ARB3, ARB4, ARB1, ARB2, ARB5.
                                           ArbitrationCase{"arb6_sel2", 2u << 19, {10, 16}, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InterruptControllerTest, RotationMakesTheServedRequestLowest) {
  // Reset PRIORITY has rotation on in every arbiter: after serving EINT0 (ARB0 request 1),
  // EINT1 outranks it.
  Wr(intc, IC::INTMSK, 0);
  intc.Pulse(0);
  EXPECT_EQ(Rd(intc, IC::INTOFFSET), 0u);
  EXPECT_EQ(Rd(intc, IC::PRIORITY) >> 7 & 3, 1u);
  intc.Pulse(1);
  Acknowledge(0);
  EXPECT_EQ(Rd(intc, IC::INTOFFSET), 1u);
  intc.Pulse(0);
  Acknowledge(1);
  EXPECT_EQ(Rd(intc, IC::INTOFFSET), 0u);

  // Without rotation the order stays fixed.
  Acknowledge(0);
  Wr(intc, IC::PRIORITY, 0);
  intc.Pulse(0);
  intc.Pulse(1);
  Acknowledge(0);
  intc.Pulse(0);
  Acknowledge(1);
  EXPECT_EQ(Rd(intc, IC::INTOFFSET), 0u) << "EINT0 first again";
}

// The names follow INTOFFSET's numbering (a shifted table would name every interrupt
// wrongly in timelines) and the bus address is where the register reads.
TEST_F(InterruptControllerTest, SourceNamesFollowIntoffset) {
  EXPECT_STREQ(IC::SourceName(IC::kEint0), "EINT0");
  EXPECT_STREQ(IC::SourceName(IC::kEint8To23), "EINT8_23");
  EXPECT_STREQ(IC::SourceName(IC::kWdt), "WDT");
  EXPECT_STREQ(IC::SourceName(IC::kTimer0), "TIMER0");
  EXPECT_STREQ(IC::SourceName(IC::kUart0), "UART0");
  EXPECT_STREQ(IC::SourceName(IC::kSources - 1), "ADC");
  EXPECT_STREQ(IC::SourceName(IC::kSources), "IRQ");
  EXPECT_EQ(IC::kIntOffsetAddress, 0x4A000014u);
}

TEST_F(InterruptControllerTest, UnknownOffsetLoggedOnceAndReadsZero) {
  EXPECT_EQ(intc.Read(0x20, Width::Word), 0u);  // just past INTSUBMSK
  EXPECT_EQ(intc.Read(0x20, Width::Word), 0u);
  intc.Write(0x20, 5, Width::Word);
  ASSERT_EQ(log_lines.size(), 1u);
  EXPECT_NE(log_lines[0].find("0x020"), std::string::npos) << log_lines[0];
  intc.Write(0x124, 5, Width::Word);
  EXPECT_EQ(log_lines.size(), 2u);
}

}  // namespace
}  // namespace sim::test
