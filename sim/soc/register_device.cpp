#include "soc/register_device.h"

namespace sim {
namespace {

uint32_t LaneMask(Width width) {
  return width == Width::Word ? 0xFFFFFFFFu : (1u << (8 * static_cast<unsigned>(width))) - 1;
}

uint32_t LaneShift(uint32_t offset) { return 8 * (offset & 3); }

}  // namespace

uint32_t RegisterDevice::Read(uint32_t offset, Width width) {
  const std::optional<uint32_t> value = ReadReg(offset & ~3u, true);
  if (!value) {
    log_.Unmodelled(name_, offset & ~3u, false);
    return 0;
  }
  return (*value >> LaneShift(offset)) & LaneMask(width);
}

void RegisterDevice::Write(uint32_t offset, uint32_t value, Width width) {
  const uint32_t lane_value = (value & LaneMask(width)) << LaneShift(offset);
  if (!WriteReg(offset & ~3u, lane_value)) log_.Unmodelled(name_, offset & ~3u, true);
}

uint32_t RegisterDevice::Peek(uint32_t offset) { return ReadReg(offset & ~3u, false).value_or(0) >> LaneShift(offset); }

}  // namespace sim
