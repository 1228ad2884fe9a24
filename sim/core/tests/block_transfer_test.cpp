// LDM/STM: the four addressing modes with write-back, the base in the list, the PC, the
// user-bank and exception-return forms, and an abort in the middle.
#include "case_name.h"
#include "cpu_fixture.h"

namespace sim::test {
namespace {

constexpr uint32_t kBase = 0x30100100;
// The word the fixture places at kBase + d.
constexpr uint32_t At(int32_t d) { return 0x1100 + d; }

class BlockFixture : public CpuFixture {
 protected:
  BlockFixture() {
    for (uint32_t k = 0; k < 0x200; k += 4) PutWord(kBase - 0x100 + k, 0x1000 + k);  // word at kBase+d: 0x1100+d
  }
};

struct LoadMultipleCase {
  const char* name;
  uint32_t insn;  // loads r2-r4 from r1
  uint32_t want_r2, want_r3, want_r4, want_r1;
};

const LoadMultipleCase kLoadCases[] = {
    {"ia", 0xe891001c, At(0), At(4), At(8), kBase},
    {"ia write-back", 0xe8b1001c, At(0), At(4), At(8), kBase + 12},
    {"ib write-back", 0xe9b1001c, At(4), At(8), At(12), kBase + 12},
    {"da write-back", 0xe831001c, At(-8), At(-4), At(0), kBase - 12},
    {"db write-back", 0xe931001c, At(-12), At(-8), At(-4), kBase - 12},
};

class LoadMultipleTest : public BlockFixture, public ::testing::WithParamInterface<LoadMultipleCase> {};

TEST_P(LoadMultipleTest, RegistersAndBase) {
  const auto& c = GetParam();
  Load({c.insn});
  r(1) = kBase;
  Steps(1);
  EXPECT_EQ(r(2), c.want_r2);
  EXPECT_EQ(r(3), c.want_r3);
  EXPECT_EQ(r(4), c.want_r4);
  EXPECT_EQ(r(1), c.want_r1);
}

INSTANTIATE_TEST_SUITE_P(Modes, LoadMultipleTest, ::testing::ValuesIn(kLoadCases), test_support::CaseNameOfParam{});

struct StoreMultipleCase {
  const char* name;
  uint32_t insn;   // stores r2-r4 at r1 with write-back
  int32_t lowest;  // offset of the lowest address from the base
  uint32_t want_r1;
};

const StoreMultipleCase kStoreCases[] = {
    {"ia", 0xe8a1001c, 0, kBase + 12},
    {"ib", 0xe9a1001c, 4, kBase + 12},
    {"da", 0xe821001c, -8, kBase - 12},
    {"db", 0xe921001c, -12, kBase - 12},
};

class StoreMultipleTest : public BlockFixture, public ::testing::WithParamInterface<StoreMultipleCase> {};

TEST_P(StoreMultipleTest, LowestRegisterAtLowestAddress) {
  const auto& c = GetParam();
  Load({c.insn});
  r(1) = kBase, r(2) = 0xa2, r(3) = 0xa3, r(4) = 0xa4;
  Steps(1);
  EXPECT_EQ(Word(kBase + c.lowest), 0xa2u);
  EXPECT_EQ(Word(kBase + c.lowest + 4), 0xa3u);
  EXPECT_EQ(Word(kBase + c.lowest + 8), 0xa4u);
  EXPECT_EQ(r(1), c.want_r1);
}

INSTANTIATE_TEST_SUITE_P(Modes, StoreMultipleTest, ::testing::ValuesIn(kStoreCases), test_support::CaseNameOfParam{});

TEST_F(BlockFixture, StoreWithBaseFirstInListStoresTheOriginalBase) {
  Load({0xe8a1000e});  // stmia r1!, {r1-r3}
  r(1) = kBase;
  Steps(1);
  EXPECT_EQ(Word(kBase), kBase);
  EXPECT_EQ(r(1), kBase + 12);
}

TEST_F(BlockFixture, StoreWithBaseLaterInListStoresTheWrittenBackBase) {
  Load({0xe8a2000e});  // stmia r2!, {r1-r3}
  r(1) = 0x11, r(2) = kBase, r(3) = 0x33;
  Steps(1);
  EXPECT_EQ(Word(kBase), 0x11u);
  EXPECT_EQ(Word(kBase + 4), kBase + 12);
  EXPECT_EQ(Word(kBase + 8), 0x33u);
}

TEST_F(BlockFixture, LoadWithBaseInListKeepsTheLoadedValue) {
  for (uint32_t insn : {0xe891000eu, 0xe8b1000eu}) {  // ldmia r1, {r1-r3}; ldmia r1!, {r1-r3}
    Load({insn});
    r(1) = kBase;
    Steps(1);
    EXPECT_EQ(r(1), At(0)) << std::hex << insn;
    EXPECT_EQ(r(3), At(8));
  }
}

TEST_F(BlockFixture, LowAddressBitsAreIgnored) {
  Load({0xe891001c});  // ldmia r1, {r2-r4}
  r(1) = kBase + 3;
  Steps(1);
  EXPECT_EQ(r(2), At(0));
  EXPECT_EQ(r(4), At(8));
}

TEST_F(BlockFixture, PcStoredAsPlusTwelveAndLoadedAsBranch) {
  Load({0xe8818004});  // stmia r1, {r2, pc}
  r(1) = kBase;
  Steps(1);
  EXPECT_EQ(Word(kBase + 4), kCode + 12);
  Load({0xe8918004});  // ldmia r1, {r2, pc}
  PutWord(kBase + 4, kCode + 0x80);
  Steps(1);
  EXPECT_EQ(r(15), kCode + 0x80);
}

TEST_F(BlockFixture, CaretFormsUseTheUserBank) {
  SetMode(Mode::User);
  r(13) = 0x5513, r(14) = 0x5514;
  SetMode(Mode::Irq);
  r(13) = 0x1113, r(14) = 0x1114;
  Load({0xe8c16000,    // stmia r1, {r13, r14}^
        0xe8d16000});  // ldmia r1, {r13, r14}^  (reads the words just overwritten below)
  r(1) = kBase;
  Steps(1);
  EXPECT_EQ(Word(kBase), 0x5513u);
  EXPECT_EQ(Word(kBase + 4), 0x5514u);
  PutWord(kBase, 0x7713);
  PutWord(kBase + 4, 0x7714);
  Steps(1);
  EXPECT_EQ(r(13), 0x1113u);  // IRQ's own registers untouched
  EXPECT_EQ(r(14), 0x1114u);
  EXPECT_EQ(cpu.state().Get(Bank::User, 13), 0x7713u);
  EXPECT_EQ(cpu.state().Get(Bank::User, 14), 0x7714u);
}

TEST_F(BlockFixture, LoadWithPcAndCaretReturnsFromAnException) {
  SetMode(Mode::Irq);
  cpu.state().spsr[static_cast<int>(Bank::Irq)] = static_cast<uint32_t>(Mode::User) | (kZ << 28);
  Load({0xe8d18004});  // ldmia r1, {r2, pc}^
  PutWord(kBase + 4, kCode + 0x80);
  r(1) = kBase;
  Steps(1);
  EXPECT_EQ(CurrentMode(), Mode::User);
  EXPECT_EQ(Flags(), kZ);
  EXPECT_EQ(r(15), kCode + 0x80);
  EXPECT_EQ(cpu.state().Get(Bank::Irq, 2), At(0));  // r2 is shared, loaded before the switch
}

TEST_F(BlockFixture, AbortMidTransferChangesNoRegister) {
  Load({0xe8b1001c});  // ldmia r1!, {r2-r4}: the third word lies past the end of SDRAM
  const uint32_t base = kTestSdram.base + kTestSdram.size - 8;
  r(1) = base, r(2) = 2, r(3) = 3, r(4) = 4;
  EXPECT_EQ(cpu.Step(), StopReason::Fault);
  ASSERT_TRUE(cpu.fault());
  EXPECT_EQ(cpu.fault()->kind, FaultKind::DataAbort);
  EXPECT_EQ(cpu.fault()->address, kTestSdram.base + kTestSdram.size);
  EXPECT_EQ(r(1), base);
  EXPECT_EQ(r(2), 2u);
  EXPECT_EQ(r(3), 3u);
  EXPECT_EQ(r(15), kCode);
}

}  // namespace
}  // namespace sim::test
