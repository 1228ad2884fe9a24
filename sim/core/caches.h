#pragma once
// The ARM920T's caches and write buffer (ARM920T TRM chapter 4): a 16 KB instruction cache
// and a 16 KB data cache, each of 8 segments (MVA bits 7-5) of 64 ways of 8-word lines,
// virtually indexed and tagged by the modified virtual address, replaced round robin or
// pseudo-randomly (control bit RR) above the lockdown base (c9). The data cache allocates on
// a read miss only; a write hit marks the line dirty (write-back, C and B set) or goes on to
// memory as well (write-through, C set and B clear); each line keeps its physical address
// for the write-back. The contents are real: memory written behind a cache's back is not
// seen until the line is invalidated, and a dirty line reaches memory only when it is
// cleaned or replaced, so software that forgets its cache maintenance sees what the chip
// would show.
//
// Timing (see cpu_timing.h): a hit stalls nothing; a miss fills the line with eight word
// accesses at the region's access time, a dirty victim is written back the same way; a
// buffered write (B set, not cached) costs the core nothing while the 16-word write buffer
// has room and drains at the memory's speed; a read that bypasses the cache and the drain
// operation wait for it to empty.
//
// Not modelled: dirty bits per half line (a line is written back whole), the write buffer's
// address merging, the caches' test registers (c15), streaming of the critical word first.
// A cacheable access to a peripheral window (firmware that maps registers cacheable) goes
// to the device uncached.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "base/snapshot.h"
#include "core/bus.h"
#include "core/mmio.h"
#include "core/sim_clock.h"

namespace sim {

class Cache {
 public:
  static constexpr uint32_t kLineBytes = 32;
  static constexpr uint32_t kSets = 8;
  static constexpr uint32_t kWays = 64;

  struct Line {
    uint32_t mva = 0;  // the line's MVA (low 5 bits clear)
    uint32_t pa = 0;   // its physical address
    bool valid = false;
    bool dirty = false;
    std::array<uint8_t, kLineBytes> data{};

    void Snap(SnapshotIo& io) { io.Fields(mva, pa, valid, dirty, data); }
  };

  static uint32_t SetOf(uint32_t mva) { return (mva >> 5) & (kSets - 1); }
  Line* Find(uint32_t mva);
  // The way a new line for `mva` goes to (round robin, or pseudo-random when `random`),
  // never below the lockdown base.
  Line& Victim(uint32_t mva, bool random);
  Line& At(uint32_t set, uint32_t way) { return lines_[set * kWays + way]; }
  // Invalidation without write-back, as the c7 invalidate operations do.
  void InvalidateAll();
  // c9: the lockdown base in bits 31-26 (ways below it are not replaced).
  uint32_t Lockdown() const { return base_ << 26; }
  void SetLockdown(uint32_t value);
  void Reset();
  void Snap(SnapshotIo& io) { io.Fields(lines_, locator_, next_, lfsr_, base_); }

 private:
  std::array<Line, kSets * kWays> lines_{};
  // Where each recently found line is, by MVA: the common hit needs one compare.
  std::array<uint16_t, 1024> locator_{};
  std::array<uint32_t, kSets> next_{};  // round-robin pointers
  uint32_t lfsr_ = 1;
  uint32_t base_ = 0;
};

// The two caches, the write buffer, and the memory behind them (the bus: physical).
class Caches {
 public:
  Caches(Bus& bus, SimClock& clock) : bus_(bus), clock_(clock) {}

  // The control register's I, C and RR bits; the data cache works only with the MMU on.
  void SetControl(uint32_t control);
  void Reset();
  bool icache_on() const { return icache_on_; }
  bool dcache_on() const { return dcache_on_; }

  // A fetch of the word at `pa` (MVA `mva`) through the instruction cache. False when the
  // address is outside every region.
  bool Fetch(uint32_t mva, uint32_t pa, uint32_t& insn) {
    // Straight-line code stays in one line for eight fetches: one compare for those.
    if (const Cache::Line* l = last_fetch_; l && l->valid && l->mva == (mva & ~(Cache::kLineBytes - 1))) [[likely]] {
      std::memcpy(&insn, l->data.data() + (mva & (Cache::kLineBytes - 4)), 4);
      clock_.now += 1;
      return true;
    }
    return FetchSlow(mva, pa, insn);
  }
  // Data accesses after translation; `cacheable` and `bufferable` are the page's C and B.
  // False outside every region.
  template <Width W>
  bool Read(uint32_t mva, uint32_t pa, bool cacheable, uint32_t& value);
  template <Width W>
  bool Write(uint32_t mva, uint32_t pa, bool cacheable, bool bufferable, uint32_t value);

  // c7 operations (ARM920T TRM 2.3.8). `index` is the set/way form: way in bits 31-26,
  // set in bits 7-5.
  void InvalidateInstructions() { icache_.InvalidateAll(); }
  void InvalidateInstructionLine(uint32_t mva);
  void InvalidateData() { dcache_.InvalidateAll(); }
  void InvalidateDataLine(uint32_t mva);
  void CleanDataLine(uint32_t mva, bool invalidate);
  void CleanDataIndex(uint32_t index, bool invalidate);
  void DrainWriteBuffer();
  // c9 lockdown: op2 0 data, 1 instruction.
  uint32_t Lockdown(bool instruction) const { return (instruction ? icache_ : dcache_).Lockdown(); }
  void SetLockdown(bool instruction, uint32_t value) { (instruction ? icache_ : dcache_).SetLockdown(value); }

  // Contents, replacement state and the write buffer; the last fetch's line is found again.
  void Snap(SnapshotIo& io) {
    io.Fields(icache_, dcache_, icache_on_, dcache_on_, random_, buffer_empty_at_);
    last_fetch_ = nullptr;
  }

  // Debugger views: the bytes the core would read (fetch) at `mva` if a line holds them.
  const Cache::Line* DataLine(uint32_t mva) { return dcache_.Find(mva); }
  const Cache::Line* InstructionLine(uint32_t mva) { return icache_.Find(mva); }
  // A debugger's write of `byte` at `mva`, already in memory: into a data line holding it.
  void DebugStore(uint32_t mva, uint8_t byte) {
    if (Cache::Line* line = dcache_.Find(mva)) line->data[mva & (Cache::kLineBytes - 1)] = byte;
  }

 private:
  // The RAM region holding the whole line at `pa`, or nullptr (a window, a hole).
  const Bus::Region* LineRegion(uint32_t pa) const;
  // Eight word accesses to `region`.
  uint32_t LineCost(const Bus::Region& region) const { return 8 * (region.data_stall + 1); }
  bool FetchSlow(uint32_t mva, uint32_t pa, uint32_t& insn);
  Cache::Line* Fill(Cache& cache, uint32_t mva, uint32_t pa);
  void WriteBack(Cache::Line& line);
  // A write into the write buffer costing `cost` at the memory: the core stalls only when
  // the buffer is full.
  void Buffer(uint32_t cost);
  void WaitForWriteBuffer();

  Bus& bus_;
  SimClock& clock_;
  Cache icache_;
  Cache dcache_;
  bool icache_on_ = false;
  bool dcache_on_ = false;
  bool random_ = false;
  const Cache::Line* last_fetch_ = nullptr;  // the line of the last fetch (checked before use)
  uint64_t buffer_empty_at_ = 0;             // cycle at which the write buffer has drained
};

}  // namespace sim
