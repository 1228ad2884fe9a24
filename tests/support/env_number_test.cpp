#include "env_number.h"

#include <gtest/gtest-spi.h>

#include <cstdlib>

namespace {

constexpr const char *kName = "TEST_SUPPORT_ENV_NUMBER";

TEST(EnvNumber, ReadsPlainNumbersAndFailsOnAnythingElse) {
  struct Case {
    const char *value;                      // nullptr: unset
    std::optional<std::uint64_t> expected;  // and nullopt for a malformed value
    bool valid = true;
  };
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"1", 1},
      {"200", 200},
      {"0x3e8", 1000},
      {"0X3E8", 1000},
      // Malformed: read by strtol these gave 1, 0, a huge count and 0.
      {"1e6", std::nullopt, false},
      {"abc", std::nullopt, false},
      {"-5", std::nullopt, false},
      {"+5", std::nullopt, false},
      {" 5", std::nullopt, false},
      {"5 ", std::nullopt, false},
      {"0x", std::nullopt, false},
      // Out of range (1 to 1000 below).
      {"0", std::nullopt, false},
      {"1001", std::nullopt, false},
      {"99999999999999999999", std::nullopt, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      setenv(kName, c.value, 1);
    } else {
      unsetenv(kName);
    }
    std::optional<std::uint64_t> got = 7;
    if (c.valid) {
      EXPECT_TRUE(test_support::ReadEnvNumber(kName, got, 1, 1000));
    } else {
      bool ok = true;
      EXPECT_NONFATAL_FAILURE(
          ok = test_support::ReadEnvNumber(kName, got, 1, 1000),
          std::string(kName) + "='" + c.value + "' is not a whole number from 1 to 1000");
      EXPECT_FALSE(ok);
    }
    EXPECT_EQ(got, c.expected);
  }
  unsetenv(kName);
}

}  // namespace
