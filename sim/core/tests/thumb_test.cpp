// Thumb state: each instruction format with its results, flags and core cycles, the
// encodings ARMv4T leaves undefined, BX between the states, and exceptions taken from
// Thumb code and returned to it.
#include <optional>
#include <vector>

#include "case_name.h"
#include "cpu_fixture.h"

namespace sim::test {
namespace {

// Code in iRAM with FCLK = HCLK: every access costs one cycle, so a step's cycles are the
// core cycles. The data and the stack are in iRAM too.
constexpr uint32_t kThumbCode = 0x80;
constexpr uint32_t kBuf = 0x100;    // R5
constexpr uint32_t kStack = 0x180;  // SP

class ThumbFixture : public CpuFixture {
 protected:
  // Places halfwords at `at` and enters Thumb state there.
  void LoadThumb(std::vector<uint16_t> code, uint32_t at = kThumbCode) {
    if (code.size() % 2) code.push_back(0x46c0);  // nop
    for (size_t i = 0; i < code.size(); i += 2) PutWord(at + 2 * i, code[i] | uint32_t{code[i + 1]} << 16);
    ASSERT_TRUE(cpu.SetCpsr(cpu.state().cpsr | psr::T));
    r(15) = at;
  }
  bool Thumb() const { return cpu.state().cpsr & psr::T; }
};

// One row per encoding. The registers start as below; `check` names a register (0-15) or,
// above 15, a memory word.
struct Check {
  uint32_t where;
  uint32_t value;
};
struct ThumbCase {
  const char* name;
  std::vector<uint16_t> code;  // executed as one step per halfword
  uint32_t flags_in;
  std::vector<Check> checks;
  uint32_t flags_out;
  uint64_t cycles;
  bool thumb_after = true;
};

const ThumbCase kThumbCases[] = {
    // shifts by an immediate
    {"lsls imm", {0x07c8}, 0, {{0, 0x80000000}}, kN, 1},
    {"lsrs 32", {0x0810}, 0, {{0, 0}}, kZ | kC, 1},
    {"asrs 32", {0x1000}, 0, {{0, 0xFFFFFFFF}}, kN | kC, 1},
    {"lsls 0 keeps c and v", {0x0008}, kC | kV, {{0, 1}}, kC | kV, 1},
    // add and subtract, register and 3-bit immediate
    {"adds overflow", {0x1858}, 0, {{0, 0x80000000}}, kN | kV, 1},
    {"subs imm3 zero", {0x1e48}, 0, {{0, 0}}, kZ | kC, 1},
    {"adds imm3 carry", {0x1c50}, 0, {{0, 0}}, kZ | kC, 1},
    {"subs borrow", {0x1a88}, 0, {{0, 2}}, 0, 1},
    // 8-bit immediates
    {"movs imm keeps c and v", {0x2000}, kN | kC | kV, {{0, 0}}, kZ | kC | kV, 1},
    {"cmp imm", {0x2901}, 0, {{1, 1}}, kZ | kC, 1},
    {"adds imm8", {0x31ff}, 0, {{1, 0x100}}, 0, 1},
    {"subs imm8 borrow", {0x3902}, 0, {{1, 0xFFFFFFFF}}, kN, 1},
    // register operations
    {"ands keeps c and v", {0x4008}, kC | kV, {{0, 0}}, kZ | kC | kV, 1},
    {"eors", {0x4048}, 0, {{0, 0x80000001}}, kN, 1},
    {"lsls register", {0x40b3}, 0, {{3, 0xFFFFFF00}}, kN | kC, 2},
    {"lsrs register", {0x40f0}, kC, {{0, 0x00800000}}, 0, 2},
    {"asrs register", {0x4130}, 0, {{0, 0xFF800000}}, kN, 2},
    {"rors register", {0x41c9}, 0, {{1, 0x80000000}}, kN | kC, 2},
    {"adcs carry in", {0x4151}, kC, {{1, 1}}, kC, 1},
    {"sbcs borrow in", {0x4191}, 0, {{1, 1}}, 0, 1},
    {"tst", {0x4208}, 0, {{0, 0x80000000}}, kZ, 1},
    {"negs", {0x4248}, 0, {{0, 0xFFFFFFFF}}, kN, 1},
    {"negs most negative", {0x4240}, 0, {{0, 0x80000000}}, kN | kV, 1},
    {"cmp register", {0x4291}, kZ, {{1, 1}}, 0, 1},
    {"cmn register", {0x42d1}, 0, {{1, 1}}, kZ | kC, 1},
    {"orrs", {0x4308}, 0, {{0, 0x80000001}}, kN, 1},
    {"muls keeps c and v", {0x437e}, kC | kV, {{6, 0x91A0}}, kC | kV, 2},
    {"muls minus one", {0x434a}, 0, {{2, 0xFFFFFFFF}}, kN, 2},
    {"muls four bytes", {0x434b}, 0, {{3, 0x7FFFFFFF}}, 0, 5},
    {"bics", {0x438a}, 0, {{2, 0xFFFFFFFE}}, kN, 1},
    {"mvns", {0x43c8}, 0, {{0, 0xFFFFFFFE}}, kN, 1},
    // high registers
    {"add high keeps flags", {0x4488}, kZ, {{8, 0x89}}, kZ, 1},
    {"mov from high", {0x4640}, 0, {{0, 0x88}}, 0, 1},
    {"cmp high", {0x4588}, 0, {{8, 0x88}}, kC, 1},
    {"mov from pc", {0x4678}, 0, {{0, kThumbCode + 4}}, 0, 1},
    {"add pc", {0x4479}, 0, {{1, kThumbCode + 5}}, 0, 1},
    {"mov to pc", {0x46af}, 0, {{15, kBuf}}, 0, 3},
    {"bx to arm", {0x4728}, 0, {{15, kBuf}}, 0, 3, false},
    {"bx to thumb", {0x4720}, 0, {{15, 0x1234}}, 0, 3},
    // loads and stores
    {"ldr pc relative", {0x481f}, 0, {{0, 0x80F01234}}, 0, 1},
    {"str register offset", {0x51a9}, 0, {{kBuf + 8, 1}}, 0, 1},
    {"ldr register offset", {0x59a8}, 0, {{0, 0x8081F0FF}}, 0, 1},
    {"ldrb register offset", {0x5da8}, 0, {{0, 0xFF}}, 0, 1},
    {"strb register offset", {0x55a9}, 0, {{kBuf + 8, 0x8081F001}}, 0, 1},
    {"ldrh register offset", {0x5ba8}, 0, {{0, 0xF0FF}}, 0, 1},
    {"ldrsb", {0x57a8}, 0, {{0, 0xFFFFFFFF}}, 0, 1},
    {"ldrsh", {0x5fa8}, 0, {{0, 0xFFFFF0FF}}, 0, 1},
    {"strh register offset", {0x53aa}, 0, {{kBuf + 8, 0x8081FFFF}}, 0, 1},
    {"ldr immediate", {0x6868}, 0, {{0, 0x44332211}}, 0, 1},
    {"str immediate", {0x606a}, 0, {{kBuf + 4, 0xFFFFFFFF}}, 0, 1},
    {"ldrb immediate", {0x78e8}, 0, {{0, 0x80}}, 0, 1},
    {"strb immediate", {0x70ea}, 0, {{kBuf, 0xFFF01234}}, 0, 1},
    {"ldrh immediate", {0x8868}, 0, {{0, 0x80F0}}, 0, 1},
    {"strh immediate", {0x806a}, 0, {{kBuf, 0xFFFF1234}}, 0, 1},
    {"ldr sp relative", {0x9801}, 0, {{0, 0xCAFE0184}}, 0, 1},
    {"str sp relative", {0x9202}, 0, {{kStack + 8, 0xFFFFFFFF}}, 0, 1},
    // address arithmetic
    {"add rd pc", {0xa002}, 0, {{0, kThumbCode + 12}}, 0, 1},
    {"add rd pc word aligned", {0x46c0, 0xa002}, 0, {{0, kThumbCode + 12}}, 0, 2},
    {"add rd sp", {0xa804}, 0, {{0, kStack + 16}}, 0, 1},
    {"add sp", {0xb004}, 0, {{13, kStack + 16}}, 0, 1},
    {"sub sp", {0xb084}, 0, {{13, kStack - 16}}, 0, 1},
    // multiple transfers
    {"push with lr", {0xb503}, 0, {{kStack - 12, 0x80000000}, {kStack - 4, 0x5555}, {13, kStack - 12}}, 0, 3},
    {"pop", {0xbc03}, 0, {{0, 0x201}, {1, 0xCAFE0184}, {13, kStack + 8}}, 0, 2},
    {"pop pc stays thumb", {0xbd00}, 0, {{15, 0x200}, {13, kStack + 4}}, 0, 4},
    {"stmia", {0xc503}, 0, {{kBuf, 0x80000000}, {kBuf + 4, 1}, {5, kBuf + 8}}, 0, 2},
    {"ldmia", {0xcd03}, 0, {{0, 0x80F01234}, {1, 0x44332211}, {5, kBuf + 8}}, 0, 2},
    {"ldmia base loaded wins", {0xcd20}, 0, {{5, 0x80F01234}}, 0, 2},
    // branches
    {"beq taken", {0xd002}, kZ, {{15, kThumbCode + 8}}, kZ, 3},
    {"beq not taken", {0xd002}, 0, {{15, kThumbCode + 2}}, 0, 1},
    {"bgt backwards", {0xdcfe}, 0, {{15, kThumbCode}}, 0, 3},
    {"b", {0xe002}, 0, {{15, kThumbCode + 8}}, 0, 3},
    {"b backwards", {0xe7fe}, 0, {{15, kThumbCode}}, 0, 3},
    {"bl pair", {0xf000, 0xf802}, 0, {{15, kThumbCode + 8}, {14, kThumbCode + 5}}, 0, 4},
    {"bl pair backwards", {0xf7ff, 0xfffe}, 0, {{15, kThumbCode}, {14, kThumbCode + 5}}, 0, 4},
};

void PrintTo(const ThumbCase& c, std::ostream* os) { *os << c.name; }

class ThumbInstructionTest : public ThumbFixture, public ::testing::WithParamInterface<ThumbCase> {};

TEST_P(ThumbInstructionTest, ResultsFlagsAndCycles) {
  const ThumbCase& c = GetParam();
  LoadThumb(c.code);
  PutWord(kBuf, 0x80F01234);
  PutWord(kBuf + 4, 0x44332211);
  PutWord(kBuf + 8, 0x8081F0FF);
  PutWord(kStack, 0x201);
  PutWord(kStack + 4, 0xCAFE0184);
  // R4 is odd: BX R4 stays in Thumb state.
  const uint32_t init[15] = {0x80000000, 1, 0xFFFFFFFF, 0x7FFFFFFF, 0x1235, kBuf,   8,     0x1234,
                             0x88,       0, 0,          0,          0,      kStack, 0x5555};
  for (int i = 0; i < 15; ++i) r(i) = init[i];
  SetFlags(c.flags_in);
  const uint64_t before = clock.now;
  Steps(static_cast<int>(c.code.size()));
  EXPECT_EQ(clock.now - before, c.cycles);
  EXPECT_EQ(Flags(), c.flags_out);
  EXPECT_EQ(Thumb(), c.thumb_after);
  for (const Check& k : c.checks) {
    if (k.where < 16)
      EXPECT_EQ(r(static_cast<int>(k.where)), k.value) << "r" << k.where;
    else
      EXPECT_EQ(Word(k.where), k.value) << std::hex << "[0x" << k.where << "]";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ThumbInstructionTest, ::testing::ValuesIn(kThumbCases),
                         test_support::CaseNameOfParam{});

// ARMv4T leaves these undefined: they stop the core (by default) or enter the undefined
// instruction exception with LR at the next instruction, whose MOVS PC, LR returns to Thumb.
TEST_F(ThumbFixture, UndefinedEncodingsStopOrTakeTheException) {
  const uint16_t undefined[] = {
      0xde00,  // B<cond> with condition 1110
      0xe800,  // BLX suffix (ARMv5)
      0x4780,  // BLX r0 (ARMv5)
      0xbe00,  // BKPT (ARMv5)
      0xb100,  // a later architecture's space
      0xb200,
  };
  for (uint16_t insn : undefined) {
    cpu.Reset();
    LoadThumb({insn, 0x2107});  // then movs r1, #7
    EXPECT_EQ(cpu.Step(), StopReason::Fault) << std::hex << insn;
    ASSERT_TRUE(cpu.fault());
    EXPECT_EQ(cpu.fault()->kind, FaultKind::UndefinedInstruction);
    EXPECT_EQ(cpu.fault()->instruction, insn);
    EXPECT_EQ(cpu.fault()->pc, kThumbCode);
    EXPECT_EQ(r(15), kThumbCode);
    EXPECT_TRUE(Thumb());

    cpu.Reset();
    hooks.stop_on_fault = false;
    PutWord(0x04, 0xe1b0f00e);  // movs pc, lr
    LoadThumb({insn, 0x2107});
    Steps(1);
    EXPECT_EQ(r(15), 0x04u);
    EXPECT_EQ(CurrentMode(), Mode::Undefined);
    EXPECT_FALSE(Thumb());
    EXPECT_EQ(r(14), kThumbCode + 2);
    EXPECT_EQ(cpu.state().spsr[static_cast<int>(Bank::Undefined)] & psr::T, psr::T);
    Steps(2);  // the return, then the next Thumb instruction
    EXPECT_TRUE(Thumb());
    EXPECT_EQ(r(1), 7u);
    EXPECT_EQ(r(15), kThumbCode + 4);
    hooks.stop_on_fault = true;
  }
}

// ARM to Thumb and back through BX, under Run; R15 reads as the instruction + 4 in Thumb.
TEST_F(CpuFixture, BxInterworksBothWays) {
  Load({0xe28f0001,    // add r0, pc, #1
        0xe12fff10,    // bx r0
        0x46782105,    // movs r1, #5; mov r0, pc
        0x46c04778,    // bx pc; nop
        0xe3a02007,    // mov r2, #7
        0xeafffffe});  // b .
  debug.AddBreakpoint(kCode + 20);
  clock.deadline = 1000;
  EXPECT_EQ(cpu.Run(), StopReason::Breakpoint);
  EXPECT_EQ(r(15), kCode + 20);
  EXPECT_EQ(r(1), 5u);
  EXPECT_EQ(r(0), kCode + 14);
  EXPECT_EQ(r(2), 7u);
  EXPECT_FALSE(cpu.state().cpsr & psr::T);
  EXPECT_EQ(cpu.instructions(), 6u);
}

// The links of exceptions taken from Thumb state and the returns the handlers make.
TEST_F(ThumbFixture, SwiFromThumbLinksTheNextInstructionAndReturns) {
  PutWord(0x08, 0xe1b0f00e);    // movs pc, lr
  LoadThumb({0xdf12, 0x2107});  // swi 0x12; movs r1, #7
  SetMode(Mode::User);
  Steps(1);
  EXPECT_EQ(CurrentMode(), Mode::Supervisor);
  EXPECT_EQ(r(14), kThumbCode + 2);
  EXPECT_EQ(r(15), 0x08u);
  EXPECT_FALSE(Thumb());
  EXPECT_EQ(cpu.state().spsr[static_cast<int>(Bank::Supervisor)], 0xF0u);  // User, Thumb, I and F
  Steps(2);
  EXPECT_EQ(CurrentMode(), Mode::User);
  EXPECT_TRUE(Thumb());
  EXPECT_EQ(r(1), 7u);
}

// An IRQ between the halves of a BL: LR is the next instruction + 4, SUBS PC, LR, #4 resumes
// at the second half, and the handler's LR is its own.
TEST_F(ThumbFixture, IrqBetweenTheHalvesOfBlResumesTheSecond) {
  PutWord(0x18, 0xe25ef004);                            // subs pc, lr, #4
  LoadThumb({0xf000, 0xf802, 0x2101, 0x2102, 0x2103});  // bl +4 over two movs
  cpu.state().cpsr &= ~psr::I;
  Steps(1);
  cpu.SetIrqLine(true);
  Steps(1);  // IRQ entry, then subs pc, lr, #4
  EXPECT_EQ(CurrentMode(), Mode::Supervisor);
  EXPECT_TRUE(Thumb());
  EXPECT_EQ(r(15), kThumbCode + 2);
  cpu.SetIrqLine(false);
  Steps(2);
  EXPECT_EQ(r(14), kThumbCode + 5);
  EXPECT_EQ(r(1), 3u);
}

// Under Run, an IRQ taken in the Thumb loop continues in the ARM one, and the return in the
// Thumb one.
TEST_F(ThumbFixture, IrqFromThumbUnderRunReturnsToThumb) {
  PutWord(0x18, 0xeafffffe);    // b . (interrupts stay masked)
  LoadThumb({0x3101, 0xe7fd});  // adds r1, #1; b back to the adds
  cpu.state().cpsr &= ~psr::I;
  r(1) = 0;
  clock.deadline = 20;
  EXPECT_EQ(cpu.Run(), StopReason::Deadline);
  EXPECT_GT(r(1), 0u);
  cpu.SetIrqLine(true);
  clock.deadline = clock.now + 20;
  EXPECT_EQ(cpu.Run(), StopReason::Deadline);
  EXPECT_EQ(CurrentMode(), Mode::Irq);
  EXPECT_FALSE(Thumb());
  EXPECT_EQ(r(15), 0x18u);
  const uint32_t resume = r(14) - 4;
  EXPECT_TRUE(resume == kThumbCode || resume == kThumbCode + 2) << std::hex << resume;
  EXPECT_EQ(cpu.state().spsr[static_cast<int>(Bank::Irq)] & psr::T, psr::T);
  const uint32_t count = r(1);
  cpu.SetIrqLine(false);
  PutWord(0x18, 0xe25ef004);  // subs pc, lr, #4
  clock.deadline = clock.now + 20;
  EXPECT_EQ(cpu.Run(), StopReason::Deadline);
  EXPECT_TRUE(Thumb());
  EXPECT_EQ(CurrentMode(), Mode::Supervisor);
  EXPECT_GT(r(1), count);
}

// Aborts from Thumb: the data abort's link is the ARM one (+8), so SUBS PC, LR, #8 retries
// the load. A fetch outside RAM does not abort: the bus reads 0 there (LSLS R0, R0, #0).
TEST_F(ThumbFixture, AbortsFromThumbLinkAsFromArm) {
  hooks.stop_on_fault = false;
  Load({0xee010f10});  // mcr p15, 0, r0, c1, c0, 0: alignment checks on
  r(0) = 2;
  Steps(1);
  LoadThumb({0x46c0, 0x6808});  // nop; ldr r0, [r1]
  r(1) = kData + 2;
  Steps(2);
  EXPECT_EQ(r(15), 0x10u);
  EXPECT_EQ(r(14), kThumbCode + 2 + 8);
  EXPECT_EQ(cpu.cp15().far, kData + 2);
  EXPECT_EQ(cpu.cp15().fsr, 0x1u);
  EXPECT_EQ(cpu.state().spsr[static_cast<int>(Bank::Abort)] & psr::T, psr::T);

  cpu.Reset();
  LoadThumb({0x4700});  // bx r0 to a Thumb address outside RAM
  r(0) = 0x60000001;
  Steps(2);
  EXPECT_EQ(r(15), 0x60000002u);
  EXPECT_TRUE(Thumb());
  EXPECT_EQ(CurrentMode(), Mode::Supervisor);
}

// LDM with the PC and ^ returns to the state the SPSR names; MSR never changes the state.
TEST_F(CpuFixture, StateFollowsSpsrOnReturnButNotMsr) {
  SetMode(Mode::Irq);
  cpu.state().spsr[static_cast<int>(Bank::Irq)] = 0x30;  // User, Thumb
  PutWord(kData, kCode + 0x42);
  Load({0xe321f0f3,    // msr cpsr_c, #0xf3 (T set in the value)
        0xe8fd8000});  // ldmfd sp!, {pc}^
  r(13) = kData;
  PutWord(kCode + 0x40, 0x2109u << 16);  // movs r1, #9 at 0x42
  Steps(1);
  EXPECT_FALSE(cpu.state().cpsr & psr::T);
  EXPECT_EQ(CurrentMode(), Mode::Supervisor);
  SetMode(Mode::Irq);
  Steps(2);
  EXPECT_EQ(CurrentMode(), Mode::User);
  EXPECT_TRUE(cpu.state().cpsr & psr::T);
  EXPECT_EQ(r(1), 9u);
  EXPECT_EQ(r(15), kCode + 0x44);
}

// Breakpoints at halfword addresses stop Run in Thumb code; a fault names the halfword.
TEST_F(ThumbFixture, BreakpointsAndFaultsAtHalfwordAddresses) {
  LoadThumb({0x2101, 0x2102, 0x2103, 0xde00});
  debug.AddBreakpoint(kThumbCode + 2);
  clock.deadline = 1000;
  EXPECT_EQ(cpu.Run(), StopReason::Breakpoint);
  EXPECT_EQ(r(15), kThumbCode + 2);
  EXPECT_EQ(r(1), 1u);
  EXPECT_EQ(cpu.Run(), StopReason::Fault);
  EXPECT_EQ(r(1), 3u);
  EXPECT_EQ(cpu.fault()->pc, kThumbCode + 6);
  EXPECT_EQ(cpu.fault()->instruction, 0xde00u);
  EXPECT_EQ(cpu.fault()->what, "undefined instruction 0xde00 (Thumb) at pc 0x00000086 in svc mode");
}

TEST_F(CpuFixture, SetCpsrEntersThumbState) {
  PutWord(kCode, 0x2105);  // movs r1, #5
  ASSERT_TRUE(cpu.SetCpsr(0x13 | psr::T));
  r(15) = kCode;
  Steps(1);
  EXPECT_EQ(r(1), 5u);
  EXPECT_EQ(r(15), kCode + 2);
}

}  // namespace
}  // namespace sim::test
