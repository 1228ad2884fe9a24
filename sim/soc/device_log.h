#pragma once
// Diagnostics from the device models: each unmodelled register is reported once, so a
// firmware loop polling it does not flood the output.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace sim {

class DeviceLog {
 public:
  using Sink = std::function<void(std::string_view)>;

  // An empty sink writes to standard error.
  explicit DeviceLog(Sink sink = {});

  void Unmodelled(std::string_view device, uint32_t offset, bool write);
  // A feature the model lacks (e.g. FIFO mode), reported once per text.
  void UnmodelledFeature(std::string_view device, std::string_view feature);

 private:
  void Emit(const std::string& line);
  Sink sink_;
  std::set<std::pair<std::string, uint32_t>> seen_registers_;
  std::set<std::string> seen_features_;
};

}  // namespace sim
