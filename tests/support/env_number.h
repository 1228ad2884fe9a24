#pragma once
// Whole-number settings of long or seeded test runs, read from the environment
// (STRESS_STEPS=200000, SIM_QEMU_DIFF_SEED=0x5eed). A value that is not a plain number in
// range fails the test that asked for it: "1e6" read as 1 or "abc" as 0 would otherwise
// run a few steps and pass.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

namespace test_support {

// Unset or empty: `out` stays empty. Decimal digits, or 0x and hexadecimal digits, from
// `min` to `max`: `out` is that number. Anything else: a test failure naming the variable,
// and false.
inline bool ReadEnvNumber(const char *name, std::optional<std::uint64_t> &out,
                          std::uint64_t min = 0,
                          std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) {
  out.reset();
  const char *v = std::getenv(name);
  if (v == nullptr || *v == '\0') return true;
  const std::string text(v);
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char *first = text.c_str() + (hex ? 2 : 0);
  const char *last = text.c_str() + text.size();
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(first, last, value, hex ? 16 : 10);
  if (ec != std::errc{} || end != last || value < min || value > max) {
    const std::string range = max != std::numeric_limits<std::uint64_t>::max()
                                  ? " from " + std::to_string(min) + " to " + std::to_string(max)
                              : min != 0 ? " of at least " + std::to_string(min)
                                         : "";
    ADD_FAILURE() << name << "='" << text << "' is not a whole number" << range
                  << " (decimal, or hexadecimal with 0x)";
    return false;
  }
  out = value;
  return true;
}

}  // namespace test_support
