/*
 * Checks how script text and serial output are handled before any simulator runs. ParseScript
 * turns the text into steps plus one set of fail-on events, and DescribeStep turns a step back
 * into script wording. OutputWaiter is fed output byte by byte and consumes it match by match, so
 * the order of its calls matters.
 */
#include "cli/script.h"

#include <gtest/gtest.h>

#include "cli/options.h"

namespace sim::cli {
namespace {

using Kind = ScriptStep::Kind;

// Every kind of line, with the quoting and escapes a prompt needs, and the time-out carried
// to the expect steps after it.
TEST(ParseScript, EveryStep) {
  const Script s = ParseScript(
      "# log in\n"
      "expect login:\n"
      "  send \"root\\r\"   \n"
      "\n"
      "timeout 30s\n"
      "expect \"# \"\n"
      "wait 250ms\n"
      "press\n"
      "release\n"
      "leds *..*\n"
      "fail-on reset,watchdog\n"
      "fail-on fault\n",
      "t.script");
  const std::vector<ScriptStep> want = {
      {Kind::Expect, "login:", 0, 0, "t.script:2"},
      {Kind::Send, "root\r", 0, 0, "t.script:3"},
      {Kind::Expect, "# ", 30'000'000'000, 0, "t.script:6"},
      {Kind::Wait, "", 250'000'000, 0, "t.script:7"},
      {Kind::Press, "", 0, 0, "t.script:8"},
      {Kind::Release, "", 0, 0, "t.script:9"},
      {Kind::Leds, "", 0, 0b1001, "t.script:10"},
  };
  EXPECT_EQ(s.steps, want);
  // The two fail-on lines add up; the later one does not replace the earlier.
  EXPECT_EQ(s.fail_on, ParseFailEvents("reset,watchdog,fault"));
  EXPECT_EQ(DescribeStep(s.steps[1]), "send \"root\\r\"");
  EXPECT_EQ(DescribeStep(s.steps[6]), "leds *..*");
}

TEST(ParseScript, ErrorsNameTheLine) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"expect a\nsleep 1s\n", "t.script:2: unknown step 'sleep'"},
      {"wait\n", "t.script:1: wait needs a duration above zero"},
      {"timeout 0s\n", "t.script:1: timeout needs a duration above zero"},
      {"leds **\n", "t.script:1: leds needs 4 of '*' (lit) and '.' (dark)"},
      {"expect\n", "t.script:1: expect needs a text"},
      {"send \"\"\n", "t.script:1: send needs a text"},
      {"send a\\q\n", "t.script:1: 'a\\q' is not a text with valid escapes"},
      {"press now\n", "t.script:1: press takes nothing after it"},
      {"fail-on reset,oops\n", "t.script:1: fail-on: 'oops' is not an event"},
  };
  for (const auto& [text, message] : cases) {
    try {
      ParseScript(text, "t.script");
      ADD_FAILURE() << "accepted: " << text;
    } catch (const UsageError& e) {
      // Only the start is compared, as a message may go on with examples or the rejected word.
      EXPECT_TRUE(std::string_view(e.what()).starts_with(message)) << e.what();
    }
  }
}

// A text is looked for after the previous match, also in what came before the wait.
TEST(OutputWaiter, TakesThroughTheFirstMatchAfterThePrevious) {
  OutputWaiter w;
  for (const char c : std::string_view("login: login: ")) w.Add(c);
  EXPECT_TRUE(w.EndsWith("login: "));
  EXPECT_EQ(w.Take("login: "), "login: ");
  EXPECT_EQ(w.Take("login: "), "login: ");
  EXPECT_EQ(w.Take("login: "), std::nullopt);
  // The same text matched before the Takes; bytes already taken no longer count.
  EXPECT_FALSE(w.EndsWith("login: "));
}

TEST(EscapeText, ControlBytesAndQuotes) {
  // Bytes without a short escape become \x and two hex digits, 0xff included.
  EXPECT_EQ(EscapeText("a\r\n\t\"\\\x01\xff"), "a\\r\\n\\t\\\"\\\\\\x01\\xff");
}

}  // namespace
}  // namespace sim::cli
