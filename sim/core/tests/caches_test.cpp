// The caches and the write buffer: what software sees follows their contents (stale code
// until invalidated, write-through, a dirty line cleaned by set and way), replacement with
// lockdown, and what the write buffer costs.
#include "core/caches.h"

#include "core/mmu.h"
#include "cpu_fixture.h"

namespace sim::test {
namespace {

constexpr uint32_t kOn = control::kMmu | control::kDcache | control::kIcache;

class CachesTest : public CpuFixture {
 protected:
  CachesTest() { caches.SetControl(kOn | control::kRoundRobin); }
  uint32_t CachedWord(uint32_t address) {
    uint32_t v = 0;
    EXPECT_TRUE(caches.Read<Width::Word>(address, address, true, v));
    return v;
  }
  Caches caches{bus, clock};
};

// Code changed in memory runs stale from the instruction cache until c7 invalidates it.
TEST_F(CpuFixture, StaleInstructionsRunUntilTheCacheIsInvalidated) {
  Load({0xee010f10,    // mcr p15, 0, r0, c1, c0, 0: the instruction cache on
        0xe3a01001,    // mov r1, #1
        0xeafffffd});  // b back to the mov
  r(0) = control::kIcache;
  Steps(3);
  PutWord(kCode + 4, 0xe3a01002);  // mov r1, #2, written behind the cache
  Steps(2);
  EXPECT_EQ(r(1), 1u);
  Load({0xee070f15, 0xeaffffee}, kCode + 0x40);  // mcr p15, 0, r0, c7, c5, 0; b to the mov
  Steps(4);
  EXPECT_EQ(r(1), 2u);
}

// Write-through (C without B) updates the line and memory; write-back (C and B) only the
// line, until a clean by set and way writes it out.
TEST_F(CachesTest, WriteThroughAndCleanByIndex) {
  PutWord(kData, 0x11);
  EXPECT_EQ(CachedWord(kData), 0x11u);
  ASSERT_TRUE(caches.Write<Width::Word>(kData, kData, true, false, 0x22));
  EXPECT_EQ(Word(kData), 0x22u);
  ASSERT_TRUE(caches.Write<Width::Word>(kData, kData, true, true, 0x33));
  EXPECT_EQ(Word(kData), 0x22u);
  EXPECT_EQ(CachedWord(kData), 0x33u);
  // The line sits in the set of MVA bits 7-5, in the first way a round robin gives.
  caches.CleanDataIndex(Cache::SetOf(kData) << 5 | 0u << 26, true);
  EXPECT_EQ(Word(kData), 0x33u);
  PutWord(kData, 0x44);
  EXPECT_EQ(CachedWord(kData), 0x44u) << "invalidated with the clean";
}

// Round robin through the 64 ways of a set, never below the lockdown base.
TEST_F(CachesTest, ReplacementSkipsLockedWays) {
  const uint32_t stride = Cache::kSets * Cache::kLineBytes;  // the same set again
  PutWord(kData, 0xAA);
  EXPECT_EQ(CachedWord(kData), 0xAAu);  // way 0
  caches.SetLockdown(false, 1u << 26);
  EXPECT_EQ(caches.Lockdown(false), 1u << 26);
  for (uint32_t i = 1; i <= 2 * Cache::kWays; ++i) CachedWord(kData + i * stride);
  PutWord(kData, 0xBB);
  EXPECT_EQ(CachedWord(kData), 0xAAu) << "locked in way 0";
  PutWord(kData + stride, 0xCC);
  EXPECT_EQ(CachedWord(kData + stride), 0xCCu) << "replaced long ago";
}

// Buffered writes cost nothing until the 16 words are taken; an uncached read waits for them.
TEST_F(CachesTest, WriteBufferHoldsSixteenWords) {
  const uint64_t start = clock.now;
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(caches.Write<Width::Word>(kData + 4 * i, kData + 4 * i, false, true, 1));
  EXPECT_EQ(clock.now, start);
  ASSERT_TRUE(caches.Write<Width::Word>(kData + 64, kData + 64, false, true, 1));
  EXPECT_GT(clock.now, start) << "full";
  uint32_t v;
  ASSERT_TRUE(caches.Read<Width::Word>(kData + 128, kData + 128, false, v));
  EXPECT_GE(clock.now, start + 17 * 3) << "drained before the read";
}

}  // namespace
}  // namespace sim::test
