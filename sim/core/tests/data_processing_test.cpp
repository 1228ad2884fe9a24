// ALU operations, the shifter and its carry-out, and the flags each sets.
#include "case_name.h"
#include "cpu_fixture.h"

namespace sim::test {
namespace {

struct AluCase {
  const char* name;
  uint32_t insn;
  uint32_t r1, r2, r3;
  uint32_t flags_in;
  uint32_t want_r0;  // r0 starts as 0xDEAD: compares leave it so
  uint32_t want_flags;
};

constexpr uint32_t kUntouched = 0xDEAD;

const AluCase kAluCases[] = {
    {"adds", 0xe0910002, 1, 2, 0, 0, 3, 0},
    {"adds signed overflow", 0xe0910002, 0x7fffffff, 1, 0, 0, 0x80000000, kN | kV},
    {"adds carry to zero", 0xe0910002, 0xffffffff, 1, 0, 0, 0, kZ | kC},
    {"adds carry and overflow", 0xe0910002, 0x80000000, 0x80000000, 0, 0, 0, kZ | kC | kV},
    {"adcs uses carry in", 0xe0b10002, 1, 2, 0, kC, 4, 0},
    {"adcs carry chain", 0xe0b10002, 0xffffffff, 0, 0, kC, 0, kZ | kC},
    {"subs no borrow sets C", 0xe0510002, 5, 3, 0, 0, 2, kC},
    {"subs borrow clears C", 0xe0510002, 3, 5, 0, kC, 0xfffffffe, kN},
    {"subs signed overflow", 0xe0510002, 0x80000000, 1, 0, 0, 0x7fffffff, kC | kV},
    {"sbcs without carry subtracts one more", 0xe0d10002, 5, 3, 0, 0, 1, kC},
    {"sbcs with carry", 0xe0d10002, 5, 3, 0, kC, 2, kC},
    {"rsbs", 0xe0710002, 3, 5, 0, 0, 2, kC},
    {"rscs without carry", 0xe0f10002, 3, 5, 0, 0, 1, kC},
    {"cmp equal", 0xe1510002, 5, 5, 0, 0, kUntouched, kZ | kC},
    {"cmp less (signed and unsigned)", 0xe1510002, 1, 2, 0, 0, kUntouched, kN},
    {"cmn to zero", 0xe1710002, 0xffffffff, 1, 0, 0, kUntouched, kZ | kC},
    {"tst keeps C from LSL #0", 0xe1110002, 0xf0, 0x0f, 0, kC, kUntouched, kZ | kC},
    {"teq", 0xe1310002, 0x80000000, 0, 0, 0, kUntouched, kN},
    {"ands keeps V", 0xe0110002, 0xff, 0x0f, 0, kV, 0xf, kV},
    {"orrs zero", 0xe1910002, 0, 0, 0, kN, 0, kZ},
    {"eors", 0xe0310002, 0xffffffff, 0x7fffffff, 0, 0, 0x80000000, kN},
    {"bics", 0xe1d10002, 0xff, 0x0f, 0, 0, 0xf0, 0},
    {"mvns", 0xe1f00002, 0, 0, 0, 0, 0xffffffff, kN},
    // Shift by immediate.
    {"lsl #0 keeps C", 0xe1b00002, 0, 1, 0, kC, 1, kC},
    {"lsl #1 carries bit 31", 0xe1b00082, 0, 0x80000001, 0, 0, 2, kC},
    {"lsl #31 carries bit 1", 0xe1b00f82, 0, 3, 0, 0, 0x80000000, kN | kC},
    {"lsr #1", 0xe1b000a2, 0, 3, 0, 0, 1, kC},
    {"lsr #32 (encoded #0)", 0xe1b00022, 0, 0x80000000, 0, 0, 0, kZ | kC},
    {"asr #32 (encoded #0)", 0xe1b00042, 0, 0x80000000, 0, 0, 0xffffffff, kN | kC},
    {"asr #4", 0xe1b00242, 0, 0x80000010, 0, kC, 0xf8000001, kN},
    {"ror #4", 0xe1b00262, 0, 0x0000000f, 0, 0, 0xf0000000, kN | kC},
    {"rrx shifts C in and bit 0 out", 0xe1b00062, 0, 3, 0, kC, 0x80000001, kN | kC},
    {"rrx without carry", 0xe1b00062, 0, 2, 0, 0, 1, 0},
    // Shift by register: only the bottom byte counts, 0 keeps C, 32 and beyond are special.
    {"lsl by 0 keeps C", 0xe1b00312, 0, 5, 0, kC, 5, kC},
    {"lsl by 32 carries bit 0", 0xe1b00312, 0, 1, 32, 0, 0, kZ | kC},
    {"lsl by 33 clears C", 0xe1b00312, 0, 1, 33, kC, 0, kZ},
    {"lsl by 0x101 uses the bottom byte", 0xe1b00312, 0, 1, 0x101, 0, 2, 0},
    {"lsr by 32 carries bit 31", 0xe1b00332, 0, 0x80000000, 32, 0, 0, kZ | kC},
    {"lsr by 33 clears C", 0xe1b00332, 0, 0x80000000, 33, kC, 0, kZ},
    {"asr by 40 fills with the sign", 0xe1b00352, 0, 0x80000000, 40, 0, 0xffffffff, kN | kC},
    {"ror by 32 carries bit 31", 0xe1b00372, 0, 0x80000001, 32, 0, 0x80000001, kN | kC},
    {"ror by 36 is ror by 4", 0xe1b00372, 0, 0x10, 36, kC, 1, 0},
    // Immediate operand: a rotated immediate carries its bit 31, an unrotated one keeps C.
    {"rotated immediate sets C", 0xe3b00102, 0, 0, 0, 0, 0x80000000, kN | kC},
    {"unrotated immediate keeps C", 0xe3b000ff, 0, 0, 0, kC, 0xff, kC},
    {"ands with rotated immediate", 0xe211020f, 0xffffffff, 0, 0, 0, 0xf0000000, kN | kC},
    {"add without S leaves flags", 0xe0810002, 0xffffffff, 1, 0, kN | kV, 0, kN | kV},
};

class AluTest : public CpuFixture, public ::testing::WithParamInterface<AluCase> {};

TEST_P(AluTest, ResultAndFlags) {
  const AluCase& c = GetParam();
  Load({c.insn});
  r(0) = kUntouched, r(1) = c.r1, r(2) = c.r2, r(3) = c.r3;
  SetFlags(c.flags_in);
  Steps(1);
  EXPECT_EQ(r(0), c.want_r0);
  EXPECT_EQ(Flags(), c.want_flags);
  EXPECT_EQ(r(15), kCode + 4);
}

INSTANTIATE_TEST_SUITE_P(Table, AluTest, ::testing::ValuesIn(kAluCases), test_support::CaseNameOfParam{});

// Conditions: one row per condition, flags on which it must pass and fail.
struct CondCase {
  uint32_t cond;
  uint32_t passes_on, fails_on;
};
const CondCase kCondCases[] = {
    {0x0, kZ, 0},       {0x1, 0, kZ},       {0x2, kC, 0},       {0x3, 0, kC},           {0x4, kN, 0},
    {0x5, 0, kN},       {0x6, kV, 0},       {0x7, 0, kV},       {0x8, kC, kC | kZ},     {0x9, kC | kZ, kC},
    {0xA, kN | kV, kN}, {0xB, kV, kN | kV}, {0xC, kN | kV, kZ}, {0xD, kZ | kN | kV, 0}, {0xE, 0, 0},
};

TEST_F(CpuFixture, EveryConditionPassesAndFailsOnTheRightFlags) {
  for (const CondCase& c : kCondCases) {
    for (bool want_pass : {true, false}) {
      if (c.cond == 0xE && !want_pass) continue;
      Load({(c.cond << 28) | 0x03a00001});  // MOV<cond> r0, #1
      r(0) = 0;
      SetFlags(want_pass ? c.passes_on : c.fails_on);
      Steps(1);
      EXPECT_EQ(r(0), want_pass ? 1u : 0u) << "cond " << c.cond << " flags " << Flags();
    }
  }
  // GT and LE must also look at N != V, not just Z.
  Load({0xc3a00001});  // MOVGT r0, #1
  r(0) = 0;
  SetFlags(kN);
  Steps(1);
  EXPECT_EQ(r(0), 0u);
  Load({0xd3a00001});  // MOVLE r0, #1
  SetFlags(kV);
  Steps(1);
  EXPECT_EQ(r(0), 1u);
}

TEST_F(CpuFixture, PcReadsAsPlusEightOrPlusTwelveWithRegisterShift) {
  Load({0xe28f0000,    // add r0, pc, #0
        0xe08f1312,    // add r1, pc, r2, lsl r3
        0xe1a0200f});  // mov r2, pc
  r(2) = 0, r(3) = 0;
  Steps(3);
  EXPECT_EQ(r(0), kCode + 8);
  EXPECT_EQ(r(1), kCode + 4 + 12);
  EXPECT_EQ(r(2), kCode + 8 + 8);
}

TEST_F(CpuFixture, DataProcessingToPcBranches) {
  Load({0xe281f000});  // add pc, r1, #0
  r(1) = kCode + 0x100;
  Steps(1);
  EXPECT_EQ(r(15), kCode + 0x100);
}

}  // namespace
}  // namespace sim::test
