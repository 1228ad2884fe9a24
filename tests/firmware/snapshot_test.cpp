// Snapshots of the demonstration board: a run from a loaded snapshot repeats the original to
// the cycle and the byte, and a snapshot that does not belong is refused whole.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/snapshot.h"
#include "board_run.h"
#include "debug_target/history.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;
using fwtest::BoardRun;
using fwtest::kMs;
using fwtest::kSecond;

constexpr uint64_t kEndNs = 4 * kSecond;

// The demonstration's presses, with contact bounce: at 2.506 s a second press lands in the
// report of the first.
void PressLikeTheDemo(sim::Machine& m) {
  for (const uint64_t at : {1 * kSecond, 2500 * kMs, 2506 * kMs}) {
    m.PressButton(at, {5, 50'000});
    m.ReleaseButton(at + 100 * kMs, {5, 50'000});
  }
}

struct SavePoint {
  const char* name;
  uint64_t at_ns;
  bool icache = false;  // turned on from Main: fetch timing follows the cache's contents
};

class SnapshotReplay : public testing::TestWithParam<SavePoint> {};

// Loaded into a fresh board, which has no presses of its own: everything still to come
// must be in the snapshot. The state at the end is compared whole, not only what shows.
TEST_P(SnapshotReplay, RunFromTheSnapshotRepeatsTheOriginal) {
  BoardRun original(fwtest::LatencyImage());
  PressLikeTheDemo(original.machine());
  if (GetParam().icache) {
    ASSERT_TRUE(original.RunTo("Main", 10 * kMs)) << original.FaultReport();
    sim::Cpu& cpu = original.machine().cpu();
    cpu.SetControlRegister(cpu.cp15().control | 1u << 12);
  }
  ASSERT_EQ(original.Run(GetParam().at_ns - original.machine().NowNs()),
            sim::RunOutcome::TimeReached)
      << original.FaultReport();
  const std::vector<uint8_t> saved = original.machine().SaveState();
  const size_t serial_at_save = original.Serial().size();
  ASSERT_EQ(original.Run(kEndNs - original.machine().NowNs()), sim::RunOutcome::TimeReached);

  BoardRun again(fwtest::LatencyImage());
  again.machine().LoadState(saved);
  ASSERT_EQ(again.Run(kEndNs - again.machine().NowNs()), sim::RunOutcome::TimeReached)
      << again.FaultReport();
  EXPECT_EQ(again.Serial(), original.Serial().substr(serial_at_save));
  EXPECT_EQ(again.machine().Cycles(), original.machine().Cycles());
  EXPECT_EQ(again.machine().cpu().instructions(), original.machine().cpu().instructions());
  EXPECT_TRUE(again.machine().SaveState() == original.machine().SaveState());
}

INSTANTIATE_TEST_SUITE_P(Demo, SnapshotReplay,
                         testing::Values(SavePoint{"BeforeAnyPress", 500 * kMs},
                                         SavePoint{"InTheFirstPressBounce", 1 * kSecond + 120'000},
                                         SavePoint{"WhileAReportIsSent", 2503 * kMs},
                                         SavePoint{"JustAfterThePressInTheReport",
                                                   2506 * kMs + 1'000},
                                         SavePoint{"WithTheInstructionCacheOn", 2503 * kMs, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Reverse execution's record, as the debugger keeps it (a checkpoint before each 1 ms
// slice when due): back from after a press to its interrupt routine, the board is where a
// forward run stops at that routine, to the byte; one step back from there is one
// instruction before it, and a step forward gives the stop again.
TEST(History, BackToABreakpointIsTheForwardRunsStop) {
  const uint32_t isr = BoardRun(fwtest::LatencyImage()).Symbol("EInt0Isr");
  auto press = [](sim::Machine& m) {
    m.PressButton(1 * kSecond);
    m.ReleaseButton(1050 * kMs);
  };
  BoardRun forward(fwtest::LatencyImage());
  press(forward.machine());
  forward.machine().debug().AddBreakpoint(isr);
  ASSERT_EQ(forward.Run(2 * kSecond), sim::RunOutcome::Breakpoint) << forward.FaultReport();
  const std::vector<uint8_t> at_isr = forward.machine().SaveState();

  BoardRun recorded(fwtest::LatencyImage());
  press(recorded.machine());
  sim::gdb::History history(recorded.machine());
  while (recorded.machine().NowNs() < 1100 * kMs) {
    history.Record();
    ASSERT_EQ(recorded.Run(kMs), sim::RunOutcome::TimeReached) << recorded.FaultReport();
  }
  const std::string serial = recorded.Serial();
  recorded.machine().debug().AddBreakpoint(isr);
  const sim::gdb::History::Stop stop = history.ContinueBack();
  EXPECT_FALSE(stop.at_start);
  EXPECT_EQ(recorded.machine().cpu().state().r[15], isr);
  EXPECT_TRUE(recorded.machine().SaveState() == at_isr);
  EXPECT_EQ(recorded.Serial(), serial) << "the replay is not heard by the outputs";

  const uint64_t count = recorded.machine().cpu().instructions();
  history.StepBack();
  EXPECT_EQ(recorded.machine().cpu().instructions(), count - 1);
  recorded.machine().Step();
  EXPECT_TRUE(recorded.machine().SaveState() == at_isr);
}

struct Refusal {
  const char* name;
  std::vector<uint8_t> (*spoil)(std::vector<uint8_t> file, const std::vector<uint8_t>& payload,
                                uint64_t image);
  const char* says;
};

const Refusal kRefusals[] = {
    {"FlippedByte",
     [](std::vector<uint8_t> f, const std::vector<uint8_t>&, uint64_t) {
       f[f.size() / 2] ^= 0x10;
       return f;
     },
     "snapshot damaged (checksum does not match)"},
    {"CutShort",
     [](std::vector<uint8_t> f, const std::vector<uint8_t>&, uint64_t) {
       f.resize(f.size() - 100);
       return f;
     },
     "snapshot damaged (length does not match)"},
    {"AnotherImage",
     [](std::vector<uint8_t>, const std::vector<uint8_t>& p, uint64_t image) {
       return sim::SealSnapshot(p, {std::string(sim::Machine::kSnapshotLayout), image + 1});
     },
     "snapshot of another image"},
    {"AnotherSimulator",
     [](std::vector<uint8_t>, const std::vector<uint8_t>& p, uint64_t image) {
       return sim::SealSnapshot(p, {"s3c2410-sim state 0", image});
     },
     "snapshot from another simulator (s3c2410-sim state 0)"},
    {"NotASnapshot",
     [](std::vector<uint8_t> f, const std::vector<uint8_t>&, uint64_t) {
       f[0] = 0x7F;
       return f;
     },
     "not a snapshot (no snapshot header)"},
    // Sealed as it should be, but the state stops half-way: found only once the core and
    // more have been read, so the board must be put back.
    {"StateCutHalfWay",
     [](std::vector<uint8_t>, const std::vector<uint8_t>& p, uint64_t image) {
       return sim::SealSnapshot(std::span(p).first(p.size() / 2),
                                {std::string(sim::Machine::kSnapshotLayout), image});
     },
     "snapshot ends early (in part 'memory')"},
};

class SnapshotRefused : public testing::TestWithParam<Refusal> {};

TEST_P(SnapshotRefused, WithOneLineAndTheBoardUntouched) {
  BoardRun run(fwtest::LatencyImage());
  const uint64_t image = run.image().Identity();
  PressLikeTheDemo(run.machine());
  ASSERT_EQ(run.Run(1500 * kMs), sim::RunOutcome::TimeReached);
  const std::vector<uint8_t> payload = run.machine().SaveState();
  const std::vector<uint8_t> file =
      GetParam().spoil(run.machine().SaveSnapshot(image), payload, image);
  ASSERT_EQ(run.Run(1 * kSecond), sim::RunOutcome::TimeReached);
  const std::vector<uint8_t> before = run.machine().SaveState();
  try {
    run.machine().LoadSnapshot(file, image);
    ADD_FAILURE() << "loaded";
  } catch (const sim::SnapshotError& e) {
    EXPECT_STREQ(e.what(), GetParam().says);
  }
  EXPECT_TRUE(run.machine().SaveState() == before);
}

INSTANTIATE_TEST_SUITE_P(Demo, SnapshotRefused, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// The command line, with kernel awareness attached: saved at a time, loaded by a second
// run, the two outputs together are the output of one run; a damaged file is one line.
TEST(SnapshotFiles, SavedAndLoadedRunsTogetherGiveTheOneRunsOutput) {
  char tmpl[] = "/tmp/fw-snapshot-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const std::string snap = (dir / "demo.snap").string();
  const std::vector<std::string> common{fwtest::SimulatorPath().string(),
                                        fwtest::LatencyImage().string(), "--leds"};
  auto run = [&](std::vector<std::string> more) {
    std::vector<std::string> argv = common;
    argv.insert(argv.end(), more.begin(), more.end());
    return test_support::RunProcess(argv);
  };
  const auto whole = run({"--for", "4s", "--press", "1s,2.5s,2.506s"});
  const auto first = run({"--for", "4s", "--press", "1s,2.5s,2.506s", "--snapshot-at", "2.503s",
                          "--snapshot-save", snap});
  const auto cut = run({"--for", "2.503s", "--press", "1s,2.5s,2.506s"});
  const auto second = run({"--for", "4s", "--snapshot-load", snap});
  ASSERT_EQ(whole.code, 0) << whole.err;
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(first.out, whole.out);  // saving changes nothing
  EXPECT_EQ(cut.out + second.out, whole.out);

  std::vector<uint8_t> bytes = sim::SealSnapshot({}, {});
  {
    std::ifstream in(snap, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  bytes[bytes.size() - 7] ^= 1;
  std::ofstream(snap, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  const auto damaged = run({"--for", "4s", "--snapshot-load", snap});
  EXPECT_EQ(damaged.code, 1);
  EXPECT_EQ(damaged.out, "");
  EXPECT_EQ(damaged.err, "s3c2410-sim: --snapshot-load " + snap +
                             ": snapshot damaged (checksum does not match)\n");
  fs::remove_all(dir);
}

}  // namespace
