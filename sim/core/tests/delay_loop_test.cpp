// The run loop's delay-loop skip against the one-instruction path (which never skips): a
// core that runs a countdown slice by slice and one that steps it to the same deadlines
// must agree on every register, the flags, the clock and the instruction count after each
// slice.
#include <limits>
#include <vector>

#include "case_name.h"
#include "mapped_board.h"

namespace sim::test {
namespace {

constexpr uint64_t kNoDeadline = std::numeric_limits<uint64_t>::max();

struct LoopCase {
  const char* name;
  std::vector<uint32_t> code;
  bool thumb;
  uint32_t count;                   // R3
  std::vector<uint64_t> deadlines;  // each slice's, in cycles from the start
  uint32_t control = 0;             // caches off, MMU off
};

// The loop, then MOV R0, #1 and an undefined instruction to stop at; the counter is R3.
const std::vector<uint32_t> kArmBne = {0xe2533001, 0x1afffffd, 0xe3a00001, kArmUndefined};
const std::vector<uint32_t> kArmBhi = {0xe2533001, 0x8afffffd, 0xe3a00001, kArmUndefined};
const std::vector<uint32_t> kArmSp = {0xe25dd001, 0x1afffffd, 0xe3a00001, kArmUndefined};  // R13 counts: not skipped
// mov r4, #5; subs r4, r4, #1; bne .-4; subs r3, r3, #1; bne back to the mov: the outer
// loop's way back into the inner one is no pass of it.
const std::vector<uint32_t> kArmNested = {0xe3a04005, 0xe2544001, 0x1afffffd,   0xe2533001,
                                          0x1afffffa, 0xe3a00001, kArmUndefined};
// cmp pc, #0 (HI); b to the BHI; subs r3, r3, #1; bhi .-4: the loop entered at its branch
// with a zero counter falls through on its first pass.
const std::vector<uint32_t> kArmBhiEnteredAtTheBranch = {0xe35f0000, 0xea000000, 0xe2533001,
                                                         0x8afffffd, 0xe3a00001, kArmUndefined};
// The same loop at the end of one cache line and the start of the next, after seven NOPs.
const std::vector<uint32_t> kArmAcrossLines = {0xe1a00000, 0xe1a00000, 0xe1a00000, 0xe1a00000, 0xe1a00000,   0xe1a00000,
                                               0xe1a00000, 0xe2533001, 0x1afffffd, 0xe3a00001, kArmUndefined};
const std::vector<uint32_t> kThumbBne = Thumb({0x3b01, 0xd1fd, 0x2001, kThumbUndefined});
const std::vector<uint32_t> kThumbBhi = Thumb({0x3b01, 0xd8fd, 0x2001, kThumbUndefined});
const std::vector<uint32_t> kThumbCmpBne = Thumb({0x3b01, 0x2b00, 0xd1fc, 0x2001, kThumbUndefined});

const LoopCase kLoopCases[] = {
    {"arm_bne", kArmBne, false, 1000, {1, 6, 7, 40, 41, 4001, 4002, 11989, kNoDeadline}},
    {"arm_bne_one_pass", kArmBne, false, 1, {kNoDeadline}},
    {"arm_bne_from_zero_wraps", kArmBne, false, 0, {100, 100001, 3000000}},
    {"arm_bne_through_the_sign", kArmBne, false, 0x80000005, {84, 85, 200}},
    {"arm_bhi_from_zero_falls_through", kArmBhi, false, 0, {kNoDeadline}},
    {"arm_bhi", kArmBhi, false, 777, {13, 5000, kNoDeadline}},
    {"arm_bhi_entered_at_its_branch", kArmBhiEnteredAtTheBranch, false, 0, {kNoDeadline}},
    {"arm_counter_r13_runs_as_it_is", kArmSp, false, 0, {500}},
    {"arm_nested", kArmNested, false, 4, {kNoDeadline}},
    {"thumb_bne", kThumbBne, true, 600, {5, 1000, 1001, kNoDeadline}},
    {"thumb_bhi", kThumbBhi, true, 2, {kNoDeadline}},
    {"thumb_cmp_bne", kThumbCmpBne, true, 900, {17, 18, 9000, 9001, kNoDeadline}},
    {"thumb_cmp_bne_through_the_sign", kThumbCmpBne, true, 0x80000004, {100, 101, 300}},
    {"thumb_cmp_bne_from_zero", kThumbCmpBne, true, 0, {123457}},
    {"arm_bne_icache", kArmBne, false, 1000, {150, 151, 600, kNoDeadline}, kIcache},
    {"arm_bne_across_two_lines", kArmAcrossLines, false, 1000, {150, 2000, kNoDeadline}, kIcache},
    {"arm_bne_mmu_and_caches", kArmBne, false, 1000, {200, 201, 3333, kNoDeadline}, kMmuCaches},
    {"thumb_cmp_bne_mmu_and_caches", kThumbCmpBne, true, 700, {200, 1999, kNoDeadline}, kMmuCaches},
};

class DelayLoopTest : public ::testing::TestWithParam<LoopCase> {};

TEST_P(DelayLoopTest, RunsAsTheSteppedCoreDoes) {
  const LoopCase& c = GetParam();
  MappedBoard run(c.code, c.thumb, c.count, c.control);
  MappedBoard step(c.code, c.thumb, c.count, c.control);
  for (const uint64_t deadline : c.deadlines) {
    run.clock.deadline = deadline;
    const StopReason stop = run.cpu.Run();
    bool faulted = false;
    while (step.clock.now < deadline && !faulted) faulted = step.cpu.Step() == StopReason::Fault;
    ASSERT_EQ(stop, faulted ? StopReason::Fault : StopReason::Deadline) << "deadline " << deadline;
    for (int i = 0; i < 16; ++i)
      EXPECT_EQ(run.cpu.state().r[i], step.cpu.state().r[i]) << "r" << i << " at " << deadline;
    EXPECT_EQ(run.cpu.state().cpsr, step.cpu.state().cpsr) << deadline;
    EXPECT_EQ(run.clock.now, step.clock.now) << deadline;
    EXPECT_EQ(run.cpu.instructions(), step.cpu.instructions()) << deadline;
    if (stop == StopReason::Fault) {
      EXPECT_EQ(run.cpu.state().r[0], 1u) << "the loop ran to its end";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DelayLoopTest, ::testing::ValuesIn(kLoopCases), test_support::CaseNameOfParam{});

// Counting down from zero takes 2^32 passes: skipped, they take no time on the host. Each
// taken pass costs two fetches and the refill, the last one two fetches.
TEST(DelayLoop, AllTwoToTheThirtyTwoPassesOfACountdownFromZero) {
  MappedBoard board(kArmBne, false, 0, 0);
  ASSERT_EQ(board.cpu.Run(), StopReason::Fault);
  const uint64_t passes = uint64_t{1} << 32;
  EXPECT_EQ(board.cpu.state().r[3], 0u);
  EXPECT_EQ(board.cpu.state().r[0], 1u);
  EXPECT_EQ(board.cpu.instructions(), 2 * passes + 2);
  const uint64_t loop = (passes - 1) * (6 + 6 + 2) + 6 + 6;
  EXPECT_EQ(board.clock.now, loop + 6 + 6);  // then the MOV and the undefined instruction's fetch
}

}  // namespace
}  // namespace sim::test
