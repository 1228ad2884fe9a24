/*
 * Checks which faults get their own note and which only add to a closing count. Every Record call
 * counts, and its text is empty when nothing should be printed; Summary then reports the totals by
 * kind.
 */
#include "cli/fault_notes.h"

#include <gtest/gtest.h>

namespace sim::cli {
namespace {

// A temporary Noted lasts to the end of the full expression, so these values outlive the Record
// call that uses the note.
struct Noted {
  Fault fault;
  ArmState state;
  std::optional<Exception> entered;
  FaultNote note() const { return {fault, state, entered}; }
};

Noted At(uint32_t pc, FaultKind kind, std::optional<Exception> entered) {
  return {Fault{kind, pc, 0, pc, 0xD3, "what"}, ArmState{}, entered};
}

// Once per kind and instruction, up to the limit; aborts with the MMU on only counted.
TEST(FaultNotes, ShowsEachKindAndAddressOnceUpToTheLimitThenCounts) {
  FaultNotes notes;
  EXPECT_EQ(notes.Record(At(0x100, FaultKind::UndefinedInstruction, Exception::Undefined).note(), false),
            "undefined instruction exception taken");
  EXPECT_EQ(notes.Record(At(0x100, FaultKind::UndefinedInstruction, Exception::Undefined).note(), false), "");
  // Same address as before but another kind, so it is shown; with no exception entered it counts
  // as an access outside every window.
  EXPECT_NE(notes.Record(At(0x100, FaultKind::DataAbort, std::nullopt).note(), false), "");
  EXPECT_EQ(notes.Record(At(0x200, FaultKind::DataAbort, Exception::DataAbort).note(), true), "");
  EXPECT_EQ(notes.Record(At(0x204, FaultKind::PrefetchAbort, Exception::PrefetchAbort).note(), true), "");
  EXPECT_EQ(notes.Summary(),
            "faults answered as the chip does: 5 (1 data aborts with the MMU on, 1 data accesses outside every "
            "window, 1 prefetch aborts with the MMU on, 2 undefined instruction exceptions); 2 shown above");
  // Two notes are already out, so 18 of these 40 new addresses reach the limit of 20.
  for (uint32_t pc = 0x1000; pc < 0x1000 + 4 * 40; pc += 4)
    notes.Record(At(pc, FaultKind::UnsupportedInstruction, Exception::Undefined).note(), false);
  EXPECT_NE(notes.Summary().find("; 20 shown above (no more are shown one by one)"), std::string::npos)
      << notes.Summary();
}

TEST(FaultNotes, NoSummaryWhenEveryFaultWasShown) {
  FaultNotes notes;
  EXPECT_EQ(notes.Summary(), "");
  notes.Record(At(0x100, FaultKind::DataAbort, Exception::DataAbort).note(), false);
  EXPECT_EQ(notes.Summary(), "");
}

}  // namespace
}  // namespace sim::cli
