// Board drivers through the drivers image's fixed transcript.
#include <gtest/gtest.h>

#include <string>

#include "board_run.h"

namespace fwtest {
namespace {

TEST(Drivers, SerialTranscriptAndLeds) {
  BoardRun run(DriversImage());
  ASSERT_EQ(run.Run(200 * kMs), sim::RunOutcome::TimeReached) << run.FaultReport();
  ASSERT_EQ(run.WordAt("DriversDone"), 1u) << "serial so far: " << run.Serial();
  std::string expected =
      "<>"                 // empty string: nothing
      "<\r\n>"             // line feed: carriage return first
      "<\r>"               // carriage return alone
      "<a\r\nb\r\n>"       // two line feeds in a string
      "<00000000>"
      "<FFFFFFFF>"
      "<000001F2>"
      "<-42|ok|beef>"
      "<" + std::string(255, '0') +  // "%0300d" of 7: 299 zeros and a 7, the first 255 sent
      ">"
      "<no heap>";  // the C library's allocator gets no memory
  EXPECT_EQ(run.Serial(), expected);
  EXPECT_EQ(run.machine().Leds(), 0x2) << "Led_Display(0x12) lights LED 1 alone";
}

}  // namespace
}  // namespace fwtest
