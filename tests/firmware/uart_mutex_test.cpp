// The example image whose three tasks print on UART0 under a mutex: the tasks keep
// colliding (the low one prints without pause, the others wake in the middle of its lines),
// and still every line comes out whole, each task's lines in order and complete.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "board_run.h"

namespace fwtest {
namespace {

TEST(UartMutexExample, LinesAreNeverInterleaved) {
  BoardRun run(FirmwareBuild() / "examples/uart_mutex.elf");
  const std::regex done(R"(done: (\d+) waits for the UART\r\n)");
  std::smatch m;
  for (uint64_t t = 0; t < 5 * kSecond && !std::regex_search(run.Serial(), m, done);
       t += 50 * kMs) {
    ASSERT_EQ(run.Run(50 * kMs), sim::RunOutcome::TimeReached) << run.FaultReport();
  }
  ASSERT_TRUE(std::regex_search(run.Serial(), m, done)) << run.Serial();
  const unsigned waits = std::stoul(m[1]);
  EXPECT_GT(waits, 3u) << "the tasks never collided: the test would show nothing";
  EXPECT_EQ(run.WordAt("UartWaits"), waits);

  const std::regex line(R"((high|mid|low) +(\d+): the quick brown fox jumps over the lazy dog)");
  const std::map<std::string, unsigned> lines = {{"high", 8}, {"mid", 6}, {"low", 30}};
  std::map<std::string, unsigned> seen;
  std::istringstream in(run.Serial().substr(0, m.position(0)));
  for (std::string text; std::getline(in, text);) {
    ASSERT_FALSE(text.empty() || text.back() != '\r') << "line without CR LF: " << text;
    text.pop_back();
    std::smatch l;
    ASSERT_TRUE(std::regex_match(text, l, line)) << "cut line: \"" << text << "\"";
    EXPECT_EQ(std::stoul(l[2]), ++seen[l[1]]) << text;
  }
  EXPECT_EQ(seen, lines);
}

}  // namespace
}  // namespace fwtest
