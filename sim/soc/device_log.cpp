#include "soc/device_log.h"

#include <cstdio>
#include <iostream>

namespace sim {

DeviceLog::DeviceLog(Sink sink) : sink_(std::move(sink)) {}

void DeviceLog::Unmodelled(std::string_view device, uint32_t offset, bool write) {
  if (!seen_registers_.emplace(std::string(device), offset).second) return;
  char text[128];
  std::snprintf(text, sizeof text, "%.*s: register at offset 0x%03X is not modelled (%s)",
                static_cast<int>(device.size()), device.data(), offset, write ? "write ignored" : "reads as 0");
  Emit(text);
}

void DeviceLog::UnmodelledFeature(std::string_view device, std::string_view feature) {
  std::string line = std::string(device) + ": " + std::string(feature) + " is not modelled";
  if (!seen_features_.insert(line).second) return;
  Emit(line);
}

void DeviceLog::Emit(const std::string& line) {
  if (sink_) {
    sink_(line);
  } else {
    std::cerr << "sim: " << line << '\n';
  }
}

}  // namespace sim
