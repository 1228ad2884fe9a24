// firmware_image(NAME ...) follows CMake's conventions: definitions, options and include
// folders set on NAME reach its sources (tests/firmware/images/image_settings.cpp).
#include <gtest/gtest.h>

#include "board_run.h"

namespace fwtest {
namespace {

TEST(FirmwareImage, CompileSettingsOnTheImageReachItsSources) {
  BoardRun run(FirmwareBuild() / "tests/firmware/images/image_settings.elf");
  ASSERT_EQ(run.Run(1 * kMs), sim::RunOutcome::TimeReached) << run.FaultReport();
  const uint32_t at = run.Symbol("ImageSettings");
  EXPECT_EQ(run.Word(at), 0x1234u) << "target_compile_definitions(image_settings ...)";
  EXPECT_EQ(run.Word(at + 4), 0x5678u) << "target_compile_options(image_settings ...)";
  EXPECT_EQ(run.Word(at + 8), 0x9abcu) << "target_include_directories(image_settings ...)";
}

}  // namespace
}  // namespace fwtest
