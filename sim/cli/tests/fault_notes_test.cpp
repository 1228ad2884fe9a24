/*
 * Feeds faults to a fresh FaultNotes in each test and checks both the text returned at once and
 * the closing summary, which depends on how many faults were recorded but not shown.
 */
#include "cli/fault_notes.h"

#include <gtest/gtest.h>

namespace sim::cli {
namespace {

// Once per kind and instruction, up to the limit; aborts with the MMU on only counted.
TEST(FaultNotes, ShowsEachKindAndAddressOnceUpToTheLimitThenCounts) {
  FaultNotes notes;
  EXPECT_EQ(notes.Record(FaultKind::UndefinedInstruction, 0x100, Exception::Undefined, false),
            "undefined instruction exception taken");
  EXPECT_EQ(notes.Record(FaultKind::UndefinedInstruction, 0x100, Exception::Undefined, false), "");
  // Same address as before but another kind, so it is shown again.
  EXPECT_NE(notes.Record(FaultKind::DataAbort, 0x100, std::nullopt, false), "");
  EXPECT_EQ(notes.Record(FaultKind::DataAbort, 0x200, Exception::DataAbort, true), "");
  EXPECT_EQ(notes.Record(FaultKind::PrefetchAbort, 0x204, Exception::PrefetchAbort, true), "");
  // All five calls count, the repeated one included: 2 + 1 + 1 + 1, of which two returned text.
  EXPECT_EQ(notes.Summary(),
            "faults answered as the chip does: 5 (1 data aborts with the MMU on, 1 data accesses outside every "
            "window, 1 prefetch aborts with the MMU on, 2 undefined instruction exceptions); 2 shown above");
  // Forty new addresses: with two notes already shown, 18 more reach the limit of 20 and the other
  // 22 are only counted.
  for (uint32_t pc = 0x1000; pc < 0x1000 + 4 * 40; pc += 4)
    notes.Record(FaultKind::UnsupportedInstruction, pc, Exception::Undefined, false);
  EXPECT_NE(notes.Summary().find("; 20 shown above (no more are shown one by one)"), std::string::npos)
      << notes.Summary();
}

TEST(FaultNotes, NoSummaryWhenEveryFaultWasShown) {
  FaultNotes notes;
  EXPECT_EQ(notes.Summary(), "");
  notes.Record(FaultKind::DataAbort, 0x100, Exception::DataAbort, false);
  EXPECT_EQ(notes.Summary(), "");
}

}  // namespace
}  // namespace sim::cli
