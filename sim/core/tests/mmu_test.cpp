// The MMU on its own: table walks for every descriptor format with the fault status codes,
// the domain and permission checks, and the TLBs' memory (stale until invalidated, faults
// never kept).
#include "core/mmu.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "case_name.h"

namespace sim {
namespace {

constexpr uint32_t kTtb = 0x30004000;
constexpr uint32_t kCoarse = 0x30008000;  // 1 KB aligned
constexpr uint32_t kFine = 0x3000A000;    // 4 KB aligned

// Physical memory of descriptors; unwritten words read 0 (a fault descriptor).
struct Tables {
  std::map<uint32_t, uint32_t> words;
  unsigned reads = 0;
  uint32_t Read(uint32_t pa) {
    ++reads;
    const auto it = words.find(pa);
    return it == words.end() ? 0 : it->second;
  }
  void First(uint32_t mva, uint32_t desc) { words[kTtb | (mva >> 20) << 2] = desc; }
  void Coarse(uint32_t mva, uint32_t desc) { words[kCoarse | ((mva >> 12) & 0xFF) << 2] = desc; }
  void Fine(uint32_t mva, uint32_t desc) { words[kFine | ((mva >> 10) & 0x3FF) << 2] = desc; }
};

constexpr uint32_t Section(uint32_t pa, uint32_t domain, uint32_t ap, bool c = false, bool b = false) {
  return (pa & 0xFFF00000u) | ap << 10 | domain << 5 | 0x10 | (c ? 8u : 0u) | (b ? 4u : 0u) | 2;
}
// Page descriptors with the same AP in every quarter.
constexpr uint32_t Large(uint32_t pa, uint32_t ap) { return (pa & 0xFFFF0000u) | ap * 0x55u << 4 | 1; }
constexpr uint32_t Small(uint32_t pa, uint32_t ap) { return (pa & 0xFFFFF000u) | ap * 0x55u << 4 | 2; }
constexpr uint32_t Tiny(uint32_t pa, uint32_t ap) { return (pa & 0xFFFFFC00u) | ap << 4 | 3; }

struct WalkCase {
  const char* name;
  uint32_t mva;
  uint32_t first;
  uint32_t second;  // in the coarse or fine table the first descriptor names
  bool fault;
  uint32_t pa_or_status;
  uint32_t size;
  uint8_t domain;
};

const WalkCase kWalkCases[] = {
    {"section", 0xC0123456, Section(0x30000000, 3, 3, true, true), 0, false, 0x30023456, 1u << 20, 3},
    {"coarse large page", 0xC001F004, kCoarse | 5 << 5 | 1, Large(0x31230000, 3), false, 0x3123F004, 1u << 16, 5},
    {"coarse small page", 0xC0003ABC, kCoarse | 2 << 5 | 1, Small(0x30500000, 3), false, 0x30500ABC, 1u << 12, 2},
    {"fine large page", 0xC004ABCD, kFine | 7 << 5 | 3, Large(0x32000000, 3), false, 0x3200ABCD, 1u << 16, 7},
    {"fine small page", 0xC0001FFF, kFine | 1 << 5 | 3, Small(0x30700000, 3), false, 0x30700FFF, 1u << 12, 1},
    {"fine tiny page", 0xC00007FC, kFine | 9 << 5 | 3, Tiny(0x30900400, 3), false, 0x309007FC, 1u << 10, 9},
    {"section fault", 0xC0000000, 0, 0, true, fault_status::kTranslationSection, 0, 0},
    {"coarse page fault", 0xC0002000, kCoarse | 4 << 5 | 1, 0, true, fault_status::kTranslationPage, 0, 4},
    {"fine page fault", 0xC0000400, kFine | 6 << 5 | 3, 0, true, fault_status::kTranslationPage, 0, 6},
    {"tiny page in a coarse table", 0xC0000000, kCoarse | 1 << 5 | 1, Tiny(0x30000000, 3), true,
     fault_status::kTranslationPage, 0, 1},
};

class WalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WalkTest, FindsTheMappingOrTheFault) {
  const WalkCase& c = GetParam();
  Tables t;
  t.First(c.mva, c.first);
  if ((c.first & 3) == 1) t.Coarse(c.mva, c.second);
  if ((c.first & 3) == 3) t.Fine(c.mva, c.second);
  const auto r = Walk(kTtb, c.mva, [&](uint32_t pa) { return t.Read(pa); });
  if (c.fault) {
    ASSERT_TRUE(std::holds_alternative<MmuFault>(r));
    EXPECT_EQ(std::get<MmuFault>(r).status, c.pa_or_status);
    EXPECT_EQ(std::get<MmuFault>(r).domain, c.domain);
    return;
  }
  ASSERT_TRUE(std::holds_alternative<TlbEntry>(r));
  const TlbEntry& e = std::get<TlbEntry>(r);
  EXPECT_EQ(e.pa_base | (c.mva & e.size_mask), c.pa_or_status);
  EXPECT_EQ(e.size_mask + 1, c.size);
  EXPECT_EQ(e.domain, c.domain);
  EXPECT_EQ(e.ApFor(c.mva), 3u);
  EXPECT_EQ(t.reads, (c.first & 3) == 2 ? 1u : 2u);
}

INSTANTIATE_TEST_SUITE_P(Formats, WalkTest, ::testing::ValuesIn(kWalkCases), test_support::CaseNameOfParam{});

// Each quarter of a small page has its own AP.
TEST(Walk, SubpagesOfASmallPageHaveTheirOwnPermissions) {
  Tables t;
  t.First(0xC0000000, kCoarse | 1);
  t.Coarse(0xC0000000, 0x30000000 | 0b11100100 << 4 | 2);  // AP3..AP0 = 3, 2, 1, 0
  const TlbEntry e = std::get<TlbEntry>(Walk(kTtb, 0xC0000000, [&](uint32_t pa) { return t.Read(pa); }));
  for (uint32_t q = 0; q < 4; ++q) EXPECT_EQ(e.ApFor(0xC0000000 + q * 0x400), q);
}

// Domains (no access, client, reserved, manager) and AP with S and R, for a user or
// privileged read or write. Allowed: a string of four, privileged read, privileged write,
// user read, user write; '.' denied with the row's fault.
TEST(Check, DomainsAndPermissions) {
  struct Row {
    uint32_t dacr;  // for domain 2
    uint32_t ap;
    uint32_t control;
    const char* allowed;
    uint8_t fault;
  };
  const Row rows[] = {
      {0, 3, 0, "....", fault_status::kDomainSection},
      {2, 3, 0, "....", fault_status::kDomainSection},  // reserved reads as no access
      {3, 0, 0, "rwrw", 0},                             // a manager is never checked
      {1, 0, 0, "....", fault_status::kPermissionSection},
      {1, 0, control::kSystem, "r...", fault_status::kPermissionSection},
      {1, 0, control::kRom, "r.r.", fault_status::kPermissionSection},
      {1, 0, control::kSystem | control::kRom, "....", fault_status::kPermissionSection},
      {1, 1, 0, "rw..", fault_status::kPermissionSection},
      {1, 2, 0, "rwr.", fault_status::kPermissionSection},
      {1, 3, 0, "rwrw", 0},
  };
  for (const Row& row : rows) {
    TlbEntry e;
    e.size_mask = 0xFFFFF;
    e.domain = 2;
    e.ap = static_cast<uint8_t>(row.ap);
    e.section = true;
    std::string got;
    for (const bool user : {false, true}) {
      for (const bool write : {false, true}) {
        const auto f = Check(e, 0, row.dacr << 4, row.control, user, write);
        got += f ? '.' : (write ? 'w' : 'r');
        if (f) {
          EXPECT_EQ(f->status, row.fault);
          EXPECT_EQ(f->domain, 2);
        }
      }
    }
    EXPECT_EQ(got, row.allowed) << "dacr " << row.dacr << " ap " << row.ap << " control " << row.control;
  }
  TlbEntry page;
  page.size_mask = 0xFFF;
  page.domain = 1;
  EXPECT_EQ(Check(page, 0, 0, 0, false, false)->status, fault_status::kDomainPage);
  EXPECT_EQ(Check(page, 0, 1 << 2, 0, true, false)->status, fault_status::kPermissionPage);
}

class MmuTest : public ::testing::Test {
 protected:
  MmuTest() {
    mmu.SetTtb(kTtb);
    mmu.SetDomains(0x55555555);  // every domain a client
    mmu.SetControl(control::kMmu);
  }
  // The physical address `va` reads, or the fault status.
  std::string Data(uint32_t va, bool user = false, bool write = false) {
    Translation out{};
    MmuFault fault{};
    if (mmu.Translate(va, Side::Data, user, write, out, fault)) return "pa " + std::to_string(out.pa);
    return "fault " + std::to_string(fault.status);
  }
  static std::string Pa(uint32_t pa) { return "pa " + std::to_string(pa); }

  Tables t;
  Mmu mmu{[this](uint32_t pa) { return t.Read(pa); }};
};

// A TLB entry outlives its descriptor until a c8 operation: stale as on the chip.
TEST_F(MmuTest, StaleEntriesTranslateUntilInvalidated) {
  t.First(0xC0000000, Section(0x30000000, 0, 3));
  EXPECT_EQ(Data(0xC0000010), Pa(0x30000010));
  t.First(0xC0000000, Section(0x31000000, 0, 3));
  EXPECT_EQ(Data(0xC0000010), Pa(0x30000010)) << "stale";
  mmu.SetTtb(kTtb);  // a TTB write keeps the TLB, as on the chip
  EXPECT_EQ(Data(0xC0000010), Pa(0x30000010));
  mmu.InvalidateTlb(Side::Instruction);
  EXPECT_EQ(Data(0xC0000010), Pa(0x30000010)) << "the instruction TLB is another";
  mmu.InvalidateTlbEntry(Side::Data, 0xC00FFFFC);
  EXPECT_EQ(Data(0xC0000010), Pa(0x31000010));
  t.First(0xC0000000, 0);
  mmu.InvalidateTlb(Side::Data);
  EXPECT_EQ(Data(0xC0000010), "fault 5");
}

// A fault leaves nothing behind: a mapping installed afterwards works without an invalidation.
TEST_F(MmuTest, FaultsAreNeverRemembered) {
  EXPECT_EQ(Data(0xC0000000), "fault 5");
  t.First(0xC0000000, kCoarse | 1);
  EXPECT_EQ(Data(0xC0000000), "fault 7");
  t.Coarse(0xC0000000, Small(0x30400000, 2));
  EXPECT_EQ(Data(0xC0000004), Pa(0x30400004));
  EXPECT_EQ(Data(0xC0000004, true, true), "fault 15");  // user write to AP 2
  const unsigned walks = static_cast<unsigned>(mmu.walks());
  EXPECT_EQ(Data(0xC0000008, true), Pa(0x30400008));
  EXPECT_EQ(mmu.walks(), walks) << "a permission check uses the TLB entry";
}

// The domains and S/R bits apply at each access to what the TLB holds.
TEST_F(MmuTest, DomainAndControlChangesApplyToHeldEntries) {
  t.First(0xC0000000, Section(0x30000000, 4, 0));
  mmu.SetControl(control::kMmu | control::kSystem);
  EXPECT_EQ(Data(0xC0000000), Pa(0x30000000));
  EXPECT_EQ(Data(0xC0000000, true), "fault 13");
  mmu.SetDomains(0);
  EXPECT_EQ(Data(0xC0000000), "fault 9");
  mmu.SetDomains(3u << 8);
  EXPECT_EQ(Data(0xC0000000, true, true), Pa(0x30000000));
  EXPECT_EQ(mmu.walks(), 1u);
}

// Round robin from the lockdown base: 64 other mappings push an entry out, except one loaded
// below the base, which an invalidate-all keeps when loaded with P set.
TEST_F(MmuTest, ReplacementAndLockdown) {
  for (uint32_t mb = 0; mb < 70; ++mb) t.First(0xC0000000 + (mb << 20), Section(0x30000000, 0, 3));
  mmu.SetTlbLockdown(Side::Data, 0 << 26 | 0 << 20 | 1);  // victim 0, P set
  EXPECT_EQ(Data(0xC0000000), Pa(0x30000000));
  mmu.SetTlbLockdown(Side::Data, 1 << 26 | 1 << 20);  // base 1, victim 1, P clear
  EXPECT_EQ(mmu.TlbLockdown(Side::Data), 1u << 26 | 1u << 20);
  t.First(0xC0000000, Section(0x31000000, 0, 3));
  t.First(0xC0100000, Section(0x32000000, 0, 3));
  EXPECT_EQ(Data(0xC0100000), Pa(0x32000000));
  for (uint32_t mb = 2; mb < 70; ++mb) Data(0xC0000000 + (mb << 20));
  EXPECT_EQ(Data(0xC0000000), Pa(0x30000000)) << "locked below the base";
  t.First(0xC0100000, Section(0x33000000, 0, 3));
  EXPECT_EQ(Data(0xC0100000), Pa(0x33000000)) << "replaced by then";
  mmu.InvalidateTlb(Side::Data);
  EXPECT_EQ(Data(0xC0000000), Pa(0x30000000)) << "preserved";
  mmu.InvalidateTlbEntry(Side::Data, 0xC0000000);
  EXPECT_EQ(Data(0xC0000000), Pa(0x31000000));
}

// The FCSE PID relocates the lowest 32 MB; Peek translates without filling a TLB.
TEST_F(MmuTest, FcsePidAndPeek) {
  t.First(0x06000000 | 0x00100000, Section(0x30000000, 0, 3));
  mmu.SetFcsePid(3u << 25);
  EXPECT_EQ(mmu.Mva(0x00100004), 0x06100004u);
  EXPECT_EQ(mmu.Mva(0x40000000), 0x40000000u);
  const auto read = [&](uint32_t pa) { return t.Read(pa); };
  EXPECT_EQ(mmu.Peek(0x00100004, Side::Data, read), 0x30000004u);
  EXPECT_EQ(mmu.Peek(0x00200000, Side::Data, read), std::nullopt);
  EXPECT_EQ(mmu.walks(), 0u);
  EXPECT_EQ(Data(0x00100004), Pa(0x30000004));
}

// The fetch path remembers the last page fetched from; it must answer every fetch as a plain
// translation does. Two MMUs over the same tables, one fetching, one translating, see the
// same changes: privilege, remapping with and without invalidation, the FCSE PID, a walk
// placed below the remembered page's entry.
TEST(MmuFetch, AnswersAsTranslationDoes) {
  Tables t;
  Mmu fetching{[&](uint32_t pa) { return t.Read(pa); }};
  Mmu translating{[&](uint32_t pa) { return t.Read(pa); }};
  const auto both = [&](auto op) { op(fetching), op(translating); };
  both([](Mmu& m) {
    m.SetTtb(kTtb);
    m.SetDomains(0x55555555);
    m.SetControl(control::kMmu);
  });
  const auto check = [&](uint32_t va, bool user, const char* when) {
    Translation a{}, b{};
    MmuFault fa{}, fb{};
    const bool ok = fetching.TranslateFetch(va, user, a, fa);
    ASSERT_EQ(ok, translating.Translate(va, Side::Instruction, user, false, b, fb)) << when;
    if (ok)
      EXPECT_EQ(std::pair(a.pa, a.cacheable), std::pair(b.pa, b.cacheable)) << when;
    else
      EXPECT_EQ(fa.Fsr(), fb.Fsr()) << when;
  };
  t.First(0xC0000000, Section(0x30000000, 0, 1, true));  // privileged only
  check(0xC0000010, false, "privileged");
  check(0xC0000014, true, "user, same page");
  check(0xC0000018, false, "privileged again");
  t.First(0xC0000000, Section(0x31000000, 0, 3));
  check(0xC000001C, false, "remapped, not invalidated: stale");
  both([](Mmu& m) { m.InvalidateTlbEntry(Side::Instruction, 0xC0000000); });
  check(0xC0000020, false, "remapped and invalidated");
  t.First(0x00000000, Section(0x32000000, 0, 3));
  t.First(0x06000000, Section(0x33000000, 0, 3));
  check(0x00000040, false, "low address");
  both([](Mmu& m) { m.SetFcsePid(3u << 25); });
  check(0x00000044, false, "relocated by the PID");
  // A small page's entry at slot 5, then a section over it walked into slot 0, which a
  // lookup finds first, by a user fetch the section refuses: nothing else was fetched since.
  t.First(0xC0100000, kCoarse | 1);
  t.Coarse(0xC0100000, Small(0x30400000, 3));
  both([](Mmu& m) { m.SetTlbLockdown(Side::Instruction, 5 << 20); });
  check(0xC0100000, false, "page");
  t.First(0xC0100000, Section(0x34000000, 0, 1));
  both([](Mmu& m) { m.SetTlbLockdown(Side::Instruction, 0); });
  check(0xC0180000, true, "section beside the page, refused");
  check(0xC0100004, false, "the page again");
  check(0xC0180000, false, "the section, privileged");
}

}  // namespace
}  // namespace sim
