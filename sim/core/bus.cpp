#include "core/bus.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <new>
#include <stdexcept>

namespace sim {

namespace {
uint8_t* ZeroedMemory(size_t size) {
  auto* p = static_cast<uint8_t*>(std::calloc(size, 1));
  if (!p) throw std::bad_alloc();
  return p;
}

constexpr uint32_t kSnapPage = 4096;
constexpr uint32_t kNoMorePages = ~0u;

bool AllZero(const uint8_t* p, size_t size) {
  static constexpr std::array<uint8_t, kSnapPage> kZero{};
  return std::memcmp(p, kZero.data(), size) == 0;
}

// Per 4 KB of `memory`, whether the host has ever given it a page (in memory or in swap,
// as /proc/self/pagemap tells): one it has not is zero, and is not read (reading would make
// the host map it). All, when the host cannot say.
std::vector<bool> HostHas(const uint8_t* memory, uint32_t size, uint32_t pages) {
  std::vector<bool> has(pages, true);
  const auto host_page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t start = reinterpret_cast<uintptr_t>(memory) & ~(host_page - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(memory) + size;
  std::vector<uint64_t> entries((end - start + host_page - 1) / host_page);
  const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return has;
  const auto want = static_cast<ssize_t>(entries.size() * sizeof(uint64_t));
  const ssize_t got =
      ::pread(fd, entries.data(), static_cast<size_t>(want), static_cast<off_t>(start / host_page * sizeof(uint64_t)));
  ::close(fd);
  if (got != want) return has;
  constexpr uint64_t kPresentOrSwapped = uint64_t{3} << 62;
  for (uint32_t page = 0; page < pages; ++page) {
    const uintptr_t first = reinterpret_cast<uintptr_t>(memory) + uintptr_t{page} * kSnapPage;
    const uintptr_t last = std::min<uintptr_t>(first + kSnapPage, end) - 1;
    bool any = false;
    for (uintptr_t h = (first - start) / host_page; h <= (last - start) / host_page; ++h)
      any |= (entries[h] & kPresentOrSwapped) != 0;
    has[page] = any;
  }
  return has;
}

// One RAM region's pages that hold anything, by index, then kNoMorePages.
void SnapPages(SnapshotIo& io, uint8_t* memory, uint32_t size) {
  const uint32_t pages = (size + kSnapPage - 1) / kSnapPage;
  auto bytes = [&](uint32_t page) { return std::min(kSnapPage, size - page * kSnapPage); };
  const std::vector<bool> host_has = HostHas(memory, size, pages);
  if (!io.loading()) {
    for (uint32_t page = 0; page < pages; ++page) {
      if (!host_has[page] || AllZero(memory + page * kSnapPage, bytes(page))) continue;
      io(page);
      io.Raw(memory + page * kSnapPage, bytes(page));
    }
    uint32_t end = kNoMorePages;
    io(end);
    return;
  }
  for (uint32_t next = 0;;) {
    uint32_t page = 0;
    io(page);
    if (page != kNoMorePages && (page >= pages || page < next)) io.Fail("holds a bad memory page");
    for (const uint32_t absent = std::min(page, pages); next < absent; ++next) {
      if (host_has[next] && !AllZero(memory + next * kSnapPage, bytes(next)))
        std::memset(memory + next * kSnapPage, 0, bytes(next));
    }
    if (page == kNoMorePages) return;
    io.Raw(memory + page * kSnapPage, bytes(page));
    next = page + 1;
  }
}

bool Overlaps(uint64_t a, uint64_t a_size, uint64_t b, uint64_t b_size) { return a < b + b_size && b < a + a_size; }
}  // namespace

Bus::Bus(SimClock& clock, std::span<const RegionSpec> ram, uint32_t outside_hclk)
    : clock_(clock), outside_hclk_(std::max<uint32_t>(outside_hclk, 1)) {
  for (const RegionSpec& spec : ram) AddRegion(spec, nullptr);
  UpdateCosts();
}

void Bus::AddRegion(const RegionSpec& spec, MmioDevice* device) {
  const std::string name(spec.name);
  if (spec.size == 0 || uint64_t{spec.base} + spec.size > (uint64_t{1} << 32))
    throw std::invalid_argument("region '" + name + "' is empty or wraps");
  for (const Region& r : regions_)
    if (Overlaps(spec.base, spec.size, r.base, r.size))
      throw std::invalid_argument("region '" + name + "' overlaps '" + r.name + "'");
  uint8_t* memory = nullptr;
  if (!device) memory = ram_.emplace_back(ZeroedMemory(spec.size)).get();
  regions_.push_back({name, spec.base, spec.size, std::max<uint32_t>(spec.access_hclk, 1), memory, device});
  last_region_ = nullptr;  // the vector may have moved
}

void Bus::MapDevice(const RegionSpec& window, MmioDevice& device) {
  AddRegion(window, &device);
  UpdateCosts();
}

void Bus::Snap(SnapshotIo& io) {
  io.Section("memory");
  io(fclk_per_hclk_);
  if (io.loading()) UpdateCosts();
  for (size_t i = 0; i < ram_.size(); ++i) {
    const Region& r = regions_[i];
    uint32_t size = r.size;
    io(size);
    if (size != r.size) io.Fail("has another size of " + r.name);
    SnapPages(io, r.memory, r.size);
  }
}

void Bus::SetHclkRatio(uint32_t fclk_per_hclk) {
  fclk_per_hclk_ = std::max<uint32_t>(fclk_per_hclk, 1);
  UpdateCosts();
}

void Bus::UpdateCosts() {
  outside_cost_ = outside_hclk_ * fclk_per_hclk_;
  for (Region& r : regions_) {
    r.data_stall = r.access_hclk * fclk_per_hclk_ - 1;
    r.fetch_cost = r.data_stall + 1;
  }
  if (!regions_.empty() && regions_.front().memory) {
    const Region& r = regions_.front();
    const uint8_t* watched = r.watched.empty() ? nullptr : r.watched.data();
    fast_ = {r.base, r.size, r.size >= 4 ? r.size - 3 : 0, r.data_stall, r.fetch_cost, r.memory, watched};
  }
}

const Bus::Region* Bus::Find(uint32_t address) const {
  if (last_region_ && last_region_->Contains(address)) return last_region_;
  for (const Region& r : regions_) {
    if (r.Contains(address)) {
      last_region_ = &r;
      return &r;
    }
  }
  return nullptr;
}

std::optional<uint32_t> Bus::FetchSlow(uint32_t address) {
  const Region* r = Find(address);
  // Peripherals and holes are not executable; the whole word must lie in the region.
  if (!r || !r->memory || r->size < 4 || address - r->base > r->size - 4) {
    clock_.now += r ? r->fetch_cost : outside_cost_;
    return std::nullopt;
  }
  clock_.now += r->fetch_cost;
  return Load(r->memory + (address - r->base), Width::Word);
}

std::optional<uint32_t> Bus::ReadSlow(uint32_t address, Width w) {
  const Region* r = Find(address);
  if (!r) {
    clock_.now += outside_cost_ - 1;  // a data access's first cycle is the core's own
    return std::nullopt;
  }
  clock_.now += r->data_stall;
  if (r->memory) return Load(r->memory + (address - r->base), w);
  const uint32_t value = r->device->Read(address - r->base, w);
  if (observer_) observer_->OnPeripheralAccess(address, value, w, false);
  return value;
}

bool Bus::WriteSlow(uint32_t address, Width w, uint32_t value) {
  const Region* r = Find(address);
  if (!r) {
    clock_.now += outside_cost_ - 1;
    return false;
  }
  clock_.now += r->data_stall;
  if (r->memory) {
    const uint32_t offset = address - r->base;
    Store(r->memory + offset, w, value);
    if (!r->watched.empty() && r->watched[offset >> kWatchShift]) WatchedWrite(address, value, w);
    return true;
  }
  if (observer_) observer_->OnPeripheralAccess(address, value, w, true);
  r->device->Write(address - r->base, value, w);
  return true;
}

void Bus::WatchWrites(uint32_t address, uint32_t size, WriteWatcher& watcher) {
  if (size == 0 || !IsRam(address, size)) throw std::invalid_argument("a write watch must lie inside RAM");
  watches_.push_back({address, size, &watcher});
  Region& r =
      *std::find_if(regions_.begin(), regions_.end(), [address](const Region& r) { return r.Contains(address); });
  if (r.watched.empty()) r.watched.resize((r.size >> kWatchShift) + 1);
  for (uint32_t page = (address - r.base) >> kWatchShift; page <= (address - r.base + size - 1) >> kWatchShift; ++page)
    r.watched[page] = 1;
  UpdateCosts();
}

void Bus::ClearWatches() {
  watches_.clear();
  for (Region& r : regions_) r.watched.clear();
  UpdateCosts();
}

void Bus::WatchedWrite(uint32_t address, uint32_t value, Width w) {
  const uint32_t bytes = static_cast<uint32_t>(w);
  for (const Watch& watch : watches_)
    if (address < watch.address + watch.size && watch.address < address + bytes)
      watch.watcher->OnWatchedWrite(address, value, w);
}

bool Bus::IsRam(uint32_t address, uint32_t size) const {
  const Region* r = Find(address);
  return r && r->memory && uint64_t{address} - r->base + size <= r->size;
}

const char* Bus::RegionName(uint32_t address) const {
  const Region* r = Find(address);
  return r ? r->name.c_str() : nullptr;
}

bool Bus::DebugRead(uint32_t address, std::span<uint8_t> out) {
  // Check everything first so a failed read leaves `out` untouched.
  for (size_t i = 0; i < out.size(); ++i)
    if (!Find(static_cast<uint32_t>(address + i))) return false;
  for (size_t i = 0; i < out.size(); ++i) {
    const uint32_t a = static_cast<uint32_t>(address + i);
    const Region& r = *Find(a);
    if (r.memory) {
      out[i] = r.memory[a - r.base];
    } else {
      const uint32_t word = r.device->Peek((a - r.base) & ~3u);
      out[i] = static_cast<uint8_t>(word >> (8 * (a & 3)));
    }
  }
  return true;
}

bool Bus::DebugWrite(uint32_t address, std::span<const uint8_t> data) {
  if (data.empty()) return true;
  if (data.size() > UINT32_MAX || !IsRam(address, static_cast<uint32_t>(data.size()))) return false;
  const Region& r = *Find(address);
  std::memcpy(r.memory + (address - r.base), data.data(), data.size());
  return true;
}

}  // namespace sim
