#pragma once
// The ARM920T's MMU (ARM ARM B3, the v4 MMU; ARM920T TRM chapter 3): translation-table
// walks for sections, coarse tables (large and small pages) and fine tables (large, small
// and tiny pages), domains, access permissions with the S and R bits, the fault status
// codes, the FCSE PID, and one 64-entry TLB for instructions and one for data.
//
// Translation apart from access: Walk() reads one descriptor per level through a reader and
// returns a TLB entry or a fault; Check() applies the domain access control register and the
// access permissions to an entry. Mmu keeps the TLBs and, in front of them, a translation
// cache per side keyed by virtual 1 KB page (the smallest page), which answers most accesses
// with one compare.
//
// As on the chip the TLBs remember successful walks only, and keep them until a c8
// operation invalidates them or a new entry replaces them (round robin above the lockdown
// base, c10): an entry whose page table changed goes on translating as before, which is what
// software that forgets a TLB invalidation sees. A fault is never remembered: the next access
// walks again, so a mapping installed without an invalidation (as Linux does for a page it
// has just faulted in) takes effect at once. The translation cache only mirrors the TLBs: it
// is emptied whenever a TLB entry goes and whenever TTB, DACR or the control register change.
// Table walks read memory directly, never through the data cache.
//
// Not modelled: external aborts on walks (the board's bus never aborts), the test and debug
// registers (c15), the TLB's random replacement (the ARM920T's TLBs are round robin).
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

#include "base/snapshot.h"

namespace sim {

// FSR[3:0] (ARM ARM B4.6): alignment is checked before translation, then translation,
// domain and permission, for a section or a page.
namespace fault_status {
inline constexpr uint8_t kAlignment = 0x1;
inline constexpr uint8_t kTranslationSection = 0x5;
inline constexpr uint8_t kTranslationPage = 0x7;
inline constexpr uint8_t kDomainSection = 0x9;
inline constexpr uint8_t kDomainPage = 0xB;
inline constexpr uint8_t kPermissionSection = 0xD;
inline constexpr uint8_t kPermissionPage = 0xF;
}  // namespace fault_status

// Control register bits the MMU and caches look at.
namespace control {
inline constexpr uint32_t kMmu = 1u << 0;
inline constexpr uint32_t kAlign = 1u << 1;
inline constexpr uint32_t kDcache = 1u << 2;
inline constexpr uint32_t kSystem = 1u << 8;  // S: privileged read-only for AP 00
inline constexpr uint32_t kRom = 1u << 9;     // R: read-only for everyone for AP 00
inline constexpr uint32_t kIcache = 1u << 12;
inline constexpr uint32_t kHighVectors = 1u << 13;
inline constexpr uint32_t kRoundRobin = 1u << 14;
}  // namespace control

struct MmuFault {
  uint8_t status;  // fault_status
  uint8_t domain;  // 0 for a section translation fault (no descriptor named one)
  uint32_t Fsr() const { return uint32_t{domain} << 4 | status; }
};

// One mapping as a TLB holds it.
struct TlbEntry {
  uint32_t mva_base = 0;   // aligned to the mapping's size
  uint32_t size_mask = 0;  // size - 1; 0 marks an empty slot (no mapping is one byte)
  uint32_t pa_base = 0;
  uint8_t domain = 0;
  uint8_t ap = 0;             // a section's or tiny page's AP in bits 1-0; a page's AP3..AP0
  uint8_t subpage_shift = 0;  // large pages 14, small pages 10: which AP a subpage uses
  bool section = false;       // faults report the section codes
  bool cacheable = false;
  bool bufferable = false;
  bool preserved = false;  // loaded with the lockdown P bit: survives an invalidate-all

  bool valid() const { return size_mask != 0; }
  bool Covers(uint32_t mva) const { return valid() && (mva & ~size_mask) == mva_base; }
  // The AP field that governs `mva`.
  void Snap(SnapshotIo& io) {
    io.Fields(mva_base, size_mask, pa_base, domain, ap, subpage_shift, section, cacheable, bufferable, preserved);
  }
  uint32_t ApFor(uint32_t mva) const { return (ap >> (subpage_shift ? 2 * ((mva >> subpage_shift) & 3) : 0)) & 3; }
};

// One table walk for `mva` (ARM ARM B4.7) with the table at `ttb`; `read` gives the word at
// a physical address.
std::variant<TlbEntry, MmuFault> Walk(uint32_t ttb, uint32_t mva, const std::function<uint32_t(uint32_t)>& read);

// Domain and permission checks of an access through `e` (ARM ARM B4.4, B4.5); nothing when
// it is allowed. `control` supplies S and R.
std::optional<MmuFault> Check(const TlbEntry& e, uint32_t mva, uint32_t dacr, uint32_t control, bool user, bool write);

// 64 entries, replaced round robin from the lockdown base up (c10).
class Tlb {
 public:
  static constexpr uint32_t kEntries = 64;

  const TlbEntry* Lookup(uint32_t mva) const;
  // Places `e` at the victim; returns whether an entry was replaced.
  bool Insert(TlbEntry e);
  // c8 operations. Returns whether anything was invalidated.
  bool InvalidateAll();
  bool InvalidateEntry(uint32_t mva);
  // c10: base in bits 31-26, victim in bits 25-20, P in bit 0.
  uint32_t Lockdown() const { return base_ << 26 | victim_ << 20 | (preserve_ ? 1 : 0); }
  void SetLockdown(uint32_t value);
  void Snap(SnapshotIo& io) { io.Fields(entries_, base_, victim_, preserve_); }

 private:
  std::array<TlbEntry, kEntries> entries_{};
  uint32_t base_ = 0;
  uint32_t victim_ = 0;
  bool preserve_ = false;
};

enum class Side : uint8_t { Instruction, Data };

struct Translation {
  uint32_t pa;
  bool cacheable;
  bool bufferable;
};

class Mmu {
 public:
  // Reads a physical word for a table walk and charges it (the core's bus).
  using Reader = std::function<uint32_t(uint32_t pa)>;
  explicit Mmu(Reader read) : read_(std::move(read)) {}

  // The CP15 state the translation depends on; each change empties the translation cache.
  void SetControl(uint32_t control);
  void SetTtb(uint32_t ttb);
  void SetDomains(uint32_t dacr);
  void SetFcsePid(uint32_t pid);
  void Reset();

  bool enabled() const { return control_ & control::kMmu; }
  // The modified virtual address: the FCSE PID replaces bits 31-25 of addresses below 32 MB.
  uint32_t Mva(uint32_t va) const { return va < (1u << 25) ? va | pid_ : va; }

  // Translates `va` for an access from `side`; `user` for User mode and the T forms. On a
  // fault returns false with `fault` set (nothing is remembered of it).
  bool Translate(uint32_t va, Side side, bool user, bool write, Translation& out, MmuFault& fault);
  // Translate for an instruction fetch, remembering the last page fetched from: straight-line
  // code stays in one 1 KB page for 256 instructions, which then cost a compare each.
  bool TranslateFetch(uint32_t va, bool user, Translation& out, MmuFault& fault) {
    if (RememberedFetch(va, user, out)) [[likely]]
      return true;
    return TranslateFetchSlow(va, user, out, fault);
  }
  // The translation of a fetch at `va` when it lies in the last fetch's page and nothing has
  // changed since (what TranslateFetch would answer, without its side effects); false else.
  bool RememberedFetch(uint32_t va, bool user, Translation& out) const {
    if ((va >> 10) != fetch_.page || fetch_.generation != generation_ || fetch_.user != user) return false;
    out = {fetch_.pa_page | (va & 0x3FF), fetch_.cacheable, fetch_.bufferable};
    return true;
  }
  // What the core would use for `va` (TLB first, else a walk through `read`), without
  // filling a TLB or checking permissions: for debuggers and traces.
  std::optional<uint32_t> Peek(uint32_t va, Side side, const Reader& read) const;

  // c8 operations (op2 0: all, 1: the entry for an MVA) and c10 lockdown.
  void InvalidateTlb(Side side);
  void InvalidateTlbEntry(Side side, uint32_t va);
  uint32_t TlbLockdown(Side side) const { return tlb(side).Lockdown(); }
  void SetTlbLockdown(Side side, uint32_t value) { tlb(side).SetLockdown(value); }

  uint64_t walks() const { return walks_; }
  // The translations the fast path remembers are dropped on load: they follow from the TLBs.
  void Snap(SnapshotIo& io);

 private:
  // A translation cache entry: 1 KB page tag, physical page, what it allows.
  struct Cached {
    uint32_t tag = ~0u;  // MVA >> 10
    uint32_t generation = 0;
    uint32_t pa_page = 0;
    uint8_t allows = 0;  // bit per (user, write): 1 privileged read, 2 privileged write, 4 user read, 8 user write
    bool cacheable = false;
    bool bufferable = false;
  };
  static constexpr uint32_t kCached = 4096;  // 4 MB of 1 KB pages per side
  static uint8_t AllowBit(bool user, bool write) { return static_cast<uint8_t>(1u << (2 * user + write)); }

  Tlb& tlb(Side side) { return side == Side::Instruction ? itlb_ : dtlb_; }
  const Tlb& tlb(Side side) const { return side == Side::Instruction ? itlb_ : dtlb_; }
  std::array<Cached, kCached>& cache(Side side) { return side == Side::Instruction ? icached_ : dcached_; }
  // Empties the translation cache.
  void Forget();
  bool TranslateSlow(uint32_t mva, Side side, bool user, bool write, Translation& out, MmuFault& fault);
  [[gnu::noinline]] bool TranslateFetchSlow(uint32_t va, bool user, Translation& out, MmuFault& fault);

  Reader read_;
  uint32_t control_ = 0;
  uint32_t ttb_ = 0;
  uint32_t dacr_ = 0;
  uint32_t pid_ = 0;
  Tlb itlb_;
  Tlb dtlb_;
  std::array<Cached, kCached> icached_{};
  std::array<Cached, kCached> dcached_{};
  // The last fetch's page by virtual address (the FCSE PID is part of the generation). Only
  // a fetch translates on the instruction side, so while the generation holds, the
  // translation cache still holds this page's entry and the TLB what it mirrors.
  struct LastFetch {
    uint32_t page = ~0u;      // VA >> 10
    uint32_t generation = 0;  // never a current one until set
    uint32_t pa_page = 0;
    bool user = false;
    bool cacheable = false;
    bool bufferable = false;
  };
  LastFetch fetch_;
  uint32_t generation_ = 1;
  uint64_t walks_ = 0;
};

// ---- hot path ----

inline bool Mmu::Translate(uint32_t va, Side side, bool user, bool write, Translation& out, MmuFault& fault) {
  const uint32_t mva = Mva(va);
  const Cached& c = cache(side)[(mva >> 10) & (kCached - 1)];
  if (c.tag == mva >> 10 && c.generation == generation_ && (c.allows & AllowBit(user, write))) [[likely]] {
    out = {c.pa_page | (mva & 0x3FF), c.cacheable, c.bufferable};
    return true;
  }
  return TranslateSlow(mva, side, user, write, out, fault);
}

}  // namespace sim
