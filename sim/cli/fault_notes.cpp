/*
 * Words and counts the faults met in a run. Record gets a fault's wording from Describe, counts
 * it, and returns a heading if it is to be shown; Summary later reports the totals if some were
 * not shown.
 */
#include "cli/fault_notes.h"

#include "loader/format.h"

namespace sim::cli {
namespace {

// What happened, as counted (plural) and as a note's heading.
struct Kind {
  std::string counted;
  std::string heading;
};

Kind Describe(const FaultNote& note, bool mmu_on) {
  if (!note.entered) {
    if (note.fault.kind == FaultKind::PrefetchAbort)
      return {"fetches outside RAM", "no abort, as on the chip (the fetch reads 0: andeq r0, r0, r0)"};
    return {"data accesses outside every window", "no abort, as on the chip (a read gives 0, a write is lost)"};
  }
  const std::string name = ExceptionName(*note.entered);
  // An empty heading marks a fault that Record counts without showing.
  if (FaultNotes::DailyWork(note, mmu_on)) return {name + "s with the MMU on", ""};
  return {name + " exceptions", name + " exception taken"};
}

}  // namespace

std::string FaultNotes::Record(const FaultNote& note, bool mmu_on) {
  const Kind kind = Describe(note, mmu_on);
  ++counts_[kind.counted];
  ++total_;
  // The insertion into seen_ comes last, so faults that are merely counted, or come after the
  // limit, do not enter the set.
  if (kind.heading.empty() || shown_ == kMaxShown || !seen_.emplace(note.fault.kind, note.fault.pc).second) return {};
  ++shown_;
  return kind.heading;
}

std::string FaultNotes::Summary() const {
  // Equal totals mean each fault was shown, or there was none. Three faults of one kind at one
  // address give total 3 and shown 1, so a line is due.
  if (total_ == shown_) return {};
  std::string s = StrPrintf("faults answered as the chip does: %llu (", static_cast<unsigned long long>(total_));
  const char* sep = "";
  for (const auto& [kind, count] : counts_) {
    s += StrPrintf("%s%llu %s", sep, static_cast<unsigned long long>(count), kind.c_str());
    sep = ", ";
  }
  s += StrPrintf("); %u shown above", shown_);
  if (shown_ == kMaxShown) s += " (no more are shown one by one)";
  return s;
}

}  // namespace sim::cli
