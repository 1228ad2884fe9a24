#pragma once
// Steps that drive the board by what it prints: wait for a text on UART0, send bytes, wait,
// press and release the button, check the LEDs. From the command line (--expect, --send) or
// a script file (--script), one step a line:
//
//   # a comment (a whole line)
//   expect TEXT        wait for TEXT on the serial output (its time-out: `timeout`)
//   send TEXT          bytes for UART0
//   wait DURATION      let the board run
//   press / release    the push-button
//   leds PATTERN       the LEDs are so now (as --leds shows them: *... is LED 0 alone lit)
//   timeout DURATION   the time-out of the file's expect steps after it (--expect-timeout)
//   fail-on EVENTS     as --fail-on, for the whole run
//
// TEXT is the rest of the line with the command line's escapes (\n \r \t \\ \xHH), in double
// quotes when it begins or ends with a space ("login: ").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::cli {

struct ScriptStep {
  enum class Kind : uint8_t { Expect, Send, Wait, Press, Release, Leds };
  Kind kind = Kind::Expect;
  std::string text;   // Expect, Send: the bytes
  uint64_t ns = 0;    // Wait: how long; Expect: its time-out (0: --expect-timeout's)
  uint8_t leds = 0;   // Leds: bit i set when LED i is to be lit
  std::string where;  // "boot.script:4", or "--expect" for a step of the command line

  bool operator==(const ScriptStep&) const = default;
};

// What the step is, as a failure names it: `expect "login: "`, `leds *...`.
std::string DescribeStep(const ScriptStep& step);

struct Script {
  std::vector<ScriptStep> steps;
  uint32_t fail_on = 0;  // as Options::fail_on
};

// The steps of a script file's `text`, read from `origin` (for the steps' `where`). Throws
// UsageError naming the line ("boot.script:3: ...").
Script ParseScript(std::string_view text, std::string_view origin);

// "*..." for LED 0 alone lit; nothing when `pattern` is not 4 of '*' and '.'.
std::optional<uint8_t> ParseLedPattern(std::string_view pattern);

// Bytes as a C string literal's inside: "\r\n" for CR LF, \xHH for other control bytes.
std::string EscapeText(std::string_view bytes);

// The serial output since the last match, for expect steps and run_until: a text is looked
// for in what came after the previous one, including what came before the wait began.
class OutputWaiter {
 public:
  // Keeps the last kKept bytes since the last match.
  static constexpr size_t kKept = 64 * 1024;
  void Add(char byte);
  // Whether the byte just added completed `text` (cheap: for each byte of a wait).
  bool EndsWith(std::string_view text) const { return pending_.ends_with(text); }
  // When `text` has come since the last match: the output through its first occurrence,
  // which is taken (the next wait looks after it).
  std::optional<std::string> Take(std::string_view text);

 private:
  std::string pending_;
};

}  // namespace sim::cli
