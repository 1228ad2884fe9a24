// Single transfers in every addressing mode, unaligned word loads and stores, halfword and
// signed loads, and SWP. Memory around kBase holds byte k at kBase + k (k taken mod 256).
#include <string>

#include "case_name.h"
#include "cpu_fixture.h"

namespace sim::test {
namespace {

constexpr uint32_t kBase = 0x30100100;

class TransferFixture : public CpuFixture {
 protected:
  TransferFixture() {
    for (uint32_t k = 0; k < 0x200; k += 4) {
      const uint32_t b = k & 0xFF;
      PutWord(kBase - 0x100 + k, b | (b + 1) << 8 | (b + 2) << 16 | (b + 3) << 24);
    }
  }
};

struct LoadCase {
  const char* name;
  uint32_t insn;
  uint32_t r1, r2, flags_in;
  uint32_t want_r0, want_r1;
};

constexpr uint32_t kUntouched = 0xDEAD;

const LoadCase kLoadCases[] = {
    {"offset up", 0xe5910004, kBase, 0, 0, 0x07060504, kBase},
    {"offset down", 0xe5110004, kBase, 0, 0, 0xfffefdfc, kBase},
    {"pre-indexed write-back", 0xe5b10004, kBase, 0, 0, 0x07060504, kBase + 4},
    {"post-indexed up", 0xe4910004, kBase, 0, 0, 0x03020100, kBase + 4},
    {"post-indexed down", 0xe4110004, kBase, 0, 0, 0x03020100, kBase - 4},
    {"register offset", 0xe7910002, kBase, 8, 0, 0x0b0a0908, kBase},
    {"negative register offset", 0xe7110002, kBase, 8, 0, 0xfbfaf9f8, kBase},
    {"scaled register pre-indexed", 0xe7b10102, kBase, 3, 0, 0x0f0e0d0c, kBase + 12},
    {"post-indexed asr register", 0xe69100c2, kBase, 0xfffffff8, 0, 0x03020100, kBase - 4},
    {"ror register offset", 0xe7910462, kBase, 0x400, 0, 0x07060504, kBase},
    {"rrx offset takes C and wraps", 0xe7910062, kBase + 0x80000000, 8, kC, 0x07060504, kBase + 0x80000000},
    {"byte", 0xe5d10001, kBase, 0, 0, 0x01, kBase},
    {"ldrt post-indexed", 0xe4b10004, kBase, 0, 0, 0x03020100, kBase + 4},
    {"ldrbt post-indexed", 0xe4f10001, kBase, 0, 0, 0x00, kBase + 1},
    // ARMv4 with alignment checks off: the aligned word, rotated so the addressed byte is lowest.
    {"unaligned word +1 rotates", 0xe5910001, kBase, 0, 0, 0x00030201, kBase},
    {"unaligned word +2 rotates", 0xe5910002, kBase, 0, 0, 0x01000302, kBase},
    {"unaligned word +3 rotates", 0xe5910003, kBase, 0, 0, 0x02010003, kBase},
    {"halfword", 0xe1d100b2, kBase, 0, 0, 0x0302, kBase},
    {"halfword pre-indexed down", 0xe17100b2, kBase, 0, 0, 0xfffe, kBase - 2},
    {"halfword post-indexed register", 0xe09100b2, kBase, 6, 0, 0x0100, kBase + 6},
    {"unaligned halfword ignores bit 0", 0xe1d100b1, kBase, 0, 0, 0x0100, kBase},
    {"signed byte", 0xe1d100d1, kBase + 0x80, 0, 0, 0xffffff81, kBase + 0x80},
    {"signed halfword", 0xe1d100f0, kBase + 0x80, 0, 0, 0xffff8180, kBase + 0x80},
    {"signed halfword register write-back", 0xe1b100f2, kBase, 2, 0, 0x0302, kBase + 2},
    {"loaded base wins over write-back", 0xe5b11004, kBase, 0, 0, kUntouched, 0x07060504},
};

class LoadTest : public TransferFixture, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadTest, ValueAndBase) {
  const LoadCase& c = GetParam();
  Load({c.insn});
  r(0) = kUntouched, r(1) = c.r1, r(2) = c.r2;
  SetFlags(c.flags_in);
  Steps(1);
  EXPECT_EQ(r(0), c.want_r0);
  EXPECT_EQ(r(1), c.want_r1);
}

INSTANTIATE_TEST_SUITE_P(Table, LoadTest, ::testing::ValuesIn(kLoadCases), test_support::CaseNameOfParam{});

struct StoreCase {
  const char* name;
  uint32_t insn;
  uint32_t r0, r1, r2;
  uint32_t check_address, want_word, want_r1;
};

const StoreCase kStoreCases[] = {
    {"offset up", 0xe5810004, 0xaabbccdd, kBase, 0, kBase + 4, 0xaabbccdd, kBase},
    {"post-indexed down", 0xe4010004, 0xaabbccdd, kBase, 0, kBase, 0xaabbccdd, kBase - 4},
    {"pre-indexed write-back", 0xe5210008, 0xaabbccdd, kBase, 0, kBase - 8, 0xaabbccdd, kBase - 8},
    {"byte", 0xe5c10003, 0x1234, kBase, 0, kBase, 0x34020100, kBase},
    {"strt", 0xe4a10004, 0xaabbccdd, kBase, 0, kBase, 0xaabbccdd, kBase + 4},
    {"unaligned word ignores the low bits", 0xe5810001, 0xaabbccdd, kBase, 0, kBase, 0xaabbccdd, kBase},
    {"halfword", 0xe1c101b2, 0xffff1234, kBase, 0, kBase + 0x10, 0x12341110, kBase},
    {"halfword negative register", 0xe10100b2, 0x1234, kBase, 2, kBase - 4, 0x1234fdfc, kBase},
};

class StoreTest : public TransferFixture, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(StoreTest, MemoryAndBase) {
  const StoreCase& c = GetParam();
  Load({c.insn});
  r(0) = c.r0, r(1) = c.r1, r(2) = c.r2;
  Steps(1);
  EXPECT_EQ(Word(c.check_address), c.want_word);
  EXPECT_EQ(r(1), c.want_r1);
}

INSTANTIATE_TEST_SUITE_P(Table, StoreTest, ::testing::ValuesIn(kStoreCases), test_support::CaseNameOfParam{});

TEST_F(TransferFixture, StoreOfPcSendsTheInstructionPlusTwelve) {
  Load({0xe581f000});  // str pc, [r1]
  r(1) = kBase;
  Steps(1);
  EXPECT_EQ(Word(kBase), kCode + 12);
}

TEST_F(TransferFixture, LoadOfPcBranches) {
  Load({0xe591f000});  // ldr pc, [r1]
  PutWord(kBase, kCode + 0x40);
  r(1) = kBase;
  Steps(1);
  EXPECT_EQ(r(15), kCode + 0x40);
}

TEST_F(TransferFixture, SwapWordAndByte) {
  Load({0xe1010092,    // swp r0, r2, [r1]
        0xe1410093});  // swpb r0, r3, [r1]
  r(1) = kBase, r(2) = 0xcafe, r(3) = 0x1ff;
  Steps(1);
  EXPECT_EQ(r(0), 0x03020100u);
  EXPECT_EQ(Word(kBase), 0xcafeu);
  Steps(1);
  EXPECT_EQ(r(0), 0xfeu);
  EXPECT_EQ(Word(kBase), 0xcaffu);
}

TEST_F(TransferFixture, IramAtZeroIsAddressable) {
  Load({0xe5810000, 0xe5912000}, 0x100);  // str r0, [r1]; ldr r2, [r1]
  r(0) = 0x12345678, r(1) = kTestIram.size - 4;
  Steps(2);
  EXPECT_EQ(r(2), 0x12345678u);
}

}  // namespace
}  // namespace sim::test
