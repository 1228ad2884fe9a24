#pragma once
// The system bus: the RAM regions and peripheral windows of a memory map that the SoC
// describes (each region with its base, size and access time), and nothing of the SoC
// itself. Core accesses are charged their region's cycles on the shared clock (see the cycle
// model in cpu_timing.h); an address outside every region fails, after the cycles the SoC
// says such an access takes (time always moves on, whatever the core runs into). Debug
// accesses charge nothing and never disturb a peripheral.
//
// Addresses here are physical: a translation step belongs in front of the bus and hands it
// the translated address. Core accesses take an inline fast path for the first RAM region
// of the map (the SoC lists its busiest first) and an out-of-line path for everything else,
// which finds the region by address. An access that must be looked at (a watchpoint, a
// cache) belongs on the out-of-line path: taking the region out of the fast entry sends its
// accesses there and costs nothing while no such check is wanted. One fast entry, not
// more: a second costs every access of the first an instruction. Write watches are the
// exception: a store on the fast path tests its KB's watch bit, so that one watched word
// does not send every store to the region down the slow path.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/snapshot.h"
#include "core/mmio.h"
#include "core/sim_clock.h"

namespace sim {

// Sees every core access to a peripheral window (for execution traces). Reads are reported
// with the value the device returned, writes with the value written.
class BusObserver {
 public:
  virtual ~BusObserver() = default;
  virtual void OnPeripheralAccess(uint32_t address, uint32_t value, Width width, bool write) = 0;
};

// Sees core writes into watched RAM ranges, after the store (kernel awareness: the kernel's
// globals that change when it switches tasks, the exception vectors).
class WriteWatcher {
 public:
  virtual ~WriteWatcher() = default;
  virtual void OnWatchedWrite(uint32_t address, uint32_t value, Width width) = 0;
};

// A region of the memory map as the SoC describes it: [base, base + size), answering in
// `access_hclk` HCLK cycles.
struct RegionSpec {
  std::string_view name;
  uint32_t base = 0;
  uint32_t size = 0;
  uint32_t access_hclk = 1;
};

class Bus {
 public:
  // A region on the bus: RAM (its bytes in `memory`) or a peripheral window (`device`).
  struct Region {
    std::string name;
    uint32_t base;
    uint32_t size;
    uint32_t access_hclk;
    uint8_t* memory;
    MmioDevice* device;
    // Data: stall cycles (access time in FCLK minus the cycle the core spends anyway).
    // Fetch: the access time in FCLK, covering the core's first cycle (the instruction cache,
    // when on, answers a hit in that cycle instead).
    uint32_t data_stall = 0;
    uint32_t fetch_cost = 0;
    // Per 1 KB of a RAM region: whether a write watch covers part of it; empty: none does.
    std::vector<uint8_t> watched = {};

    bool Contains(uint32_t address) const { return address - base < size; }
  };

  // Allocates the RAM regions, zero-filled; an access outside every region takes
  // `outside_hclk` HCLK cycles. Throws std::invalid_argument when a region is empty, wraps or
  // overlaps another.
  Bus(SimClock& clock, std::span<const RegionSpec> ram, uint32_t outside_hclk = 1);
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // Adds a peripheral window. The device must outlive the bus. Throws std::invalid_argument
  // when the window is empty, wraps, or overlaps RAM or another window.
  void MapDevice(const RegionSpec& window, MmioDevice& device);

  // --- Timing (FCLK cycles charged per access; see cpu_timing.h) ---
  // FCLK cycles per HCLK cycle, as the SoC's clock divider sets it (1 after reset).
  void SetHclkRatio(uint32_t fclk_per_hclk);

  // --- Core accesses: charge cycles; return false when the address is outside the map. ---
  // `address` is aligned to the width by the caller; values are zero-extended.
  bool Fetch(uint32_t address, uint32_t& insn);
  template <Width W>
  bool Read(uint32_t address, uint32_t& value);
  template <Width W>
  bool Write(uint32_t address, uint32_t value);

  // --- Debug accesses: no cycles, no side effects (peripherals are Peek'ed, whole words). ---
  // Fail (returning false, nothing written) when any byte lies outside every region.
  bool DebugRead(uint32_t address, std::span<uint8_t> out);
  // RAM only: a debugger or loader never writes a peripheral register by accident.
  bool DebugWrite(uint32_t address, std::span<const uint8_t> data);
  // True when [address, address + size) lies wholly inside one RAM region.
  bool IsRam(uint32_t address, uint32_t size) const;
  // The region holding `address`, or nullptr.
  const Region* Find(uint32_t address) const;
  // Name of the region holding `address` or nullptr.
  const char* RegionName(uint32_t address) const;
  // RAM regions first, in map order, then the windows in the order they were mapped.
  std::span<const Region> regions() const { return regions_; }

  // RAM's contents, 4 KB pages that are not all zero (a loaded page that is absent is
  // zeroed), and the clock ratio; the map itself is the owner's and must match.
  void Snap(SnapshotIo& io);

  void SetObserver(BusObserver* observer) { observer_ = observer; }
  // Core writes to [address, address + size) (inside one RAM region) go to `watcher` as
  // well; the watcher must outlive the bus. Writes to a watched KB take the out-of-line
  // path (reads, fetches and other stores stay inline); those cost a range check.
  void WatchWrites(uint32_t address, uint32_t size, WriteWatcher& watcher);
  void ClearWatches();

  // A value of `w` bytes at `p` in host memory, little-endian (the caches use them too).
  static uint32_t Load(const uint8_t* p, Width w);
  static void Store(uint8_t* p, Width w, uint32_t v);

 private:
  // The first RAM region as the inline path sees it; unused, it matches no address.
  struct FastRam {
    uint32_t base = 0;
    uint32_t size = 0;        // 0: unused
    uint32_t fetch_span = 0;  // size - 3: a whole word must fit; 0 when unused
    uint32_t data_stall = 0;
    uint32_t fetch_cost = 0;
    uint8_t* memory = nullptr;
    const uint8_t* watched = nullptr;  // the region's watch bit per KB; nullptr: no watch
  };

  void AddRegion(const RegionSpec& spec, MmioDevice* device);  // RAM when device is null
  // The value by return, so that the inline callers keep theirs in a register.
  std::optional<uint32_t> FetchSlow(uint32_t address);
  std::optional<uint32_t> ReadSlow(uint32_t address, Width w);
  bool WriteSlow(uint32_t address, Width w, uint32_t value);
  void UpdateCosts();
  [[gnu::noinline, gnu::cold]] void WatchedWrite(uint32_t address, uint32_t value, Width w);

  struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
  };

  SimClock& clock_;
  std::vector<std::unique_ptr<uint8_t[], FreeDeleter>> ram_;  // calloc'ed: untouched pages cost nothing
  FastRam fast_;
  std::vector<Region> regions_;
  mutable const Region* last_region_ = nullptr;
  BusObserver* observer_ = nullptr;
  struct Watch {
    uint32_t address;
    uint32_t size;
    WriteWatcher* watcher;
  };
  static constexpr uint32_t kWatchShift = 10;
  std::vector<Watch> watches_;
  uint32_t fclk_per_hclk_ = 1;
  uint32_t outside_hclk_;
  uint32_t outside_cost_ = 1;  // FCLK cycles of an access outside every region
};

// ---- hot paths ----

inline uint32_t Bus::Load(const uint8_t* p, Width w) {
  switch (w) {
    case Width::Byte: return *p;
    case Width::Half: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    default: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

inline void Bus::Store(uint8_t* p, Width w, uint32_t v) {
  switch (w) {
    case Width::Byte: *p = static_cast<uint8_t>(v); break;
    case Width::Half: {
      uint16_t h = static_cast<uint16_t>(v);
      std::memcpy(p, &h, 2);
      break;
    }
    default: std::memcpy(p, &v, 4); break;
  }
}

inline bool Bus::Fetch(uint32_t address, uint32_t& insn) {
  // The whole word must lie in the region: a debugger may leave the PC misaligned.
  if (const uint32_t offset = address - fast_.base; offset < fast_.fetch_span) [[likely]] {
    clock_.now += fast_.fetch_cost;
    std::memcpy(&insn, fast_.memory + offset, 4);
    return true;
  }
  const std::optional<uint32_t> slow = FetchSlow(address);
  if (!slow) return false;
  insn = *slow;
  return true;
}

template <Width W>
inline bool Bus::Read(uint32_t address, uint32_t& value) {
  if (const uint32_t offset = address - fast_.base; offset < fast_.size) [[likely]] {
    clock_.now += fast_.data_stall;
    value = Load(fast_.memory + offset, W);
    return true;
  }
  const std::optional<uint32_t> slow = ReadSlow(address, W);
  if (!slow) return false;
  value = *slow;
  return true;
}

template <Width W>
inline bool Bus::Write(uint32_t address, uint32_t value) {
  if (const uint32_t offset = address - fast_.base;
      offset < fast_.size && !(fast_.watched && fast_.watched[offset >> kWatchShift])) [[likely]] {
    clock_.now += fast_.data_stall;
    Store(fast_.memory + offset, W, value);
    return true;
  }
  return WriteSlow(address, W, value);
}

}  // namespace sim
