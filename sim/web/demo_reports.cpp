#include "web/demo_reports.h"

#include <charconv>
#include <string_view>

namespace sim::web {
namespace {

// A line is kept to this length: a report's lines are shorter, and other output costs nothing.
constexpr size_t kLongestLine = 64;

// "XXXXXXXX," at the end of `line` after `prefix`, all of it.
std::optional<uint32_t> HexField(std::string_view line, std::string_view prefix) {
  if (line.size() != prefix.size() + 9 || !line.starts_with(prefix) || line.back() != ',') return std::nullopt;
  const std::string_view digits = line.substr(prefix.size(), 8);
  uint32_t value = 0;
  for (const char c : digits)
    if (!(c >= '0' && c <= '9') && !(c >= 'A' && c <= 'F')) return std::nullopt;
  std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  return value;
}

}  // namespace

DemoReports::Fed DemoReports::Feed(uint8_t byte) {
  if (byte == '\r') return Fed::Nothing;
  if (byte != '\n') {
    if (line_.size() < kLongestLine) line_.push_back(static_cast<char>(byte));
    return Fed::Nothing;
  }
  const std::string line = std::move(line_);
  line_.clear();
  if (in_report_) {
    in_report_ = false;
    current_.read_cost = HexField(line, " ldr instruction time:");
    return Fed::End;
  }
  const auto counts = HexField(line, "");
  if (!counts) return Fed::Nothing;
  current_ = {*counts, std::nullopt};
  in_report_ = true;
  return Fed::Count;
}

void DemoReports::Clear() {
  line_.clear();
  in_report_ = false;
}

}  // namespace sim::web
