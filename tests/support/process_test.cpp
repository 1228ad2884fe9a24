// The process helper on /bin/sh: streams apart and together, input, the exit code, and a
// child that hangs or cannot start.
#include "process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

namespace test_support {
namespace {

using std::chrono::milliseconds;

TEST(Process, RunKeepsOutputAndErrorApartOrTogetherAndFeedsInput) {
  const RunResult apart =
      RunProcess({"sh", "-c", "cat; echo err >&2; exit 3"}, {.in = Stream::Text("in\n")});
  EXPECT_EQ(apart.code, 3);
  EXPECT_EQ(apart.out, "in\n");
  EXPECT_EQ(apart.err, "err\n");

  const RunResult together =
      RunProcess({"sh", "-c", "echo a; echo b >&2; echo c"}, {.err = Stream::ToStdout()});
  EXPECT_EQ(together.code, 0);
  EXPECT_EQ(together.out, "a\nb\nc\n");
  EXPECT_EQ(together.err, "");
}

// More than a pipe holds, both ways at once: neither side waits for the other.
TEST(Process, LargeInputAndOutputDoNotDeadlock) {
  const std::string big(1 << 20, 'x');
  const RunResult r = RunProcess({"cat"}, {.in = Stream::Text(big)});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.size(), big.size());
}

TEST(Process, HangIsEndedAtTheLimitAndTheSignalIsTheCallers) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunProcess({"sleep", "30"}, {.limit = milliseconds(200)}).code, -1);
  // Told with SIGINT, the child ends as it chooses to.
  const RunResult told =
      RunProcess({"sh", "-c", "trap 'echo told; exit 130' INT; while :; do sleep 0.05; done"},
                 {.limit = milliseconds(300), .signal = SIGINT});
  EXPECT_EQ(told.code, 130);
  EXPECT_EQ(told.out, "told\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(Process, ProgramThatCannotStartSaysWhy) {
  const RunResult r = RunProcess({"/nonexistent/program"});
  EXPECT_EQ(r.code, -1);
  EXPECT_NE(r.err.find("cannot start /nonexistent/program"), std::string::npos) << r.err;
}

TEST(Process, AwaitSeesOutputWhileTheChildRuns) {
  Process p({"sh", "-c", "echo ready >&2; sleep 30"}, {.err = Stream::Pipe()});
  ASSERT_TRUE(p.Await("ready\n"));
  EXPECT_EQ(p.Wait(milliseconds(100)), -1);  // still sleeping: killed
}

}  // namespace
}  // namespace test_support
