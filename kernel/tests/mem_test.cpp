// Fixed-size memory partitions on the host-port kernel.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kernel_test.h"

namespace {

// Exercises the partition services through a caller-owned array: a create chains its blocks into a
// free list, gets take from the head, puts push back on it, and queries report the counts. Every
// test runs on a freshly booted kernel, so the control block table starts full and its slots can
// be named by index. Block addresses are compared with offsets into the array, which pins down the
// order of the free list as well as the counts.
constexpr INT32U kBlk = 16;

using MemPartition = KernelTest;

TEST_F(MemPartition, HandsOutInAddressOrderThenReusesLastPutFirst) {
  // A free block holds the link to the next one in its own first bytes, so the array needs pointer
  // alignment.
  alignas(void *) INT8U area[3 * kBlk];
  INT8U err;
  OS_MEM *pmem = OSMemCreate(area, 3, kBlk, &err);
  ASSERT_EQ(err, OS_NO_ERR);
  EXPECT_EQ(OSMemGet(pmem, &err), area);
  EXPECT_EQ(OSMemGet(pmem, &err), area + kBlk);
  EXPECT_EQ(OSMemGet(pmem, &err), area + 2 * kBlk);
  EXPECT_EQ(err, OS_NO_ERR);
  EXPECT_EQ(OSMemGet(pmem, &err), nullptr);
  EXPECT_EQ(err, OS_MEM_NO_FREE_BLKS);

  // The third block stays out. Putting back offset 16 and then offset 0 leaves 0 at the head, so
  // the gets return 0, then 16, then null.
  EXPECT_EQ(OSMemPut(pmem, area + kBlk), OS_NO_ERR);
  EXPECT_EQ(OSMemPut(pmem, area), OS_NO_ERR);
  EXPECT_EQ(OSMemGet(pmem, &err), area);
  EXPECT_EQ(OSMemGet(pmem, &err), area + kBlk);
  EXPECT_EQ(OSMemGet(pmem, &err), nullptr);
}

// A handed-out block belongs to its user, link word included: scribbling over it must not
// disturb the partition.
TEST_F(MemPartition, UsersMayOverwriteTheirWholeBlock) {
  alignas(void *) INT8U area[2 * kBlk];
  INT8U err;
  OS_MEM *pmem = OSMemCreate(area, 2, kBlk, &err);
  INT8U *a = (INT8U *)OSMemGet(pmem, &err);
  for (INT32U i = 0; i < kBlk; i++) a[i] = 0xA5;
  // The list head moved on when the first block was taken, so the overwritten link is not needed
  // to find the second.
  EXPECT_EQ(OSMemGet(pmem, &err), area + kBlk);
  EXPECT_EQ(OSMemGet(pmem, &err), nullptr);
  // The put must write a new link over the 0xA5 bytes, or the next get would follow garbage.
  EXPECT_EQ(OSMemPut(pmem, a), OS_NO_ERR);
  EXPECT_EQ(OSMemGet(pmem, &err), a);
}

TEST_F(MemPartition, OneBlockPartition) {
  alignas(void *) INT8U area[kBlk];
  INT8U err;
  OS_MEM *pmem = OSMemCreate(area, 1, kBlk, &err);
  void *blk = OSMemGet(pmem, &err);
  EXPECT_EQ(blk, area);
  EXPECT_EQ(OSMemGet(pmem, &err), nullptr);
  EXPECT_EQ(err, OS_MEM_NO_FREE_BLKS);
  EXPECT_EQ(OSMemPut(pmem, blk), OS_NO_ERR);
  // With one block in total, the first put already fills the partition. The refused second put
  // must leave the count at 1 and the head unchanged.
  EXPECT_EQ(OSMemPut(pmem, blk), OS_MEM_FULL);
  EXPECT_EQ(pmem->OSMemNFree, 1u);
  EXPECT_EQ(pmem->OSMemFreeList, area);
}

TEST_F(MemPartition, QueryBeforeAndAfterExhausting) {
  constexpr INT32U n = 4;
  alignas(void *) INT8U area[n * 24];
  INT8U err;
  OS_MEM *pmem = OSMemCreate(area, n, 24, &err);
  OS_MEM_DATA data;
  ASSERT_EQ(OSMemQuery(pmem, &data), OS_NO_ERR);
  EXPECT_EQ(data.OSAddr, area);
  EXPECT_EQ(data.OSFreeList, area);
  EXPECT_EQ(data.OSBlkSize, 24u);
  EXPECT_EQ(data.OSNBlks, n);
  EXPECT_EQ(data.OSNFree, n);
  EXPECT_EQ(data.OSNUsed, 0u);
  for (INT32U i = 0; i < n; i++) OSMemGet(pmem, &err);
  // The query fills a snapshot, so it has to be repeated after the gets: used goes from 4 - 4 = 0
  // to 4 - 0 = 4.
  ASSERT_EQ(OSMemQuery(pmem, &data), OS_NO_ERR);
  EXPECT_EQ(data.OSFreeList, nullptr);
  EXPECT_EQ(data.OSNFree, 0u);
  EXPECT_EQ(data.OSNUsed, n);
}

TEST_F(MemPartition, FiftyPartitionsInTableOrderThenRefused) {
  alignas(void *) static INT8U area[OS_MAX_MEM_PART + 1][kBlk];
  INT8U err;
  for (int i = 0; i < OS_MAX_MEM_PART; i++) {
    EXPECT_EQ(OSMemCreate(area[i], 1, kBlk, &err), &OSMemTbl[i]);
    ASSERT_EQ(err, OS_NO_ERR);
  }
  // Static storage starts as zeros and a lone block's link is null, so without this marker a stray
  // link write would go unnoticed.
  area[OS_MAX_MEM_PART][0] = 0x5A;
  EXPECT_EQ(OSMemCreate(area[OS_MAX_MEM_PART], 1, kBlk, &err), nullptr);
  EXPECT_EQ(err, OS_MEM_INVALID_PART);
  EXPECT_EQ(area[OS_MAX_MEM_PART][0], 0x5A);  // nothing written into the area
}

// Zero blocks, or blocks too small for the link word, would be chained outside the area:
// refused before a control block is taken, so none is lost (they are never given back).
TEST_F(MemPartition, UnusableGeometryIsRefusedWithoutTakingABlock) {
  alignas(void *) INT8U area[4 * kBlk] = {};
  struct Case {
    INT32U nblks, blksize;
    INT8U err;
  };
  // The 0 by 0 row fixes the order of the checks: the block count is judged before the size. The
  // last row is one byte short of a pointer.
  const Case cases[] = {
      {0, kBlk, OS_MEM_INVALID_BLKS},
      {0, 0, OS_MEM_INVALID_BLKS},
      {4, 0, OS_MEM_INVALID_SIZE},
      {4, (INT32U)sizeof(void *) - 1, OS_MEM_INVALID_SIZE},
  };
  for (const Case &c : cases) {
    INT8U err = 0xEE;
    EXPECT_EQ(OSMemCreate(area, c.nblks, c.blksize, &err), nullptr);
    EXPECT_EQ(err, c.err) << c.nblks << "x" << c.blksize;
  }
  EXPECT_EQ(OSMemFreeList, &OSMemTbl[0]);
  for (INT8U b : area) EXPECT_EQ(b, 0);
  INT8U err;
  // Exactly one pointer is the smallest size accepted, and getting slot 0 shows that the refusals
  // used up no control block.
  EXPECT_EQ(OSMemCreate(area, 4, (INT32U)sizeof(void *), &err), &OSMemTbl[0]);
  EXPECT_EQ(err, OS_NO_ERR);
}

TEST_F(MemPartition, NamesUpToThirtyOneCharacters) {
  alignas(void *) INT8U area[kBlk];
  INT8U err;
  OS_MEM *pmem = OSMemCreate(area, 1, kBlk, &err);
  char name[OS_MEM_NAME_SIZE];
  EXPECT_EQ(OSMemNameGet(pmem, name, &err), 1);
  EXPECT_EQ(err, OS_NO_ERR);
  EXPECT_STREQ(name, "?");
  std::string ok = Name(31);
  OSMemNameSet(pmem, ok.data(), &err);
  EXPECT_EQ(err, OS_NO_ERR);
  EXPECT_EQ(OSMemNameGet(pmem, name, &err), 31);
  EXPECT_EQ(std::string(name), ok);
  for (size_t len : {32, 300}) {
    std::string bad(len, 'x');
    OSMemNameSet(pmem, bad.data(), &err);
    EXPECT_EQ(err, OS_MEM_NAME_TOO_LONG) << len;
    // Read straight from the control block: a refused name leaves the old one whole, not cut short
    // or partly overwritten.
    EXPECT_EQ(std::string(pmem->OSMemName), ok) << len;
  }
}

// Partitions serve interrupt service routines too: get and put never wait or switch.
TEST_F(MemPartition, UsableFromAnInterrupt) {
  alignas(void *) INT8U area[2 * kBlk];
  INT8U err;
  OS_MEM *pmem = OSMemCreate(area, 2, kBlk, &err);
  host::CreateTask(5, [&] {
    void *blk = nullptr;
    host::Interrupt([&] {
      INT8U e;
      blk = OSMemGet(pmem, &e);
      EXPECT_EQ(e, OS_NO_ERR);
    });
    EXPECT_EQ(blk, area);
    host::Interrupt([&] { EXPECT_EQ(OSMemPut(pmem, blk), OS_NO_ERR); });
    EXPECT_EQ(pmem->OSMemNFree, 2u);
  });
  // The task's return ends the scenario.
  EXPECT_EQ(host::Start(), host::End::kStopped);
}

}  // namespace
