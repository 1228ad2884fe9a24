#pragma once
// The system bus of the simulated SoC: on-chip RAM, SDRAM and the peripheral windows that
// the SoC registers. Core accesses are charged their cycles on the shared clock (see the
// cycle model in cpu_timing.h); an address outside every region aborts. Debug accesses
// charge nothing and never disturb a peripheral.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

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

enum class Region : uint8_t { Iram, Sdram, Peripheral };

class Bus {
 public:
  static constexpr uint32_t kIramBase = 0x00000000;
  static constexpr uint32_t kIramSize = 4 * 1024;
  static constexpr uint32_t kSdramBase = 0x30000000;
  static constexpr uint32_t kSdramSize = 64 * 1024 * 1024;

  explicit Bus(SimClock& clock);
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // Adds a peripheral window [base, base + size). The device must outlive the bus. Throws
  // std::invalid_argument when the window is empty, wraps, or overlaps RAM or another window.
  void MapDevice(uint32_t base, uint32_t size, MmioDevice& device, std::string name);

  // --- Timing (FCLK cycles charged per access; see cpu_timing.h) ---
  // Access time of a region in HCLK cycles (defaults: iRAM 1, SDRAM 3, peripherals 4).
  void SetAccessTime(Region region, uint32_t hclk_cycles);
  // FCLK cycles per HCLK cycle (1 after reset, 2 once CLKDIVN.HDIVN is set). The SoC calls this
  // whenever the clock divider changes.
  void SetHclkRatio(uint32_t fclk_per_hclk);
  // Instruction fetches hit the instruction cache (CP15 control bit I): they stall nothing.
  void SetFetchCached(bool cached);

  // --- Core accesses: charge cycles; return false when the address is outside the map. ---
  // `address` is aligned to the width by the caller; values are zero-extended.
  bool Fetch(uint32_t address, uint32_t& insn);
  template <Width W>
  bool Read(uint32_t address, uint32_t& value);
  template <Width W>
  bool Write(uint32_t address, uint32_t value);

  // --- Debug accesses: no cycles, no side effects (peripherals are Peek'ed, whole words). ---
  // Fail (returning false, nothing written) when any byte lies outside RAM and the windows.
  bool DebugRead(uint32_t address, std::span<uint8_t> out);
  // RAM only: a debugger or loader never writes a peripheral register by accident.
  bool DebugWrite(uint32_t address, std::span<const uint8_t> data);
  // True when [address, address + size) lies wholly inside one RAM region.
  bool IsRam(uint32_t address, uint32_t size) const;
  // Name of the region holding `address` ("iram", "sdram", a window's name) or nullptr.
  const char* RegionName(uint32_t address) const;

  void SetObserver(BusObserver* observer) { observer_ = observer; }

  std::span<uint8_t> iram() { return {iram_.get(), kIramSize}; }
  std::span<uint8_t> sdram() { return {sdram_.get(), kSdramSize}; }

 private:
  struct Window {
    uint32_t base;
    uint32_t size;
    MmioDevice* device;
    std::string name;
  };

  static uint32_t Load(const uint8_t* p, Width w);
  static void Store(uint8_t* p, Width w, uint32_t v);
  const Window* FindWindow(uint32_t address) const;
  bool ReadPeripheral(uint32_t address, Width w, uint32_t& value);
  bool WritePeripheral(uint32_t address, Width w, uint32_t value);
  void UpdateCosts();

  struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  using Memory = std::unique_ptr<uint8_t[], FreeDeleter>;

  SimClock& clock_;
  Memory iram_;
  Memory sdram_;  // calloc'ed: pages the firmware never touches cost nothing
  std::vector<Window> windows_;
  mutable const Window* last_window_ = nullptr;
  BusObserver* observer_ = nullptr;

  std::array<uint32_t, 3> access_hclk_{1, 3, 4};
  uint32_t fclk_per_hclk_ = 1;
  bool fetch_cached_ = false;
  // Data: stall cycles (access time in FCLK minus the cycle the core spends anyway).
  // Fetch: the access time in FCLK (1 when cached), covering the core's first cycle.
  std::array<uint32_t, 3> data_stall_{};
  std::array<uint32_t, 3> fetch_cost_{};
};

// ---- hot paths ----

inline uint32_t Bus::Load(const uint8_t* p, Width w) {
  switch (w) {
    case Width::Byte: return *p;
    case Width::Half: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    default: { uint32_t v; std::memcpy(&v, p, 4); return v; }
  }
}

inline void Bus::Store(uint8_t* p, Width w, uint32_t v) {
  switch (w) {
    case Width::Byte: *p = static_cast<uint8_t>(v); break;
    case Width::Half: { uint16_t h = static_cast<uint16_t>(v); std::memcpy(p, &h, 2); break; }
    default: std::memcpy(p, &v, 4); break;
  }
}

inline bool Bus::Fetch(uint32_t address, uint32_t& insn) {
  // The whole word must lie in RAM: a debugger may leave the PC misaligned.
  if (address - kSdramBase <= kSdramSize - 4) {
    clock_.now += fetch_cost_[1];
    std::memcpy(&insn, sdram_.get() + (address - kSdramBase), 4);
    return true;
  }
  if (address <= kIramSize - 4) {
    clock_.now += fetch_cost_[0];
    std::memcpy(&insn, iram_.get() + address, 4);
    return true;
  }
  return false;  // peripherals and holes are not executable
}

template <Width W>
inline bool Bus::Read(uint32_t address, uint32_t& value) {
  if (address - kSdramBase < kSdramSize) {
    clock_.now += data_stall_[1];
    value = Load(sdram_.get() + (address - kSdramBase), W);
    return true;
  }
  if (address < kIramSize) {
    clock_.now += data_stall_[0];
    value = Load(iram_.get() + address, W);
    return true;
  }
  return ReadPeripheral(address, W, value);
}

template <Width W>
inline bool Bus::Write(uint32_t address, uint32_t value) {
  if (address - kSdramBase < kSdramSize) {
    clock_.now += data_stall_[1];
    Store(sdram_.get() + (address - kSdramBase), W, value);
    return true;
  }
  if (address < kIramSize) {
    clock_.now += data_stall_[0];
    Store(iram_.get() + address, W, value);
    return true;
  }
  return WritePeripheral(address, W, value);
}

}  // namespace sim
