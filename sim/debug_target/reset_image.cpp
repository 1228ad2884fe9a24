/*
 * Collects the debugger's writes during one stop, decides on resuming whether they replace the
 * stored load, and writes the stored bytes back on a reset.
 */
#include "debug_target/reset_image.h"

#include "core/bus.h"
#include "loader/image.h"
#include "loader/load.h"

namespace sim::gdb {

void ResetImage::Wrote(uint32_t address, std::span<const uint8_t> data) {
  if (data.empty()) return;
  this_stop_.push_back({address, {data.begin(), data.end()}});
  if (data.size() > kScalarMax) this_stop_loads_ = true;
}

void ResetImage::Resumed() {
  if (this_stop_loads_) loaded_ = std::move(this_stop_);
  this_stop_.clear();
  this_stop_loads_ = false;
}

std::string ResetImage::Restore(Bus& bus) {
  Resumed();
  if (!loaded_.empty()) {
    // Replayed in the order written, so where blocks overlap the later write wins, as it did
    // during the load.
    for (const Block& b : loaded_) bus.DebugWrite(b.address, b.bytes);
    return "the image gdb loaded restored";
  }
  if (!image_) return {};
  LoadImage(*image_, bus);
  return "image " + image_->origin() + " reloaded";
}

}  // namespace sim::gdb
