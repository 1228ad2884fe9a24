/*
 * Serves core accesses from instruction and data lines, and turns fills, write-backs and buffered
 * writes into time on the shared clock. Lookups go by virtual address; a miss that allocates picks
 * a victim, writes it back if dirty, and copies the new line from the region's host memory.
 * Accesses that no line can serve go to the bus. The write buffer holds no data: memory is updated
 * at once, and buffer_empty_at_ records when the pending writes would have drained.
 */
#include "core/caches.h"

#include <algorithm>
#include <cstring>

#include "core/mmu.h"

namespace sim {

// ---- one cache ----

Cache::Line* Cache::Find(uint32_t mva) {
  const uint32_t line_mva = mva & ~(kLineBytes - 1);
  // The slot is only a guess: addresses 0x8000 apart share one, and it may name a line since
  // replaced. So the valid bit and tag are checked before the set is searched.
  uint16_t& hint = locator_[(mva >> 5) & (locator_.size() - 1)];
  if (Line& h = lines_[hint]; h.valid && h.mva == line_mva) return &h;
  const uint32_t first = SetOf(mva) * kWays;
  for (uint32_t i = first; i < first + kWays; ++i) {
    if (lines_[i].valid && lines_[i].mva == line_mva) {
      hint = static_cast<uint16_t>(i);
      return &lines_[i];
    }
  }
  return nullptr;
}

Cache::Line& Cache::Victim(uint32_t mva, bool random) {
  const uint32_t set = SetOf(mva);
  uint32_t way;
  if (random) {
    // A 16-bit Galois LFSR, deterministic from reset.
    lfsr_ = (lfsr_ >> 1) ^ ((lfsr_ & 1) ? 0xB400u : 0u);
    // With base_ 60 this gives ways 60 to 63. base_ is at most 63, so the divisor is never 0.
    way = base_ + lfsr_ % (kWays - base_);
  } else {
    // The stored pointer may lie below a lockdown base that was raised since.
    way = std::max(next_[set], base_);
    next_[set] = way + 1 < kWays ? way + 1 : base_;
  }
  // Set in advance for the line the caller is about to fill, so the next Find hits on its first
  // compare.
  locator_[(mva >> 5) & (locator_.size() - 1)] = static_cast<uint16_t>(set * kWays + way);
  return At(set, way);
}

void Cache::InvalidateAll() {
  for (Line& l : lines_) l.valid = l.dirty = false;
}

void Cache::SetLockdown(uint32_t value) { base_ = (value >> 26) & (kWays - 1); }

void Cache::Reset() { *this = Cache{}; }

// ---- the caches and the write buffer ----

void Caches::SetControl(uint32_t control) {
  // Only the switches change: lines keep their contents, and dirty ones stay unwritten, when a
  // cache is turned off.
  icache_on_ = control & control::kIcache;
  dcache_on_ = (control & control::kDcache) && (control & control::kMmu);
  random_ = !(control & control::kRoundRobin);
}

void Caches::Reset() {
  icache_.Reset();
  dcache_.Reset();
  icache_on_ = dcache_on_ = false;
  random_ = true;
  last_fetch_ = nullptr;
  buffer_empty_at_ = 0;
}

const Bus::Region* Caches::LineRegion(uint32_t pa) const {
  const Bus::Region* r = bus_.Find(pa);
  // A region is contiguous, so checking the first and last byte covers the line.
  return r && r->memory && r->Contains(pa + Cache::kLineBytes - 1) ? r : nullptr;
}

Cache::Line* Caches::Fill(Cache& cache, uint32_t mva, uint32_t pa) {
  const uint32_t line_pa = pa & ~(Cache::kLineBytes - 1);
  const Bus::Region* r = LineRegion(line_pa);
  // Refused before Victim is called, so an access that cannot be cached evicts nothing.
  if (!r) return nullptr;
  Cache::Line& line = cache.Victim(mva, random_);
  // Must precede the copy, which overwrites the victim's data. If the victim is the same physical
  // line under another MVA, the fill also has to read its new bytes.
  if (line.valid && line.dirty) WriteBack(line);
  std::memcpy(line.data.data(), r->memory + (line_pa - r->base), Cache::kLineBytes);
  line.mva = mva & ~(Cache::kLineBytes - 1);
  line.pa = line_pa;
  line.valid = true;
  line.dirty = false;
  clock_.now += LineCost(*r);
  return &line;
}

void Caches::WriteBack(Cache::Line& line) {
  if (const Bus::Region* r = LineRegion(line.pa)) {
    // Bypasses the bus's write path, so no write watcher is called and the time is booked through
    // Buffer instead.
    std::memcpy(r->memory + (line.pa - r->base), line.data.data(), Cache::kLineBytes);
    Buffer(LineCost(*r));
  }
  line.dirty = false;
}

void Caches::Buffer(uint32_t cost) {
  constexpr uint64_t kWords = 16;
  buffer_empty_at_ = std::max(buffer_empty_at_, clock_.now) + cost;
  // Full: the core waits until the oldest entry has gone.
  const uint64_t room = kWords * std::max<uint32_t>(cost, 1);
  // At cycle 1000 with the buffer busy until 1120, a write of cost 6 moves that to 1126. Room is
  // 16 * 6 = 96, so the core waits until 1030.
  if (buffer_empty_at_ > clock_.now + room) clock_.now = buffer_empty_at_ - room;
}

void Caches::WaitForWriteBuffer() { clock_.now = std::max(clock_.now, buffer_empty_at_); }

void Caches::DrainWriteBuffer() { WaitForWriteBuffer(); }

bool Caches::FetchSlow(uint32_t mva, uint32_t pa, uint32_t& insn) {
  Cache::Line* line = icache_.Find(mva);
  if (!line) {
    line = Fill(icache_, mva, pa);
    // last_fetch_ is left alone here, as no line holds this word.
    if (!line) return bus_.Fetch(pa, insn);
  }
  // Lets the inline Fetch serve the rest of the line. The line may be replaced later, hence the
  // tag check there.
  last_fetch_ = line;
  std::memcpy(&insn, line->data.data() + (mva & (Cache::kLineBytes - 4)), 4);
  // Charged after a fill too: with data_stall 11 a miss costs 8 * 12 + 1 = 97 cycles.
  clock_.now += 1;
  return true;
}

template <Width W>
bool Caches::Read(uint32_t mva, uint32_t pa, bool cacheable, uint32_t& value) {
  if (dcache_on_ && cacheable) {
    Cache::Line* line = dcache_.Find(mva);
    if (!line) line = Fill(dcache_, mva, pa);
    if (line) {
      value = Bus::Load(line->data.data() + (mva & (Cache::kLineBytes - 1)), W);
      return true;
    }
  }
  WaitForWriteBuffer();  // an uncached read sees the writes before it
  return bus_.Read<W>(pa, value);
}

template <Width W>
bool Caches::Write(uint32_t mva, uint32_t pa, bool cacheable, bool bufferable, uint32_t value) {
  const bool cached = dcache_on_ && cacheable;
  if (cached) {
    if (Cache::Line* line = dcache_.Find(mva)) {
      Bus::Store(line->data.data() + (mva & (Cache::kLineBytes - 1)), W, value);
      if (bufferable) {
        line->dirty = true;  // write-back: memory keeps the old value until a clean
        return true;
      }
    }
  }
  // A write-through access is cached, so it skips this wait and goes through the buffer even with
  // bufferable false.
  if (!cached && !bufferable) {
    WaitForWriteBuffer();  // an unbuffered write goes after the buffered ones
    return bus_.Write<W>(pa, value);
  }
  // Write-through or buffered: the bus says what the access costs, the buffer when it is paid.
  const uint64_t before = clock_.now;
  const bool mapped = bus_.Write<W>(pa, value);
  // The added 1 is the cycle that data_stall leaves out: a stall of 5 books a cost of 6.
  const uint32_t cost = static_cast<uint32_t>(clock_.now - before) + 1;
  // The write has already reached memory or the device; only its time is taken back and handed to
  // the buffer.
  clock_.now = before;
  Buffer(cost);
  return mapped;
}

// The template bodies are visible only in this file, so callers elsewhere link against these
// instances.
template bool Caches::Read<Width::Byte>(uint32_t, uint32_t, bool, uint32_t&);
template bool Caches::Read<Width::Half>(uint32_t, uint32_t, bool, uint32_t&);
template bool Caches::Read<Width::Word>(uint32_t, uint32_t, bool, uint32_t&);
template bool Caches::Write<Width::Byte>(uint32_t, uint32_t, bool, bool, uint32_t);
template bool Caches::Write<Width::Half>(uint32_t, uint32_t, bool, bool, uint32_t);
template bool Caches::Write<Width::Word>(uint32_t, uint32_t, bool, bool, uint32_t);

void Caches::InvalidateInstructionLine(uint32_t mva) {
  // Clearing valid also stops last_fetch_ from serving this line, since the inline Fetch checks
  // the flag.
  if (Cache::Line* line = icache_.Find(mva)) line->valid = false;
}

void Caches::InvalidateDataLine(uint32_t mva) {
  if (Cache::Line* line = dcache_.Find(mva)) line->valid = line->dirty = false;  // dirty data is lost
}

void Caches::CleanDataLine(uint32_t mva, bool invalidate) {
  Cache::Line* line = dcache_.Find(mva);
  if (!line) return;
  if (line->dirty) WriteBack(*line);
  // Without invalidate, the line stays valid and later reads still hit.
  if (invalidate) line->valid = false;
}

void Caches::CleanDataIndex(uint32_t index, bool invalidate) {
  // Index 0x04000060 selects set 3, way 1. The masks keep both within the array.
  Cache::Line& line = dcache_.At((index >> 5) & (Cache::kSets - 1), (index >> 26) & (Cache::kWays - 1));
  if (!line.valid) return;
  if (line.dirty) WriteBack(line);
  if (invalidate) line.valid = false;
}

}  // namespace sim
