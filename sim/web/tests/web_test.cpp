#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "web/board_feed.h"
#include "web/demo_reports.h"

namespace sim::web {
namespace {

// Every report that ends in `output`.
std::vector<DemoReport> ReportsIn(const std::string& output) {
  DemoReports reports;
  std::vector<DemoReport> ended;
  for (const char c : output)
    if (reports.Feed(static_cast<uint8_t>(c)) == DemoReports::Fed::End) ended.push_back(reports.current());
  return ended;
}

TEST(DemoReports, ReadsTheDemonstrationsLines) {
  struct Case {
    const char* what;
    std::string output;
    std::vector<DemoReport> reports;
  };
  const Case cases[] = {
      {"a report, CR LF as the terminal sends", "00000070,\r\n ldr instruction time:00000001,\r\n", {{0x70, 1}}},
      {"the routine's digits inside the second line",
       "00000070,\n ldr instr0000FFDDuction time:00000002,\n00004A06,\n ldr instruction time:00000000,\n",
       {{0x70, std::nullopt}, {0x4A06, 0}}},
      {"other lines are no reports", "echo ready\n1234567,\n0000007G,\n000000070,\n<ab>\n", {}},
      {"a count line with no line after it yet", "00000070,\n ldr", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReportsIn(c.output), c.reports) << c.what;
}

TEST(DemoReports, ClearDropsTheReportInProgress) {
  DemoReports reports;
  for (const char c : std::string("00000070,\n ldr")) reports.Feed(static_cast<uint8_t>(c));
  reports.Clear();
  DemoReports::Fed last = DemoReports::Fed::Nothing;
  for (const char c : std::string(" time:00000001,\n")) last = reports.Feed(static_cast<uint8_t>(c));
  EXPECT_EQ(last, DemoReports::Fed::Nothing);
}

// A page's poll after another: the cursors the page sends back.
Cursor Next(const nlohmann::json& f) {
  return {f["gen"],
          f["serial"]["next"],
          f["led_changes"]["next"],
          f["reports"]["next"],
          f["slices"]["next"],
          f.contains("tasks") ? f["tasks"]["version"].get<uint64_t>() : 0};
}

TEST(BoardFeed, APageGetsWhatItLacksAndStartsOverAfterAReset) {
  BoardFeed feed("latency.elf");
  Batch batch{.serial = "ab\xB5",
              .leds = {{10, 1}},
              .slices = {{"IRQ EINT0", "EINT0", 5, 7}},
              .reports = {{8, {0x70, 1}, 4418.0}}};
  feed.Publish(batch, {.now_ns = 20});
  EXPECT_TRUE(batch.serial.empty() && batch.slices.empty());

  const nlohmann::json first = feed.Frame({});
  EXPECT_EQ(first["image"], "latency.elf");
  EXPECT_EQ(first["serial"]["text"], "ab\u00B5");  // each byte its code point
  EXPECT_EQ(first["slices"]["items"][0][1], "EINT0");
  EXPECT_EQ(first["histogram"], nlohmann::json::parse("[[112, 1]]"));

  // Nothing new: nothing again, and no histogram.
  const nlohmann::json again = feed.Frame(Next(first));
  EXPECT_EQ(again["serial"]["text"], "");
  EXPECT_TRUE(again["reports"]["items"].empty());
  EXPECT_FALSE(again.contains("histogram"));

  // After a reset the page's cursors are of the run before: it gets the new run from its start.
  feed.PowerOn();
  batch.serial = "c";
  feed.Publish(batch, {.now_ns = 1});
  const nlohmann::json after = feed.Frame(Next(first));
  EXPECT_NE(after["gen"], first["gen"]);
  EXPECT_EQ(after["serial"]["from"], 0);
  EXPECT_EQ(after["serial"]["text"], "c");
  EXPECT_EQ(after["histogram"], nlohmann::json::array());
}

TEST(BoardFeed, APageFarBehindSkipsWhatIsNoLongerKept) {
  BoardFeed feed("x");
  for (int i = 0; i < 2000; ++i) {
    Batch batch{.leds = {{static_cast<uint64_t>(i), static_cast<uint8_t>(i & 1)}}};
    feed.Publish(batch, {.now_ns = static_cast<uint64_t>(i)});
  }
  Batch slow{.serial = std::string(2 << 20, 'x')};
  feed.Publish(slow, {.now_ns = 2000});
  const nlohmann::json f = feed.Frame({});
  // The last 1024 LED changes, and a frame's worth of the last MiB of output.
  EXPECT_EQ(f["led_changes"]["items"].size(), 1024u);
  EXPECT_EQ(f["led_changes"]["next"], 2000);
  EXPECT_EQ(f["serial"]["from"], (2u << 20) - (1u << 20));
  EXPECT_EQ(f["serial"]["text"].get<std::string>().size(), 64u * 1024);
}

TEST(BoardFeed, TheTimelineKeepsItsLastSeconds) {
  BoardFeed feed("x");
  Batch batch{
      .slices = {{"task 2 Task1", "Task1", 0, 1'000'000'000}, {"task 3 Task2", "Task2", 6'000'000'000, 6'000'100'000}}};
  feed.Publish(batch, {.now_ns = 7'000'000'000});
  const nlohmann::json f = feed.Frame({});
  ASSERT_EQ(f["slices"]["items"].size(), 1u);
  EXPECT_EQ(f["slices"]["items"][0][1], "Task2");
}

TEST(BoardControls, TypedBytesAreBoundedAndTakenAsTheLineHasRoom) {
  BoardControls controls;
  EXPECT_TRUE(controls.Type(std::string(BoardControls::kInputWaiting - 1, 'a')));
  EXPECT_FALSE(controls.Type("bc"));
  EXPECT_EQ(controls.TakeInput(10).size(), 10u);
  EXPECT_TRUE(controls.Type("bc"));
}

}  // namespace
}  // namespace sim::web
