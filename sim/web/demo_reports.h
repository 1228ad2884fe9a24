#pragma once
// The latency demonstration's reports, read from its serial output as it comes: a line of
// eight hexadecimal digits and a comma is the timer-2 count from the press to Task1, and
// the line after it (the cost of one timer read) ends the report.
#include <cstdint>
#include <optional>
#include <string>

namespace sim::web {

struct DemoReport {
  uint32_t counts = 0;
  // None when the second line is not the read-cost line (the interrupt routine's own
  // digits inside it, a press during the report).
  std::optional<uint32_t> read_cost;

  bool operator==(const DemoReport&) const = default;
};

class DemoReports {
 public:
  enum class Fed { Nothing, Count, End };
  // One byte of the serial output: Count when it ended a count line (current() has the
  // count), End when it ended the line after one (current() is complete).
  Fed Feed(uint8_t byte);
  const DemoReport& current() const { return current_; }
  // The board restarted: a line in progress belongs to the run before.
  void Clear();

 private:
  std::string line_;
  bool in_report_ = false;
  DemoReport current_;
};

}  // namespace sim::web
