/*
 * Restores the board from a file before a run and writes it to one at most once, either at a
 * requested simulated time or at the end. The image's identity, taken at construction, goes with
 * both the load and the save. The flag saved_ ties the two save paths together: once a write
 * succeeds, DueNs reports nothing and SaveAtEnd does nothing.
 */
#include "cli/snapshot_files.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "board/machine.h"
#include "loader/image.h"

namespace sim::cli {

SnapshotFiles::SnapshotFiles(const Options& o, Machine& machine, const Image& image)
    : o_(o), machine_(machine), image_(image.Identity()) {}

void SnapshotFiles::Load() {
  if (!o_.snapshot_load) return;
  const std::string& path = *o_.snapshot_load;
  std::vector<uint8_t> file;
  try {
    file = Image::ReadBytes(path);
  } catch (const std::exception& e) {
    throw std::runtime_error("--snapshot-load " + std::string(e.what()));
  }
  try {
    machine_.LoadSnapshot(file, image_);
  } catch (const SnapshotError& e) {
    throw std::runtime_error("--snapshot-load " + path + ": " + e.what());
  }
}

std::optional<uint64_t> SnapshotFiles::DueNs() const {
  if (saved_ || !o_.snapshot_at_ns) return std::nullopt;
  return o_.snapshot_at_ns;
}

bool SnapshotFiles::SaveIfDue() {
  const std::optional<uint64_t> due = DueNs();
  // At or past the time counts: due at 1000 ns and reached at 1200, the board is saved as it is at
  // 1200.
  if (!due || machine_.NowNs() < *due) return false;
  Save();
  return true;
}

void SnapshotFiles::SaveAtEnd(std::FILE* err) {
  if (!o_.snapshot_save || saved_) return;
  if (o_.snapshot_at_ns)
    std::fprintf(err, "s3c2410-sim: warning: --snapshot-at %s: the run ended first, saved at %s instead\n",
                 FormatDuration(*o_.snapshot_at_ns).c_str(), FormatDuration(machine_.NowNs()).c_str());
  Save();
}

void SnapshotFiles::Save() {
  const std::vector<uint8_t> bytes = machine_.SaveSnapshot(image_);
  const std::string& path = *o_.snapshot_save;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the test below also catches a write that fails only then;
  // saved_ stays false in that case.
  out.close();
  if (!out) throw std::runtime_error("--snapshot-save " + path + ": cannot write the file");
  saved_ = true;
}

}  // namespace sim::cli
