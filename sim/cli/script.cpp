#include "cli/script.h"

#include "base/str_printf.h"
#include "board/machine.h"
#include "cli/options.h"

namespace sim::cli {
namespace {

struct StepWord {
  std::string_view word;
  ScriptStep::Kind kind;
};

constexpr StepWord kStepWords[] = {
    {"expect", ScriptStep::Kind::Expect}, {"send", ScriptStep::Kind::Send},       {"wait", ScriptStep::Kind::Wait},
    {"press", ScriptStep::Kind::Press},   {"release", ScriptStep::Kind::Release}, {"leds", ScriptStep::Kind::Leds},
};

std::string_view Trim(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

}  // namespace

std::string DescribeStep(const ScriptStep& step) {
  const char* word = "?";
  for (const StepWord& w : kStepWords)
    if (w.kind == step.kind) word = w.word.data();
  switch (step.kind) {
    case ScriptStep::Kind::Expect:
    case ScriptStep::Kind::Send: return StrPrintf("%s \"%s\"", word, EscapeText(step.text).c_str());
    case ScriptStep::Kind::Wait: return std::string(word) + " " + FormatDuration(step.ns);
    case ScriptStep::Kind::Leds: return std::string(word) + " " + LedPattern(step.leds);
    default: return word;
  }
}

std::optional<uint8_t> ParseLedPattern(std::string_view pattern) {
  if (pattern.size() != 4 || pattern.find_first_not_of("*.") != std::string_view::npos) return std::nullopt;
  uint8_t lit = 0;
  for (size_t i = 0; i < 4; ++i)
    if (pattern[i] == '*') lit |= static_cast<uint8_t>(1u << i);
  return lit;
}

std::string EscapeText(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
          out += StrPrintf("\\x%02x", static_cast<unsigned char>(c));
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

Script ParseScript(std::string_view text, std::string_view origin) {
  Script script;
  uint64_t timeout_ns = 0;
  unsigned number = 0;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    const std::string_view line = Trim(text.substr(0, eol));
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    ++number;
    if (line.empty() || line.starts_with('#')) continue;
    const std::string where = StrPrintf("%.*s:%u", static_cast<int>(origin.size()), origin.data(), number);
    const size_t space = line.find_first_of(" \t");
    const std::string_view word = line.substr(0, space);
    const std::string_view arg = space == std::string_view::npos ? std::string_view{} : Trim(line.substr(space));
    const auto fail = [&](const std::string& why) -> void { throw UsageError(where + ": " + why); };
    const auto duration = [&] {
      const auto d = ParseDuration(arg);
      if (!d || *d == 0)
        fail(StrPrintf("%.*s needs a duration above zero (e.g. 2s, 250ms), not '%.*s'", static_cast<int>(word.size()),
                       word.data(), static_cast<int>(arg.size()), arg.data()));
      return *d;
    };
    if (word == "timeout") {
      timeout_ns = duration();
      continue;
    }
    if (word == "fail-on") {
      try {
        script.fail_on |= ParseFailEvents(arg);
      } catch (const UsageError& e) {
        fail(std::string("fail-on: ") + e.what());
      }
      continue;
    }
    const StepWord* step_word = nullptr;
    for (const StepWord& w : kStepWords)
      if (w.word == word) step_word = &w;
    if (!step_word)
      fail("unknown step '" + std::string(word) + "' (expect, send, wait, press, release, leds, timeout, fail-on)");
    ScriptStep step;
    step.kind = step_word->kind;
    step.where = where;
    switch (step.kind) {
      case ScriptStep::Kind::Expect:
      case ScriptStep::Kind::Send: {
        std::string_view quoted = arg;
        if (quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"')
          quoted = quoted.substr(1, quoted.size() - 2);
        auto bytes = ParseEscapes(quoted);
        if (!bytes) fail("'" + std::string(arg) + "' is not a text with valid escapes (\\n \\r \\t \\\\ \\xHH)");
        if (bytes->empty()) fail(std::string(word) + " needs a text");
        step.text = *std::move(bytes);
        if (step.kind == ScriptStep::Kind::Expect) step.ns = timeout_ns;
        break;
      }
      case ScriptStep::Kind::Wait: step.ns = duration(); break;
      case ScriptStep::Kind::Leds: {
        const auto lit = ParseLedPattern(arg);
        if (!lit)
          fail("leds needs 4 of '*' (lit) and '.' (dark), LED 0 first (e.g. *...), not '" + std::string(arg) + "'");
        step.leds = *lit;
        break;
      }
      case ScriptStep::Kind::Press:
      case ScriptStep::Kind::Release:
        if (!arg.empty()) fail(std::string(word) + " takes nothing after it");
        break;
    }
    script.steps.push_back(std::move(step));
  }
  return script;
}

void OutputWaiter::Add(char byte) {
  pending_.push_back(byte);
  if (pending_.size() > 2 * kKept) pending_.erase(0, pending_.size() - kKept);
}

std::optional<std::string> OutputWaiter::Take(std::string_view text) {
  const size_t at = pending_.find(text);
  if (at == std::string::npos) return std::nullopt;
  std::string taken = pending_.substr(0, at + text.size());
  pending_.erase(0, at + text.size());
  return taken;
}

}  // namespace sim::cli
