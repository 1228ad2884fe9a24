/*
 * Checks the short text for ARM status register values, where capitals mark set flags and masks.
 */
#include "cli/report.h"

#include <gtest/gtest.h>

namespace sim::cli {
namespace {

// 0x90000052 has N, V and F set and mode 0x12, irq.
TEST(DescribePsr, FlagsMasksAndMode) {
  const std::vector<std::pair<uint32_t, std::string>> cases = {
      {0x000000d3, "nzcv IF svc"},  {0x6000001f, "nZCv if sys"}, {0x90000052, "NzcV iF irq"},
      {0x00000030, "nzcv ifT usr"}, {0x00000000, "no mode"},  // an SPSR after reset
      {0xf00000d5, "no mode"},
  };
  for (const auto& [psr, text] : cases) EXPECT_EQ(DescribePsr(psr), text) << std::hex << psr;
}

}  // namespace
}  // namespace sim::cli
