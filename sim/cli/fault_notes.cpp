/*
 * Counts the firmware's faults and picks the few that get a note of their own. Record does both
 * for one fault and also follows runs of fetches outside the map; Summary later adds up the counts
 * by name.
 */
#include "cli/fault_notes.h"

#include "base/str_printf.h"

namespace sim::cli {
namespace {

std::string CountedName(std::optional<Exception> entered, bool fetch, bool paging) {
  if (!entered) return fetch ? "fetches outside RAM" : "data accesses outside every window";
  const std::string name = ExceptionName(*entered);
  return paging ? name + "s with the MMU on" : name + " exceptions";
}

}  // namespace

std::string FaultNotes::Record(FaultKind kind, uint32_t pc, std::optional<Exception> entered, bool mmu_on) {
  const bool fetch = kind == FaultKind::PrefetchAbort;
  const bool paging = IsPagingAbort(entered, mmu_on);
  const bool outside_fetch = !entered && fetch;
  ++counts_[{entered, outside_fetch, paging}];
  ++total_;
  bool in_run = false;
  if (outside_fetch) {
    // The next ARM or Thumb instruction: the hole executes on, as zeros do.
    in_run = outside_run_ > 0 && (pc - last_outside_ == 4 || pc - last_outside_ == 2);
    // Fetches at 0x100, 0x104 and 0x106 make a run of 3; one at 0x200 then starts a new run of 1.
    // Faults of other kinds in between leave the run as it is.
    outside_run_ = in_run ? outside_run_ + 1 : 1;
    if (!in_run) run_start_ = pc;
    last_outside_ = pc;
  }
  // The emplace must stay last: a fault that is only counted for an earlier reason is then not
  // marked as seen, and seen_ holds no more than kMaxShown entries.
  if (paging || in_run || shown_ == kMaxShown || !seen_.emplace(kind, pc).second) return {};
  ++shown_;
  if (!entered)
    return fetch ? "no abort, as on the chip (the fetch reads 0: andeq r0, r0, r0)"
                 : "no abort, as on the chip (a read gives 0, a write is lost)";
  return ExceptionName(*entered) + std::string(" exception taken");
}

std::string FaultNotes::Summary() const {
  // Equal totals mean that each fault had its own note, or that there were none.
  if (total_ == shown_) return {};
  std::map<std::string, uint64_t> by_name;  // in the order of their names
  for (const auto& [counted, count] : counts_)
    by_name[CountedName(counted.entered, counted.fetch, counted.paging)] += count;
  std::string s = StrPrintf("faults answered as the chip does: %llu (", static_cast<unsigned long long>(total_));
  const char* sep = "";
  for (const auto& [kind, count] : by_name) {
    s += StrPrintf("%s%llu %s", sep, static_cast<unsigned long long>(count), kind.c_str());
    sep = ", ";
  }
  s += StrPrintf("); %u shown above", shown_);
  if (shown_ == kMaxShown) s += " (no more are shown one by one)";
  return s;
}

}  // namespace sim::cli
