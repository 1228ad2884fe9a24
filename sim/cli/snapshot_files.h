#pragma once
// --snapshot-load, --snapshot-save and --snapshot-at: the whole board from and to a file.
#include <cstdint>
#include <cstdio>
#include <optional>

#include "cli/options.h"

namespace sim {
class Image;
class Machine;
}  // namespace sim

namespace sim::cli {

class SnapshotFiles {
 public:
  SnapshotFiles(const Options& o, Machine& machine, const Image& image);

  // --snapshot-load, once every layer with state of its own is attached. A file that cannot
  // be read, is damaged or belongs to another image throws std::runtime_error, one line.
  void Load();
  // The simulated time the run must stop at for --snapshot-at, while that save is to come.
  std::optional<uint64_t> DueNs() const;
  // Saves when the run has reached --snapshot-at (true when it did).
  bool SaveIfDue();
  // At the end of the run: --snapshot-save without --snapshot-at, or with a time the run did
  // not reach (said on `err`).
  void SaveAtEnd(std::FILE* err);

 private:
  void Save();

  const Options& o_;
  Machine& machine_;
  uint64_t image_;
  bool saved_ = false;
};

}  // namespace sim::cli
