#include "core/mmu.h"

namespace sim {

// ARM ARM B4.7: a first-level descriptor per MB, then a coarse (256 entries of 4 KB) or fine
// (1024 entries of 1 KB) second-level table. Large and small pages carry four AP fields, one
// per quarter; a coarse table has no tiny pages.
std::variant<TlbEntry, MmuFault> Walk(uint32_t ttb, uint32_t mva, const std::function<uint32_t(uint32_t)>& read) {
  const uint32_t first = read((ttb & 0xFFFFC000u) | (mva >> 20) << 2);
  const uint8_t domain = (first >> 5) & 0xF;
  TlbEntry e;
  e.domain = domain;
  e.cacheable = first & 8;
  e.bufferable = first & 4;
  uint32_t second;
  bool fine = false;
  switch (first & 3) {
    case 0: return MmuFault{fault_status::kTranslationSection, 0};
    case 2:
      e.mva_base = mva & 0xFFF00000u;
      e.size_mask = 0x000FFFFFu;
      e.pa_base = first & 0xFFF00000u;
      e.ap = (first >> 10) & 3;
      e.section = true;
      return e;
    case 1: second = read((first & 0xFFFFFC00u) | ((mva >> 12) & 0xFF) << 2); break;
    default:
      second = read((first & 0xFFFFF000u) | ((mva >> 10) & 0x3FF) << 2);
      fine = true;
      break;
  }
  e.cacheable = second & 8;
  e.bufferable = second & 4;
  switch (second & 3) {
    case 1:  // large page, 64 KB
      e.size_mask = 0xFFFF;
      e.ap = (second >> 4) & 0xFF;
      e.subpage_shift = 14;
      break;
    case 2:  // small page, 4 KB
      e.size_mask = 0xFFF;
      e.ap = (second >> 4) & 0xFF;
      e.subpage_shift = 10;
      break;
    case 3:  // tiny page, 1 KB
      if (!fine) return MmuFault{fault_status::kTranslationPage, domain};
      e.size_mask = 0x3FF;
      e.ap = (second >> 4) & 3;
      break;
    default: return MmuFault{fault_status::kTranslationPage, domain};
  }
  e.mva_base = mva & ~e.size_mask;
  e.pa_base = second & ~e.size_mask;
  return e;
}

// ARM ARM B4.4 (domains: no access and the reserved value fault, a client is checked, a
// manager is not) and B4.5 (AP; for AP 00 the S and R bits: S privileged read-only, R
// read-only for all, both set is unpredictable and read here as no access).
std::optional<MmuFault> Check(const TlbEntry& e, uint32_t mva, uint32_t dacr, uint32_t control, bool user, bool write) {
  const uint32_t access = (dacr >> (2 * e.domain)) & 3;
  if (access == 3) return std::nullopt;
  if (access != 1) return MmuFault{e.section ? fault_status::kDomainSection : fault_status::kDomainPage, e.domain};
  bool allowed = false;
  switch (e.ApFor(mva)) {
    case 0: {
      const bool s = control & control::kSystem, r = control & control::kRom;
      allowed = !write && ((s && !r && !user) || (r && !s));
      break;
    }
    case 1: allowed = !user; break;
    case 2: allowed = !user || !write; break;
    default: allowed = true; break;
  }
  if (allowed) return std::nullopt;
  return MmuFault{e.section ? fault_status::kPermissionSection : fault_status::kPermissionPage, e.domain};
}

const TlbEntry* Tlb::Lookup(uint32_t mva) const {
  for (const TlbEntry& e : entries_)
    if (e.Covers(mva)) return &e;
  return nullptr;
}

bool Tlb::Insert(TlbEntry e) {
  e.preserved = preserve_;
  TlbEntry& slot = entries_[victim_];
  const bool replaced = slot.valid();
  slot = e;
  victim_ = victim_ + 1 < kEntries ? victim_ + 1 : base_;
  return replaced;
}

bool Tlb::InvalidateAll() {
  bool any = false;
  for (TlbEntry& e : entries_) {
    if (e.valid() && !e.preserved) {
      e = TlbEntry{};
      any = true;
    }
  }
  return any;
}

bool Tlb::InvalidateEntry(uint32_t mva) {
  bool any = false;
  for (TlbEntry& e : entries_) {
    if (e.Covers(mva)) {
      e = TlbEntry{};
      any = true;
    }
  }
  return any;
}

void Tlb::SetLockdown(uint32_t value) {
  base_ = (value >> 26) & (kEntries - 1);
  victim_ = (value >> 20) & (kEntries - 1);
  preserve_ = value & 1;
}

void Mmu::SetControl(uint32_t control) {
  control_ = control;
  Forget();
}

void Mmu::SetTtb(uint32_t ttb) {
  ttb_ = ttb;
  Forget();
}

void Mmu::SetDomains(uint32_t dacr) {
  dacr_ = dacr;
  Forget();
}

void Mmu::SetFcsePid(uint32_t pid) {
  pid_ = pid & 0xFE000000u;
  Forget();
}

void Mmu::Reset() {
  control_ = ttb_ = dacr_ = pid_ = 0;
  itlb_ = Tlb{};
  dtlb_ = Tlb{};
  Forget();
}

void Mmu::Snap(SnapshotIo& io) {
  io.Fields(control_, ttb_, dacr_, pid_, itlb_, dtlb_, walks_);
  if (io.loading()) Forget();
}

void Mmu::Forget() {
  if (++generation_ != 0) return;
  // Wrapped: entries of the generation that comes round again must not match.
  icached_.fill(Cached{});
  dcached_.fill(Cached{});
  fetch_ = LastFetch{};
  generation_ = 1;
}

void Mmu::InvalidateTlb(Side side) {
  tlb(side).InvalidateAll();
  Forget();
}

void Mmu::InvalidateTlbEntry(Side side, uint32_t va) {
  tlb(side).InvalidateEntry(Mva(va));
  Forget();
}

bool Mmu::TranslateSlow(uint32_t mva, Side side, bool user, bool write, Translation& out, MmuFault& fault) {
  Tlb& t = tlb(side);
  const TlbEntry* e = t.Lookup(mva);
  if (!e) {
    ++walks_;
    auto walked = Walk(ttb_, mva, read_);
    if (const MmuFault* f = std::get_if<MmuFault>(&walked)) {
      fault = *f;
      return false;
    }
    if (t.Insert(std::get<TlbEntry>(walked))) Forget();  // the replaced entry may be mirrored
    e = t.Lookup(mva);
  }
  if (const auto f = Check(*e, mva, dacr_, control_, user, write)) {
    fault = *f;
    return false;
  }
  Cached& c = cache(side)[(mva >> 10) & (kCached - 1)];
  c.tag = mva >> 10;
  c.generation = generation_;
  c.pa_page = (e->pa_base | (mva & e->size_mask)) & ~0x3FFu;
  c.allows = 0;
  for (const bool u : {false, true})
    for (const bool w : {false, true})
      if (!Check(*e, mva, dacr_, control_, u, w)) c.allows |= AllowBit(u, w);
  c.cacheable = e->cacheable;
  c.bufferable = e->bufferable;
  out = {e->pa_base | (mva & e->size_mask), e->cacheable, e->bufferable};
  return true;
}

bool Mmu::TranslateFetchSlow(uint32_t va, bool user, Translation& out, MmuFault& fault) {
  if (!Translate(va, Side::Instruction, user, false, out, fault)) return false;
  fetch_ = {va >> 10, generation_, out.pa & ~0x3FFu, user, out.cacheable, out.bufferable};
  return true;
}

std::optional<uint32_t> Mmu::Peek(uint32_t va, Side side, const Reader& read) const {
  const uint32_t mva = Mva(va);
  if (const TlbEntry* e = tlb(side).Lookup(mva)) return e->pa_base | (mva & e->size_mask);
  const auto walked = Walk(ttb_, mva, read);
  const TlbEntry* e = std::get_if<TlbEntry>(&walked);
  if (!e) return std::nullopt;
  return e->pa_base | (mva & e->size_mask);
}

}  // namespace sim
