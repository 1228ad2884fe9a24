#pragma once
// What the user hears of the firmware faults the core answers as the chip does (an
// exception entered, an access outside every window completed): nothing is hidden, yet a
// fault in a loop does not flood standard error. The first fault of each kind at each
// instruction address is shown with its register dump, up to a limit; the counts come at
// the end. Aborts taken with the MMU on are an operating system's paging work (page faults,
// faults in copies from user space): they are only counted. Fetches outside the map at
// consecutive addresses are firmware running through a hole (it reads 0, which executes on):
// the first of such a run is shown, the rest counted, and a run kRunAwayFetches long is the
// firmware lost.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/cpu.h"

namespace sim::cli {

class FaultNotes {
 public:
  static constexpr unsigned kMaxShown = 20;

  // Counts the fault; returns the heading of its note ("undefined instruction exception
  // taken") when it is to be shown now, else an empty string. Nothing is formatted for a
  // fault that is only counted.
  std::string Record(FaultKind kind, uint32_t pc, std::optional<Exception> entered, bool mmu_on);
  // One line with the counts by kind, when some faults were not shown; else empty.
  std::string Summary() const;

  static constexpr uint64_t kRunAwayFetches = 4096;
  // True (once a run) when the fault just recorded made the run of fetches outside the map
  // kRunAwayFetches long; the run began at run_start().
  bool RanAway() const { return outside_run_ == kRunAwayFetches; }
  uint32_t run_start() const { return run_start_; }
  // An abort taken with the MMU on: an operating system's paging work, not a firmware fault.
  static bool IsPagingAbort(std::optional<Exception> entered, bool mmu_on) {
    return mmu_on && entered && *entered != Exception::Undefined;
  }

 private:
  // What a count is kept by: the exception entered (none: an access outside every window,
  // a fetch or a data access) and whether it was the paging work of the MMU.
  struct Counted {
    std::optional<Exception> entered;
    bool fetch = false;
    bool paging = false;
    auto operator<=>(const Counted&) const = default;
  };

  std::set<std::pair<FaultKind, uint32_t>> seen_;  // kind and instruction address shown
  std::map<Counted, uint64_t> counts_;
  uint64_t total_ = 0;
  unsigned shown_ = 0;
  uint64_t outside_run_ = 0;  // fetches outside the map in a row, the last at last_outside_
  uint32_t last_outside_ = 0;
  uint32_t run_start_ = 0;
};

}  // namespace sim::cli
