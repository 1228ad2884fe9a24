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

// Code changed in memory runs stale from the instruction cache until c7 invalidates it; code
// a debugger writes runs at once, since the write drops the line.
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
  const uint8_t mov3[4] = {0x03, 0x10, 0xa0, 0xe3};  // mov r1, #3, cached now
  ASSERT_TRUE(cpu.DebugWrite(kCode + 4, mov3));
  Steps(2);
  EXPECT_EQ(r(1), 3u);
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

// A debugger reads what the core would: through the MMU and from a dirty line, while the
// memory behind it still holds the old value. Its writes go through the MMU too, into memory
// and the line, so that the core's next load sees them; a write that does not translate
// changes nothing.
TEST_F(CpuFixture, DebugReadsAndWritesSeeTheMmuAndTheDataCache) {
  const uint32_t ttb = kCodeBase + 0x10000;
  PutWord(ttb + 4 * 0x300, 0x30000C12);         // the code, identity
  PutWord(ttb + 4 * 0xC00, kDataBase | 0xC1E);  // 0xC0000000: the data, write-back
  PutWord(kData, 0x11111111);
  Load({0xee020f10,    // mcr p15, 0, r0, c2, c0, 0: TTB
        0xee031f10,    // mcr p15, 0, r1, c3, c0, 0: DACR
        0xee012f10,    // mcr p15, 0, r2, c1, c0, 0: M and C
        0xe5945000,    // ldr r5, [r4]: allocates the line
        0xe5843000,    // str r3, [r4]: dirty
        0xe5946000});  // ldr r6, [r4]
  r(0) = ttb, r(1) = 3, r(2) = control::kMmu | control::kDcache, r(3) = 0x22222222, r(4) = 0xC0000000;
  Steps(5);
  uint8_t b[4] = {};
  ASSERT_TRUE(cpu.DebugRead(0xC0000000, b));
  EXPECT_EQ(b[0] | b[1] << 8 | b[2] << 16 | uint32_t{b[3]} << 24, 0x22222222u);
  EXPECT_EQ(Word(kData), 0x11111111u);
  EXPECT_FALSE(cpu.DebugRead(0xD0000000, b));

  const uint8_t w[4] = {0x33, 0x33, 0x33, 0x33};
  ASSERT_TRUE(cpu.DebugWrite(0xC0000000, w));
  EXPECT_EQ(Word(kData), 0x33333333u);
  Steps(1);
  EXPECT_EQ(r(6), 0x33333333u);
  const uint8_t across[8] = {1, 2, 3, 4, 5, 6, 7, 8};  // the data page ends 4 bytes on
  EXPECT_FALSE(cpu.DebugWrite(0xC00FFFFC, across));
  EXPECT_FALSE(cpu.DebugWrite(0xD0000000, w));
  EXPECT_EQ(Word(kData + 0xFFFFC), 0u);
}

}  // namespace
}  // namespace sim::test
