// Interleaving of serial output and LED lines on the console.
#include "cli/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace sim::cli {
namespace {

// One step: a serial byte, or (when `led` is set) an LED line.
struct Step {
  char byte;
  const char* led;
};

std::string Render(const std::vector<Step>& steps, bool terminal_adds_cr = false) {
  char* buf = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&buf, &size);
  {
    Console console(f, terminal_adds_cr);
    for (const Step& s : steps) {
      if (s.led != nullptr) {
        console.Line(s.led);
      } else {
        console.Serial(static_cast<uint8_t>(s.byte));
      }
    }
    console.End();
  }
  std::fclose(f);
  std::string out(buf, size);
  std::free(buf);
  return out;
}

TEST(Console, LedLinesStandOnTheirOwnWithoutBlankLines) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* expected;
  } cases[] = {
      {"between lines", {{'a', nullptr}, {'\r', nullptr}, {'\n', nullptr}, {0, "L\n"}, {'b', nullptr}}, "a\r\nL\nb"},
      {"in mid-line", {{'a', nullptr}, {0, "L\n"}, {'b', nullptr}}, "a\nL\nb"},
      {"between CR and LF",
       {{'a', nullptr}, {'\r', nullptr}, {0, "L\n"}, {'\n', nullptr}, {'b', nullptr}},
       "a\r\nL\nb"},
      {"CR then other text",
       {{'a', nullptr}, {'\r', nullptr}, {0, "L\n"}, {'b', nullptr}, {'\n', nullptr}},
       "a\r\nL\nb\n"},
      {"two LED lines",
       {{'a', nullptr}, {'\r', nullptr}, {0, "L\n"}, {0, "M\n"}, {'\n', nullptr}, {'\n', nullptr}},
       "a\r\nL\nM\n\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Render(c.steps), c.expected) << c.name;
  }
}

// For a terminal that adds the CR to each LF itself: CR LF goes out as LF, every other CR as
// it came, and the LED-line rules hold as before.
TEST(Console, CrLfBecomesLfForATerminalThatAddsTheCr) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* expected;
  } cases[] = {
      {"CR LF", {{'a', nullptr}, {'\r', nullptr}, {'\n', nullptr}, {'b', nullptr}}, "a\nb"},
      {"CR alone", {{'a', nullptr}, {'\r', nullptr}, {'b', nullptr}}, "a\rb"},
      {"CR at the end", {{'a', nullptr}, {'\r', nullptr}}, "a\r"},
      {"CR CR LF", {{'\r', nullptr}, {'\r', nullptr}, {'\n', nullptr}}, "\r\n"},
      {"LF alone", {{'a', nullptr}, {'\n', nullptr}}, "a\n"},
      {"LED between CR and LF",
       {{'a', nullptr}, {'\r', nullptr}, {0, "L\n"}, {'\n', nullptr}, {'b', nullptr}},
       "a\nL\nb"},
      {"LED after CR LF", {{'a', nullptr}, {'\r', nullptr}, {'\n', nullptr}, {0, "L\n"}}, "a\nL\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Render(c.steps, true), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace sim::cli
