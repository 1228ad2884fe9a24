#pragma once
// What the user hears of the firmware faults the core answers as the chip does (an
// exception entered, an access outside every window completed): nothing is hidden, yet a
// fault in a loop does not flood standard error. The first fault of each kind at each
// instruction address is shown with its register dump, up to a limit; the counts come at
// the end. Aborts taken with the MMU on are an operating system's daily work (page faults,
// faults in copies from user space): they are only counted.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "core/cpu.h"

namespace sim::cli {

class FaultNotes {
 public:
  static constexpr unsigned kMaxShown = 20;

  // Counts the fault; returns the heading of its note ("undefined instruction exception
  // taken") when it is to be shown now, else an empty string.
  std::string Record(const FaultNote& note, bool mmu_on);
  // One line with the counts by kind, when some faults were not shown; else empty.
  std::string Summary() const;
  // An abort taken with the MMU on: an operating system's daily work, not a firmware fault.
  static bool DailyWork(const FaultNote& note, bool mmu_on) {
    return mmu_on && note.entered && *note.entered != Exception::Undefined;
  }

 private:
  std::set<std::pair<FaultKind, uint32_t>> seen_;  // kind and instruction address shown
  std::map<std::string, uint64_t> counts_;         // by the kind's description
  uint64_t total_ = 0;
  unsigned shown_ = 0;
};

}  // namespace sim::cli
