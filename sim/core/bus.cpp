#include "core/bus.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace sim {

namespace {
uint8_t* ZeroedMemory(size_t size) {
  auto* p = static_cast<uint8_t*>(std::calloc(size, 1));
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

Bus::Bus(SimClock& clock) : clock_(clock), iram_(ZeroedMemory(kIramSize)), sdram_(ZeroedMemory(kSdramSize)) {
  UpdateCosts();
}

namespace {
bool Overlaps(uint64_t a, uint64_t a_size, uint64_t b, uint64_t b_size) {
  return a < b + b_size && b < a + a_size;
}
}  // namespace

void Bus::MapDevice(uint32_t base, uint32_t size, MmioDevice& device, std::string name) {
  if (size == 0 || uint64_t{base} + size > (uint64_t{1} << 32))
    throw std::invalid_argument("peripheral window '" + name + "' is empty or wraps");
  if (Overlaps(base, size, kIramBase, kIramSize) || Overlaps(base, size, kSdramBase, kSdramSize))
    throw std::invalid_argument("peripheral window '" + name + "' overlaps RAM");
  for (const Window& w : windows_)
    if (Overlaps(base, size, w.base, w.size))
      throw std::invalid_argument("peripheral window '" + name + "' overlaps '" + w.name + "'");
  windows_.push_back({base, size, &device, std::move(name)});
  last_window_ = nullptr;  // the vector may have moved
}

void Bus::SetAccessTime(Region region, uint32_t hclk_cycles) {
  access_hclk_[static_cast<int>(region)] = std::max<uint32_t>(hclk_cycles, 1);
  UpdateCosts();
}

void Bus::SetHclkRatio(uint32_t fclk_per_hclk) {
  fclk_per_hclk_ = std::max<uint32_t>(fclk_per_hclk, 1);
  UpdateCosts();
}

void Bus::SetFetchCached(bool cached) {
  fetch_cached_ = cached;
  UpdateCosts();
}

void Bus::UpdateCosts() {
  for (int i = 0; i < 3; ++i) {
    data_stall_[i] = access_hclk_[i] * fclk_per_hclk_ - 1;
    fetch_cost_[i] = fetch_cached_ ? 1 : data_stall_[i] + 1;
  }
}

const Bus::Window* Bus::FindWindow(uint32_t address) const {
  if (last_window_ && address - last_window_->base < last_window_->size) return last_window_;
  for (const Window& w : windows_) {
    if (address - w.base < w.size) {
      last_window_ = &w;
      return &w;
    }
  }
  return nullptr;
}

bool Bus::ReadPeripheral(uint32_t address, Width w, uint32_t& value) {
  const Window* win = FindWindow(address);
  if (!win) return false;
  clock_.now += data_stall_[static_cast<int>(Region::Peripheral)];
  value = win->device->Read(address - win->base, w);
  if (observer_) observer_->OnPeripheralAccess(address, value, w, false);
  return true;
}

bool Bus::WritePeripheral(uint32_t address, Width w, uint32_t value) {
  const Window* win = FindWindow(address);
  if (!win) return false;
  clock_.now += data_stall_[static_cast<int>(Region::Peripheral)];
  if (observer_) observer_->OnPeripheralAccess(address, value, w, true);
  win->device->Write(address - win->base, value, w);
  return true;
}

bool Bus::IsRam(uint32_t address, uint32_t size) const {
  const uint64_t end = uint64_t{address} + size;
  return (end <= kIramBase + uint64_t{kIramSize}) ||
         (address >= kSdramBase && end <= uint64_t{kSdramBase} + kSdramSize);
}

const char* Bus::RegionName(uint32_t address) const {
  if (address < kIramSize) return "iram";
  if (address - kSdramBase < kSdramSize) return "sdram";
  const Window* w = FindWindow(address);
  return w ? w->name.c_str() : nullptr;
}

bool Bus::DebugRead(uint32_t address, std::span<uint8_t> out) {
  // Check everything first so a failed read leaves `out` untouched.
  for (size_t i = 0; i < out.size(); ++i)
    if (!RegionName(static_cast<uint32_t>(address + i))) return false;
  for (size_t i = 0; i < out.size(); ++i) {
    const uint32_t a = static_cast<uint32_t>(address + i);
    if (a < kIramSize) {
      out[i] = iram_[a];
    } else if (a - kSdramBase < kSdramSize) {
      out[i] = sdram_[a - kSdramBase];
    } else {
      const Window* w = FindWindow(a);
      const uint32_t word = w->device->Peek((a - w->base) & ~3u);
      out[i] = static_cast<uint8_t>(word >> (8 * (a & 3)));
    }
  }
  return true;
}

bool Bus::DebugWrite(uint32_t address, std::span<const uint8_t> data) {
  if (data.empty()) return true;
  if (!IsRam(address, static_cast<uint32_t>(data.size())) || data.size() > kSdramSize) return false;
  uint8_t* base = address < kSdramBase ? iram_.get() + address : sdram_.get() + (address - kSdramBase);
  std::memcpy(base, data.data(), data.size());
  return true;
}

}  // namespace sim
