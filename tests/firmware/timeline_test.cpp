// The timeline and the value-change dump of a short demonstration run with one press, as
// s3c2410-sim writes them: the JSON parses, the running slices per task never overlap and
// add up with the interrupt slices to the run's time, the press gives an EINT0 slice followed
// by Task1 running, the VCD's LED edges fall at the times --leds prints, sigrok's UART
// decoder reads the serial output back from it, and the GTKWave save file shows it all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "board_run.h"
#include "process.h"

namespace fwtest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr uint64_t kRunNs = 2500 * kMs;

struct Outputs {
  std::string stdout_text;
  json timeline;
  std::string vcd;
  std::string serial;   // what --serial took
  std::string decoded;  // what sigrok-cli's UART decoder read from the VCD's TX line
  std::string gtkw;     // the save file beside the VCD
  fs::path vcd_path;
};

Outputs RunDemo() {
  char tmpl[] = "/tmp/fw-timeline-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  test_support::RunOptions options;
  options.err = test_support::Stream::ToStdout();
  const test_support::RunResult run = test_support::RunProcess(
      {SimulatorPath().string(), LatencyImage().string(), "--for", "2.5s", "--press", "1s",
       "--hold", "2ms", "--leds", "--timeline", (dir / "t.json").string(), "--vcd",
       (dir / "v.vcd").string(), "--serial", (dir / "serial.txt").string()},
      options);
  Outputs o;
  o.stdout_text = run.out;
  EXPECT_EQ(run.code, 0) << o.stdout_text;
  std::ifstream(dir / "t.json") >> o.timeline;
  const auto read = [](const fs::path& path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
  };
  o.vcd = read(dir / "v.vcd");
  o.serial = read(dir / "serial.txt");
  o.gtkw = read(dir / "v.gtkw");
  o.vcd_path = fs::absolute(dir / "v.vcd");
  // Sampled at 10 MHz, some 86 samples a bit; the running task's string signal is skipped.
  const test_support::RunResult decode = test_support::RunProcess(
      {"sigrok-cli", "-I", "vcd:downsample=100", "-i", (dir / "v.vcd").string(), "-P",
       "uart:rx=UART0_TX:baudrate=115200", "-B", "uart=rx"});
  EXPECT_EQ(decode.code, 0) << decode.err;
  o.decoded = decode.out;
  fs::remove_all(dir);
  return o;
}

// One run for all the tests.
const Outputs& Demo() {
  static const Outputs o = RunDemo();
  return o;
}

struct Slice {
  int tid;
  std::string name;
  double ts, dur;  // microseconds
  std::string task;
};

TEST(Timeline, SlicesTileTheRunAndThePressRunsTask1AfterEint0) {
  const Outputs& o = Demo();
  std::vector<Slice> slices;
  std::map<int, std::string> tracks;
  for (const json& e : o.timeline.at("traceEvents")) {
    if (e["ph"] == "M" && e["name"] == "thread_name") tracks[e["tid"]] = e["args"]["name"];
    if (e["ph"] != "X") continue;
    slices.push_back({e["tid"], e["name"], e["ts"], e["dur"],
                      e.contains("args") ? e["args"].value("task", "") : ""});
  }
  ASSERT_FALSE(slices.empty());
  EXPECT_EQ(tracks[102], "task 2 Task1");
  EXPECT_EQ(tracks[103], "task 3 Task2");
  EXPECT_EQ(tracks[163], "task 63 OS_TaskIdle");
  EXPECT_EQ(tracks[200], "IRQ EINT0");
  EXPECT_EQ(tracks[210], "IRQ TIMER0");

  // One processor: no two slices overlap, and together they cover the run.
  std::sort(slices.begin(), slices.end(),
            [](const Slice& a, const Slice& b) { return a.ts < b.ts; });
  double covered = 0, end = 0;
  for (const Slice& s : slices) {
    EXPECT_GE(s.ts, end - 1e-3) << s.name << " at " << s.ts << " us overlaps the slice before";
    end = std::max(end, s.ts + s.dur);
    covered += s.dur;
  }
  EXPECT_NEAR(end, kRunNs / 1000.0, 0.1);  // the run ends after the instruction at 2.5 s
  EXPECT_NEAR(covered, end, 0.01);

  // The press: EINT0 from the idle task, then Task1 from the routine's end.
  const auto eint0 =
      std::find_if(slices.begin(), slices.end(), [](const Slice& s) { return s.name == "EINT0"; });
  ASSERT_NE(eint0, slices.end());
  EXPECT_GE(eint0->ts, 1e6);
  EXPECT_LT(eint0->ts, 1e6 + 1);
  EXPECT_EQ(eint0->task, "OS_TaskIdle");
  ASSERT_NE(eint0 + 1, slices.end());
  EXPECT_EQ((eint0 + 1)->tid, 102);
  EXPECT_NEAR((eint0 + 1)->ts, eint0->ts + eint0->dur, 1e-3);

  // The kernel's calls name their objects; a call through a wrapper is the wrapper's alone
  // (OSTimeDlyHMSM calls OSTimeDly).
  bool posted = false, delayed = false, inner = false;
  for (const json& e : o.timeline["traceEvents"]) {
    if (e["ph"] != "i") continue;
    posted |= e["name"] == "OSSemPost mysem";
    delayed |= e["name"] == "OSTimeDlyHMSM 0:00:01.000";
    inner |= e["name"].get<std::string>().starts_with("OSTimeDly ");
  }
  EXPECT_TRUE(posted);
  EXPECT_TRUE(delayed);
  EXPECT_FALSE(inner);
}

// The kernel's categories of --trace-filter, with the instructions left out; an object
// known only by its address (the load's semaphore, a local) shows its kind.
TEST(Trace, KernelCategoriesWithoutInstructions) {
  const fs::path trace = fs::path(testing::TempDir()) / "fw-trace.txt";
  const fs::path load = LatencyImage().parent_path() / "latency_load.elf";
  struct Case {
    std::vector<std::string> args, present, absent;  // expressions, one line each
  };
  // An instruction line, and the inner call of OSTimeDlyHMSM (LoadTick calls OSTimeDly itself).
  const std::string instruction = "  [0-9a-f]{8}  [0-9a-f]{8}  ";
  const std::vector<Case> cases = {
      {{LatencyImage().string(), "--for", "1.1s", "--press", "1s", "--trace-filter",
        "tasks,calls,interrupts"},
       {R"(task switch from none to 2 "Task1"$)",
        R"(task switch from 63 "OS_TaskIdle" to 2 "Task1"$)", "call OSSemPost mysem$",
        "call OSTimeDlyHMSM 0:00:01.000$", "interrupt routine EINT0 starts$", "IRQ line asserted$"},
       {instruction, "call OSTimeDly "}},
      {{load.string(), "--for", "10ms", "--trace-filter", "calls"},
       {R"(call OSSemPost semaphore 0x[0-9a-f]{8}$)"},
       {instruction, "call OSSemPost 0x"}},
  };
  for (const auto& [args, present, absent] : cases) {
    std::vector<std::string> argv = {SimulatorPath().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--trace", trace.string()});
    const test_support::RunResult run = test_support::RunProcess(argv);
    ASSERT_EQ(run.code, 0) << run.err;
    std::ostringstream text;
    text << std::ifstream(trace).rdbuf();
    const std::string t = text.str();
    for (const std::string& re : present)
      EXPECT_TRUE(std::regex_search(t, std::regex(re, std::regex::multiline))) << re << "\n"
                                                                               << t.substr(0, 1500);
    for (const std::string& re : absent) EXPECT_FALSE(std::regex_search(t, std::regex(re))) << re;
  }
  fs::remove(trace);
}

// A static C++ function by its plain name (the symbol _ZL9LoadChurnPv): its instructions
// from the first on, not those of the services it calls.
TEST(Trace, RangeOfAFunctionByItsPlainName) {
  const fs::path trace = fs::path(testing::TempDir()) / "fw-trace-range.txt";
  const fs::path load = LatencyImage().parent_path() / "latency_load.elf";
  const test_support::RunResult run = test_support::RunProcess(
      {SimulatorPath().string(), load.string(), "--for", "10ms", "--trace", trace.string(),
       "--trace-filter", "instructions", "--trace-range", "LoadChurn"});
  ASSERT_EQ(run.code, 0) << run.err;
  const BoardRun board(load);
  const uint32_t start = board.Symbol("_ZL9LoadChurnPv"),
                 end = start + board.SymbolSize("_ZL9LoadChurnPv");
  std::ifstream in(trace);
  std::string line;
  std::getline(in, line);  // the heading
  std::set<uint32_t> pcs;
  while (std::getline(in, line))
    pcs.insert(static_cast<uint32_t>(std::stoul(line.substr(33, 8), nullptr, 16)));
  ASSERT_FALSE(pcs.empty());
  EXPECT_EQ(*pcs.begin(), start);
  EXPECT_LT(*pcs.rbegin(), end);
  EXPECT_GT(pcs.size(), 8u) << "the loop's instructions";
  fs::remove(trace);
}

TEST(Vcd, LedEdgesFallAtTheTimesLedsPrints) {
  const Outputs& o = Demo();
  // --leds: "[   1.012281197 s] LEDs ....", LED 0 leftmost, '*' lit.
  std::vector<std::pair<uint64_t, std::string>> printed;
  const std::regex line(R"(\[ *(\d+)\.(\d{9}) s\] LEDs ([*.]{4}))");
  for (auto it = std::sregex_iterator(o.stdout_text.begin(), o.stdout_text.end(), line);
       it != std::sregex_iterator(); ++it)
    printed.push_back({std::stoull((*it)[1]) * 1'000'000'000 + std::stoull((*it)[2]), (*it)[3]});
  ASSERT_GE(printed.size(), 4u);

  // The dump: "#time" (nanoseconds) then "<level><id>" lines; LED i's pin is id '0' + i, low
  // while lit; the running task is string signal 'n' ("sTask1 n").
  std::istringstream in(o.vcd);
  std::string l;
  bool defs_done = false;
  uint64_t now = 0;
  std::string pins = "1111";  // pin levels of LED 0..3
  std::vector<std::pair<uint64_t, std::string>> dumped;
  std::vector<std::string> tasks;
  unsigned irq_rises = 0, tx_changes = 0;
  while (std::getline(in, l)) {
    if (!defs_done) {
      defs_done = l == "$enddefinitions $end";
      continue;
    }
    if (l.empty() || l[0] == '$') continue;
    if (l[0] == '#') {
      const uint64_t t = std::stoull(l.substr(1));
      ASSERT_GE(t, now) << "time goes back in the dump";
      now = t;
      continue;
    }
    if (l[0] == 's') {
      ASSERT_TRUE(l.ends_with(" n")) << l;
      if (now != 0) tasks.push_back(l.substr(1, l.size() - 3));
      continue;
    }
    ASSERT_EQ(l.size(), 2u) << l;
    const char id = l[1];
    if (id >= '0' && id <= '3') {
      pins[id - '0'] = l[0];
      std::string lit;
      for (char p : pins) lit += p == '0' ? '*' : '.';
      if (!dumped.empty() && dumped.back().first == now)
        dumped.back().second = lit;
      else if (now != 0)
        dumped.push_back({now, lit});
    }
    irq_rises += id == 'i' && l[0] == '1';
    tx_changes += id == 't';
  }
  EXPECT_EQ(dumped, printed);
  EXPECT_GT(irq_rises, 90u);    // about 99 ticks and the press
  EXPECT_GT(tx_changes, 100u);  // two reports of some 45 bytes each
  // Task1 at the start and after the press, Task2 then the idle task in between.
  const std::vector<std::string> start = {"Task1", "Task2", "OS_TaskIdle"};
  ASSERT_GE(tasks.size(), 4u);
  EXPECT_EQ(std::vector(tasks.begin(), tasks.begin() + 3), start);
  EXPECT_NE(std::find(tasks.begin() + 3, tasks.end(), "Task1"), tasks.end());
  // The dump ends at the run's end, after the instruction at 2.5 s.
  EXPECT_GE(now, kRunNs);
  EXPECT_LT(now, kRunNs + 100);
}

TEST(Vcd, SigrokDecodesTheSerialOutputFromTheTxLine) {
  const Outputs& o = Demo();
  ASSERT_GT(o.serial.size(), 40u);  // the report of the press
  EXPECT_EQ(o.decoded, o.serial);
}

// GTKWave opens the dump through the save file with every signal shown and the whole run in
// view: it shows 2^-zoom nanoseconds a pixel.
TEST(Vcd, SaveFileShowsEverySignalAndTheWholeRun) {
  const Outputs& o = Demo();
  EXPECT_NE(o.gtkw.find("[dumpfile] \"" + o.vcd_path.string() + "\"\n"), std::string::npos)
      << o.gtkw;
  const std::regex var(R"(\$var \w+ \d+ \S+ (\w+) \$end)");
  unsigned vars = 0;
  for (auto it = std::sregex_iterator(o.vcd.begin(), o.vcd.end(), var);
       it != std::sregex_iterator(); ++it, ++vars)
    EXPECT_NE(o.gtkw.find("\nboard." + (*it)[1].str() + "\n"), std::string::npos) << (*it)[1];
  EXPECT_EQ(vars, 9u);  // button, four LEDs, TX, RX, IRQ, running task
  std::smatch zoom;
  ASSERT_TRUE(std::regex_search(o.gtkw, zoom, std::regex(R"(\n\*(-?[\d.]+) )")));
  const double ns_per_pixel = std::pow(2.0, -std::stod(zoom[1]));
  EXPECT_GE(ns_per_pixel * 1000, kRunNs);
  EXPECT_LT(ns_per_pixel * 500, kRunNs);
}

}  // namespace
}  // namespace fwtest
