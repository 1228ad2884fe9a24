#include "soc/gpio.h"

#include "soc_fixture.h"

namespace sim::test {
namespace {

using G = Gpio;
using IC = InterruptController;
constexpr uint32_t GPGCON = 0x60;

class GpioTest : public SocFixture {
 protected:
  GpioTest() { Wr(intc, IC::INTMSK, 0); }

  // The firmware's EInt0Init, with a chosen trigger mode.
  void ArmEint0(uint32_t mode) {
    Wr(gpio, G::GPFCON, (Rd(gpio, G::GPFCON) & ~0xFu) | 0x2);
    Wr(gpio, G::GPFUP, Rd(gpio, G::GPFUP) & ~0xFu);
    Wr(gpio, G::EXTINT0, (Rd(gpio, G::EXTINT0) & ~0xFu) | mode);
  }
  void Button(bool pressed) { gpio.Drive(G::Port::F, 0, pressed ? std::optional<bool>(false) : std::nullopt); }
  bool Eint0Pending() { return (Rd(intc, IC::SRCPND) & 1) != 0; }

  int output_writes = 0;
  Gpio gpio{log, intc, [this] { ++output_writes; }};
};

TEST_F(GpioTest, Eint0OnFallingEdgeOnly) {
  ArmEint0(2);
  EXPECT_FALSE(Eint0Pending());
  Button(true);
  EXPECT_TRUE(Eint0Pending());
  EXPECT_EQ(Rd(intc, IC::INTOFFSET), 0u);
  EXPECT_TRUE(irq);
  Acknowledge(IC::kEint0);
  Button(false);  // rising edge: nothing
  EXPECT_FALSE(Eint0Pending());
  EXPECT_FALSE(irq);
  Button(true);
  EXPECT_TRUE(Eint0Pending());
  // Holding the button is not a new request.
  Acknowledge(IC::kEint0);
  Button(true);
  EXPECT_FALSE(Eint0Pending());
}

struct TriggerCase {
  const char* name;
  uint32_t mode;
  bool level;                 // level mode: the request is held, not latched once
  bool on_press, on_release;  // edge modes: raised by the edge; level modes: held in that state
};

class TriggerTest : public GpioTest, public ::testing::WithParamInterface<TriggerCase> {};

TEST_P(TriggerTest, RequestFollowsTheMode) {
  const TriggerCase& c = GetParam();
  ArmEint0(c.mode);
  if (c.level) {
    // A held level is latched again right after every clear.
    Button(true);
    Acknowledge(0);
    EXPECT_EQ(Eint0Pending(), c.on_press) << "held pressed";
    Button(false);
    Acknowledge(0);
    EXPECT_EQ(Eint0Pending(), c.on_release) << "held released";
    return;
  }
  Acknowledge(0);
  Button(true);
  EXPECT_EQ(Eint0Pending(), c.on_press) << "press";
  Acknowledge(0);
  EXPECT_FALSE(Eint0Pending()) << "an edge is latched once";
  Button(false);
  EXPECT_EQ(Eint0Pending(), c.on_release) << "release";
}

INSTANTIATE_TEST_SUITE_P(
    Modes, TriggerTest,
    ::testing::Values(TriggerCase{"low_level", 0, true, true, false}, TriggerCase{"high_level", 1, true, false, true},
                      TriggerCase{"falling", 2, false, true, false}, TriggerCase{"falling_alt", 3, false, true, false},
                      TriggerCase{"rising", 4, false, false, true}, TriggerCase{"rising_alt", 5, false, false, true},
                      TriggerCase{"both", 6, false, true, true}, TriggerCase{"both_alt", 7, false, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GpioTest, PinNotInEintFunctionRaisesNothing) {
  Wr(gpio, G::EXTINT0, 2);  // falling edge, but GPF0 is an input
  Button(true);
  EXPECT_FALSE(Eint0Pending());
  EXPECT_EQ(Rd(gpio, G::GPFDAT) & 1, 0u) << "the input reads low";
  // Switching the function while the pin is already low is no edge.
  ArmEint0(2);
  EXPECT_FALSE(Eint0Pending());
}

TEST_F(GpioTest, OutputsAndInputsOnPortF) {
  // Led_Init + Led_Display(15): GPF4-7 outputs, driven low.
  Wr(gpio, G::GPFCON, (Rd(gpio, G::GPFCON) & ~0xFF00u) | 0x5500);
  Wr(gpio, G::GPFDAT, Rd(gpio, G::GPFDAT) & ~0xF0u);
  for (unsigned pin = 4; pin < 8; ++pin) EXPECT_EQ(gpio.Output(G::Port::F, pin), false);
  EXPECT_EQ(gpio.Output(G::Port::F, 0), std::nullopt);
  Wr(gpio, G::GPFDAT, (Rd(gpio, G::GPFDAT) & ~0xF0u) | 0xE0);  // Led_Display(1)
  EXPECT_EQ(gpio.Output(G::Port::F, 4), false);
  EXPECT_EQ(gpio.Output(G::Port::F, 5), true);
  // Inputs float high; the DAT latch of an input pin does not show.
  EXPECT_EQ(Rd(gpio, G::GPFDAT), 0xEFu);
  EXPECT_GE(output_writes, 3);
}

TEST_F(GpioTest, Eint4To7LatchInEintpendBehindEintmask) {
  Wr(gpio, G::GPFCON, 0x2u << 10);  // GPF5 = EINT5
  Wr(gpio, G::EXTINT0, 2u << 20);   // falling edge
  gpio.Drive(G::Port::F, 5, false);
  EXPECT_EQ(Rd(gpio, G::EINTPEND), 1u << 5);
  EXPECT_EQ(Rd(intc, IC::SRCPND), 0u) << "masked in EINTMASK after reset";
  Wr(gpio, G::EINTMASK, Rd(gpio, G::EINTMASK) & ~(1u << 5));
  EXPECT_EQ(Rd(intc, IC::INTOFFSET), uint32_t{IC::kEint4To7});
  Wr(gpio, G::EINTPEND, 1u << 5);
  Acknowledge(IC::kEint4To7);
  EXPECT_EQ(Rd(gpio, G::EINTPEND), 0u);
  EXPECT_FALSE(irq);
}

TEST_F(GpioTest, Eint8To23OnPortG) {
  Wr(gpio, GPGCON, 0x2u << 6);     // GPG3 = EINT11
  Wr(gpio, G::EXTINT1, 4u << 12);  // rising edge
  Wr(gpio, G::EINTMASK, 0);
  gpio.Drive(G::Port::G, 3, false);
  EXPECT_EQ(Rd(gpio, G::EINTPEND), 0u);
  gpio.Drive(G::Port::G, 3, true);
  EXPECT_EQ(Rd(gpio, G::EINTPEND), 1u << 11);
  EXPECT_EQ(Rd(intc, IC::INTOFFSET), uint32_t{IC::kEint8To23});
}

TEST_F(GpioTest, ResetValuesAndStatusRegisters) {
  EXPECT_EQ(Rd(gpio, G::GPACON), 0x7FFFFFu);
  EXPECT_EQ(Rd(gpio, G::GPFCON), 0u);
  EXPECT_EQ(Rd(gpio, G::GPFUP), 0u);
  EXPECT_EQ(Rd(gpio, G::EINTMASK), 0x00FFFFF0u);
  EXPECT_EQ(Rd(gpio, G::GSTATUS1), 0x32410000u);
  EXPECT_EQ(Rd(gpio, G::GSTATUS2), 1u) << "power-on reset";
  Wr(gpio, G::GSTATUS2, 1);
  EXPECT_EQ(Rd(gpio, G::GSTATUS2), 0u);
  gpio.Reset(G::ResetCause::Watchdog);
  EXPECT_EQ(Rd(gpio, G::GSTATUS2), 4u);
  // Port H (UART pins) keeps what Uart_Init writes.
  Wr(gpio, G::GPHCON, 0xAA);
  Wr(gpio, G::GPHUP, 0xFF);
  EXPECT_EQ(Rd(gpio, G::GPHCON), 0xAAu);
  EXPECT_EQ(Rd(gpio, G::GPHUP), 0xFFu);
  // Port A has no pull-up register.
  EXPECT_EQ(Rd(gpio, 0x08), 0u);
  EXPECT_EQ(log_lines.size(), 1u);
}

}  // namespace
}  // namespace sim::test
