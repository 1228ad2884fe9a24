// Multiplies: 32-bit and 64-bit results, accumulation across the word boundary, signedness,
// and the flags the S forms set (N and Z from the whole result; C and V kept).
#include "case_name.h"
#include "cpu_fixture.h"

namespace sim::test {
namespace {

// Executes one ARM multiply per table row and checks the registers and flags it leaves. All rows
// share one operand layout: Rm is R2, Rs is R3, MLA adds R4, and R0 takes the result; the 64-bit
// forms put the low word in R0 and the high word in R1, which the accumulating ones also read as
// input. The instruction is loaded first, then registers and flags are seeded, then a single step
// runs it.
struct MulCase {
  const char* name;
  uint32_t insn;
  uint32_t r0, r1, r2, r3, r4, flags_in;
  uint32_t want_r0, want_r1, want_flags;
};

// The 0x11 in R1 must survive the 32-bit forms. In the UMLAL row, 0xffffffff + 1 * 1 leaves R0 = 0
// and carries 1 into R1.
const MulCase kMulCases[] = {
    {"mul", 0xe0000392, 0, 0x11, 7, 6, 0, 0, 42, 0x11, 0},
    {"mul keeps the low word", 0xe0000392, 0, 0x11, 0x10000, 0x10001, 0, 0, 0x10000, 0x11, 0},
    {"mla", 0xe0204392, 0, 0x11, 3, 4, 5, 0, 17, 0x11, 0},
    {"umull", 0xe0810392, 0, 0, 0xffffffff, 0xffffffff, 0, 0, 1, 0xfffffffe, 0},
    {"smull of negatives", 0xe0c10392, 0, 0, 0xffffffff, 0xffffffff, 0, 0, 1, 0, 0},
    {"smull negative result", 0xe0c10392, 0, 0, 0xfffffffe, 3, 0, 0, 0xfffffffa, 0xffffffff, 0},
    {"umlal carries into the high word", 0xe0a10392, 0xffffffff, 0, 1, 1, 0, 0, 0, 1, 0},
    {"smlal adds a negative product", 0xe0e10392, 0, 0, 0xffffffff, 1, 0, 0, 0xffffffff, 0xffffffff, 0},
    {"smlal to zero", 0xe0e10392, 1, 0, 0xffffffff, 1, 0, 0, 0, 0, 0},
    {"muls sets N and keeps C and V", 0xe0100392, 0, 0, 0x80000000, 1, 0, kC | kV, 0x80000000, 0, kN | kC | kV},
    {"muls sets Z", 0xe0100392, 0, 0, 0, 5, 0, kC, 0, 0, kZ | kC},
    {"umulls Z looks at all 64 bits", 0xe0910392, 0, 0, 0x10000, 0x10000, 0, kZ, 0, 1, 0},
    {"smulls N from the high word", 0xe0d10392, 0, 0, 0xffffffff, 1, 0, 0, 0xffffffff, 0xffffffff, kN},
};

class MultiplyTest : public CpuFixture, public ::testing::WithParamInterface<MulCase> {};

TEST_P(MultiplyTest, ResultAndFlags) {
  const MulCase& c = GetParam();
  Load({c.insn});
  r(0) = c.r0, r(1) = c.r1, r(2) = c.r2, r(3) = c.r3, r(4) = c.r4;
  // Seeding a flag that must end clear, as Z in the UMULLS row, proves it is really rewritten.
  SetFlags(c.flags_in);
  Steps(1);
  EXPECT_EQ(r(0), c.want_r0);
  EXPECT_EQ(r(1), c.want_r1);
  EXPECT_EQ(Flags(), c.want_flags);
}

INSTANTIATE_TEST_SUITE_P(Table, MultiplyTest, ::testing::ValuesIn(kMulCases), test_support::CaseNameOfParam{});

}  // namespace
}  // namespace sim::test
