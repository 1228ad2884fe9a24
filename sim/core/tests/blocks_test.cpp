// Decoded blocks against the core that decodes every fetch: two cores run the same code
// slice by slice to the same deadlines, one from blocks and one without, and must agree on
// every register, CPSR, the clock and the instruction count after each slice, and on memory
// at the end. Blocks serve runs with the instruction cache or the MMU on.
#include <vector>

#include "base/snapshot.h"
#include "case_name.h"
#include "mapped_board.h"
#include "qemu/case_generator.h"

namespace sim::test {
namespace {

struct Board {
  explicit Board(bool blocks) {
    cpu.SetHooks(&hooks);
    cpu.SetBlocks(blocks);
    bus.SetHclkRatio(2);
  }
  void Put(uint32_t at, const std::vector<uint32_t>& words) {
    for (const uint32_t w : words) {
      const uint8_t b[4] = {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
      EXPECT_TRUE(cpu.DebugWrite(at, b));  // as a debugger writes: the instruction cache follows
      at += 4;
    }
  }
  FunctionHooks hooks;
  SimClock clock;
  Bus bus{clock, kTestRam};
  Cpu cpu{bus, clock};
};

// Both cores run from their state to a fault (each program ends in one), `slice` cycles at
// a time, compared after every slice.
void RunInLockstep(Cpu& blocks, SimClock& blocks_clock, Cpu& reference, SimClock& reference_clock, uint64_t slice,
                   const char* what) {
  for (int slices = 0; slices < 100000; ++slices) {
    blocks_clock.deadline = reference_clock.deadline = blocks_clock.now + slice;
    const StopReason a = blocks.Run();
    const StopReason b = reference.Run();
    ASSERT_EQ(a, b) << what << ", slice " << slices;
    for (int i = 0; i < 16; ++i) ASSERT_EQ(blocks.state().r[i], reference.state().r[i]) << what << " r" << i;
    ASSERT_EQ(blocks.state().cpsr, reference.state().cpsr) << what;
    ASSERT_EQ(blocks_clock.now, reference_clock.now) << what << ", slice " << slices;
    ASSERT_EQ(blocks.instructions(), reference.instructions()) << what;
    if (a == StopReason::Fault) {
      ASSERT_EQ(blocks.fault()->kind, reference.fault()->kind) << what;
      ASSERT_EQ(blocks.fault()->pc, reference.fault()->pc) << what;
      return;
    }
  }
  FAIL() << what << " did not end";
}

// The qemu differential corpus with the instruction cache on, each case run twice (the
// second from the blocks the first decoded), sliced finely and coarsely.
TEST(Blocks, RunTheDifferentialCorpusAsTheDecodingCoreDoes) {
  Board blocks(true), reference(false);
  CaseGenerator gen(19);
  for (int n = 0; n < 400; ++n) {
    const DiffCase c = n % 4 == 3 ? gen.NextThumb(12, 1 + n % 3) : gen.Next(12);
    std::vector<uint32_t> code(c.code);
    code.resize(kSlotWords);
    for (Board* b : {&blocks, &reference}) {
      b->Put(kSlotAddress, code);
      b->Put(kDoneAddress, {kArmUndefined});
    }
    for (int pass = 0; pass < 2; ++pass) {
      for (Board* b : {&blocks, &reference}) {
        ASSERT_TRUE(b->bus.DebugWrite(kWindowAddress, c.window));
        b->cpu.Reset();
        b->cpu.SetControlRegister(kIcache);
        ASSERT_TRUE(b->cpu.SetCpsr(static_cast<uint32_t>(Mode::User) | c.flags));
        for (int r = 0; r < 15; ++r) b->cpu.state().r[r] = c.regs[r];
        b->cpu.state().r[15] = kSlotAddress;
      }
      RunInLockstep(blocks.cpu, blocks.clock, reference.cpu, reference.clock, n % 2 ? 5 : 61, "a corpus case");
      std::array<uint8_t, kWindowBytes> a{}, b{};
      ASSERT_TRUE(blocks.bus.DebugRead(kWindowAddress, a));
      ASSERT_TRUE(reference.bus.DebugRead(kWindowAddress, b));
      ASSERT_EQ(a, b) << "case " << n;
    }
  }
}

// add r0, r0, #1 at the start, rewritten as sub r0, r0, #1 (another handler, the same
// fields) by the loop's store after the first pass, which then drops the instruction
// cache's copy: R0 ends as 0 only if the second pass runs the rewritten word.
const std::vector<uint32_t> kRewritesItself = {
    0xe2800001,  // add r0, r0, #1
    0xe59f1018,  // ldr r1, [pc, #24]: the new word
    0xe50f1010,  // str r1, [pc, #-16]: over the add
    0xee071f15,  // mcr p15, 0, r1, c7, c5, 0: invalidate the instruction cache
    0xe2533001,  // subs r3, r3, #1
    0x1afffff9,  // bne to the add
    kArmUndefined, 0, 0,
    0xe2400001,  // sub r0, r0, #1
};
// The same loop without its store: rewritten from outside between slices instead.
const std::vector<uint32_t> kCountsUp = {
    0xe2800001,  // add r0, r0, #1
    0xe2533001,  // subs r3, r3, #1
    0x1afffffc,  // bne to the add
    kArmUndefined,
};

enum class Rewrite { None, Debugger, SnapshotLoad };
struct RewriteCase {
  const char* name;
  std::vector<uint32_t> code;
  Rewrite rewrite;
  uint32_t r0;  // at the end
};
const RewriteCase kRewriteCases[] = {
    {"by_its_own_store", kRewritesItself, Rewrite::None, 0},
    // 50 passes of +1, then -1 for the other 50.
    {"by_the_debugger", kCountsUp, Rewrite::Debugger, 0},
    // A snapshot saved with +1 after 50 passes, the word then rewritten and run, and the
    // snapshot loaded: all 100 passes add 1.
    {"back_by_a_snapshot_load", kCountsUp, Rewrite::SnapshotLoad, 100},
};

class BlocksRewrite : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(BlocksRewrite, RunTheRewrittenCode) {
  const RewriteCase& c = GetParam();
  Board blocks(true), reference(false);
  for (Board* b : {&blocks, &reference}) {
    b->cpu.SetControlRegister(kIcache);
    b->Put(kCodeBase, c.code);
    b->cpu.state().r[3] = c.rewrite == Rewrite::None ? 2 : 100;
    b->cpu.state().r[15] = kCodeBase;
  }
  if (c.rewrite != Rewrite::None) {
    for (Board* b : {&blocks, &reference}) {
      while (b->cpu.state().r[0] < 50) {
        b->clock.deadline = b->clock.now + 1;
        ASSERT_EQ(b->cpu.Run(), StopReason::Deadline);
      }
      std::vector<uint8_t> state;
      SnapshotIo save(state);
      b->bus.Snap(save);
      b->cpu.Snap(save);
      b->Put(kCodeBase, {0xe2400001});  // sub r0, r0, #1
      if (c.rewrite == Rewrite::SnapshotLoad) {
        b->clock.deadline = b->clock.now + 200;  // the rewritten word decoded before the load
        ASSERT_EQ(b->cpu.Run(), StopReason::Deadline);
        SnapshotIo load{std::span<const uint8_t>(state)};
        b->bus.Snap(load);
        b->cpu.Snap(load);
      }
    }
  }
  RunInLockstep(blocks.cpu, blocks.clock, reference.cpu, reference.clock, 7, c.name);
  EXPECT_EQ(blocks.cpu.state().r[0], c.r0);
}

INSTANTIATE_TEST_SUITE_P(Table, BlocksRewrite, ::testing::ValuesIn(kRewriteCases), test_support::CaseNameOfParam{});

// Code a block follows and loops in: a call within the page (BL there, BX back), a loop
// closed by B, a forward branch over an instruction, Thumb's B<cond> back, and an MSR that
// leaves privileged mode in the middle of a block.
struct FlowCase {
  const char* name;
  std::vector<uint32_t> code;
  bool thumb;
  uint32_t control;
  uint32_t code_ap = 3;  // the code's megabyte: 1, privileged only
  FaultKind ends = FaultKind::UndefinedInstruction;
};

const FlowCase kFlowCases[] = {
    {"call_and_loop_in_the_page",
     {
         0xeb000004,     // loop: bl f
         0xe2533001,     // subs r3, r3, #1
         0x0a000000,     // beq out
         0xeafffffb,     // b loop
         kArmUndefined,  // out
         0,
         0xe2822003,  // f: add r2, r2, #3
         0xe3120001,  // tst r2, #1
         0x12844001,  // addne r4, r4, #1
         0xe12fff1e,  // bx lr
     },
     false,
     kIcache},
    {"thumb_loop_and_skip",
     Thumb({0x1c52, 0x07d1, 0xd300, 0x3401, 0x3b01, 0xd1f9, kThumbUndefined}),  // adds, lsls, bcc over, adds, subs, bne
     true, kMmuCaches},
    {"msr_to_user_in_a_privileged_page",
     {0xe2800001, 0xe2811001, 0xe321f010, 0xe2822001, kArmUndefined},  // add, add, msr cpsr_c, #0x10, add
     false,
     kMmuCaches,
     1,
     FaultKind::PrefetchAbort},
};

class BlocksFlow : public ::testing::TestWithParam<FlowCase> {};

TEST_P(BlocksFlow, RunsAsTheDecodingCoreDoes) {
  const FlowCase& c = GetParam();
  for (const uint64_t slice : {3u, 50u}) {
    MappedBoard blocks(c.code, c.thumb, 40, c.control, c.code_ap);
    MappedBoard reference(c.code, c.thumb, 40, c.control, c.code_ap);
    reference.cpu.SetBlocks(false);
    RunInLockstep(blocks.cpu, blocks.clock, reference.cpu, reference.clock, slice, c.name);
    ASSERT_TRUE(blocks.cpu.fault());
    EXPECT_EQ(blocks.cpu.fault()->kind, c.ends) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, BlocksFlow, ::testing::ValuesIn(kFlowCases), test_support::CaseNameOfParam{});

}  // namespace
}  // namespace sim::test
