// Processor modes and banked registers, each exception's entry and return, the interrupt
// lines, and the faults: stopping the core, or answered as the chip does.
#include "case_name.h"
#include "cpu_fixture.h"

namespace sim::test {
namespace {

constexpr uint32_t kSvcIF = 0xD3;

TEST_F(CpuFixture, ResetEntersSupervisorWithInterruptsOffAtZero) {
  r(15) = 0x1234;
  cpu.state().cpsr = 0x10;
  cpu.Reset();
  EXPECT_EQ(r(15), 0u);
  EXPECT_EQ(cpu.state().cpsr, kSvcIF);
}

TEST_F(CpuFixture, FiqBanksR8ToR14OtherModesOnlyR13AndR14) {
  for (int i = 8; i <= 14; ++i) r(i) = 0x500 + i;  // Supervisor
  Load({0xe321f0d1,                                // msr cpsr_c, #0xd1  (FIQ)
        0xe321f0d2,                                // msr cpsr_c, #0xd2  (IRQ)
        0xe321f0d3});                              // msr cpsr_c, #0xd3  (Supervisor)
  Steps(1);
  ASSERT_EQ(CurrentMode(), Mode::Fiq);
  for (int i = 8; i <= 14; ++i) r(i) = 0xF00 + i;
  Steps(1);
  ASSERT_EQ(CurrentMode(), Mode::Irq);
  for (int i = 8; i <= 12; ++i) EXPECT_EQ(r(i), 0x500u + i) << "r" << i << " is shared outside FIQ";
  r(13) = 0x113, r(14) = 0x114;
  Steps(1);
  for (int i = 8; i <= 14; ++i) EXPECT_EQ(r(i), 0x500u + i) << "r" << i;
  const ArmState& st = cpu.state();
  for (int i = 8; i <= 14; ++i) EXPECT_EQ(st.Get(Bank::Fiq, i), 0xF00u + i);
  EXPECT_EQ(st.Get(Bank::Irq, 13), 0x113u);
  EXPECT_EQ(st.Get(Bank::Irq, 8), 0x508u);
}

TEST_F(CpuFixture, UserModeCanChangeFlagsButNotModeOrMask) {
  SetMode(Mode::User);
  cpu.state().cpsr &= ~(psr::I | psr::F);
  Load({0xe321f0d3,    // msr cpsr_c, #0xd3
        0xe328f20f});  // msr cpsr_f, #0xf0000000
  Steps(2);
  EXPECT_EQ(cpu.state().cpsr, 0xF0000010u);
}

TEST_F(CpuFixture, MrsAndMsrOnSpsrWithFieldMasks) {
  SetMode(Mode::Abort);
  Load({0xe16ff001,    // msr spsr_fsxc, r1
        0xe14f0000,    // mrs r0, spsr
        0xe129f002,    // msr cpsr_fc, r2
        0xe10f3000});  // mrs r3, cpsr
  r(1) = 0x600000D0;
  r(2) = 0x800000D3;
  Steps(4);
  EXPECT_EQ(r(0), 0x600000D0u);
  EXPECT_EQ(CurrentMode(), Mode::Supervisor);
  EXPECT_EQ(r(3), 0x800000D3u);
}

// Each field mask writes only its byte; ARMv4T has nothing in x and s. Runs in IRQ mode,
// CPSR 0x000000D2 and SPSR 0x000000D3 before each row; r1 = 0xA5A5A5D1 (its c byte names FIQ).
TEST_F(CpuFixture, MsrFieldMasksOnCpsrAndSpsr) {
  struct Row {
    const char* name;
    uint32_t insn;
    uint32_t want_cpsr, want_spsr;
  };
  const Row rows[] = {
      {"cpsr_f", 0xe128f001, 0xA00000D2, 0xD3},
      {"cpsr_c", 0xe121f001, 0x000000D1, 0xD3},
      {"cpsr_xs", 0xe126f001, 0x000000D2, 0xD3},
      {"spsr_f", 0xe168f001, 0x000000D2, 0xA00000D3},
      {"spsr_c", 0xe161f001, 0x000000D2, 0x000000D1},
      {"spsr_fsxc", 0xe16ff001, 0x000000D2, 0xA00000D1},
      {"spsr_f immediate", 0xe368f20f, 0x000000D2, 0xF00000D3},
  };
  for (const Row& row : rows) {
    cpu.Reset();
    SetMode(Mode::Irq);
    cpu.state().spsr[static_cast<int>(Bank::Irq)] = 0xD3;
    Load({row.insn});
    r(1) = 0xA5A5A5D1;
    Steps(1);
    EXPECT_EQ(cpu.state().cpsr, row.want_cpsr) << row.name;
    EXPECT_EQ(cpu.state().spsr[static_cast<int>(Bank::Irq)], row.want_spsr) << row.name;
  }
}

// An exception taken in FIQ mode hands R8-R12 back to the shared bank; STM^ there stores
// the User registers, not FIQ's.
TEST_F(CpuFixture, FiqBanksFollowExceptionEntryAndUserBankStores) {
  for (int i = 8; i <= 14; ++i) r(i) = 0x500 + i;  // Supervisor's view: shared R8-R12
  SetMode(Mode::User);
  r(13) = 0x613, r(14) = 0x614;
  SetMode(Mode::Fiq);
  for (int i = 8; i <= 14; ++i) r(i) = 0xF00 + i;
  PutWord(0x08, 0xe1a00000);  // SWI vector: nop
  Load({0xe8c17f00,           // stmia r1, {r8-r14}^
        0xef000000});         // swi 0
  r(1) = kData;
  Steps(1);
  for (int i = 8; i <= 12; ++i) EXPECT_EQ(Word(kData + 4 * (i - 8)), 0x500u + i) << "r" << i;
  EXPECT_EQ(Word(kData + 20), 0x613u);
  EXPECT_EQ(Word(kData + 24), 0x614u);
  Steps(1);
  EXPECT_EQ(CurrentMode(), Mode::Supervisor);
  for (int i = 8; i <= 12; ++i) EXPECT_EQ(r(i), 0x500u + i) << "r" << i;
  EXPECT_EQ(r(14), kCode + 8);
  EXPECT_EQ(*cpu.state().CurrentSpsr() & psr::ModeMask, static_cast<uint32_t>(Mode::Fiq));
  EXPECT_EQ(cpu.state().Get(Bank::Fiq, 8), 0xF08u);
}

// Entry and return of the exceptions an instruction raises, from User mode with flags set.
// `control` is written to CP15 c1 first (in Supervisor mode): A makes the access misaligned.
struct EntryCase {
  const char* name;
  uint32_t insn;
  uint32_t r1;
  uint32_t control;
  Mode mode;
  uint32_t vector;
  uint32_t want_lr;
  uint32_t return_insn;  // placed at the vector
  uint32_t want_return_pc;
};

constexpr uint32_t kMovsPcLr = 0xe1b0f00e;
constexpr uint32_t kSubsPcLr8 = 0xe25ef008;
constexpr uint32_t kAlign = 0x2;
const EntryCase kEntryCases[] = {
    {"swi", 0xef000012, 0, 0, Mode::Supervisor, 0x08, kCodeBase + 8, kMovsPcLr, kCodeBase + 8},
    {"undefined", 0xe7f000f0, 0, 0, Mode::Undefined, 0x04, kCodeBase + 8, kMovsPcLr, kCodeBase + 8},
    {"coprocessor absent", 0xee010e10, 0, 0, Mode::Undefined, 0x04, kCodeBase + 8, kMovsPcLr, kCodeBase + 8},
    {"clz is undefined", 0xe16f0f11, 0, 0, Mode::Undefined, 0x04, kCodeBase + 8, kMovsPcLr, kCodeBase + 8},
    {"bkpt is undefined", 0xe1200070, 0, 0, Mode::Undefined, 0x04, kCodeBase + 8, kMovsPcLr, kCodeBase + 8},
    {"blx immediate is undefined", 0xfa00003e, 0, 0, Mode::Undefined, 0x04, kCodeBase + 8, kMovsPcLr, kCodeBase + 8},
    {"ldrd is undefined", 0xe1c100d0, kDataBase, 0, Mode::Undefined, 0x04, kCodeBase + 8, kMovsPcLr, kCodeBase + 8},
    // A data abort returns to the aborted instruction, which runs again (and aborts again).
    {"data abort", 0xe5910002, kDataBase, kAlign, Mode::Abort, 0x10, kCodeBase + 12, kSubsPcLr8, kCodeBase + 4},
};

class EntryTest : public CpuFixture, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(EntryTest, EntersModeAndReturns) {
  const EntryCase& c = GetParam();
  hooks.stop_on_fault = false;
  PutWord(c.vector, c.return_insn);
  Load({0xee010f10, c.insn});  // mcr p15, 0, r0, c1, c0, 0
  r(0) = c.control, r(1) = c.r1;
  Steps(1);
  const uint32_t user_cpsr = 0x10 | (kN | kC) << 28 | psr::F;
  ASSERT_TRUE(cpu.SetCpsr(user_cpsr));
  Steps(1);
  EXPECT_EQ(CurrentMode(), c.mode);
  EXPECT_EQ(r(15), c.vector);
  EXPECT_EQ(r(14), c.want_lr);
  EXPECT_EQ(*cpu.state().CurrentSpsr(), user_cpsr);
  EXPECT_TRUE(cpu.state().cpsr & psr::I);
  EXPECT_TRUE(cpu.state().cpsr & psr::F);  // kept as it was (set)
  EXPECT_FALSE(cpu.fault());
  Steps(1);
  EXPECT_EQ(cpu.state().cpsr, user_cpsr);
  EXPECT_EQ(r(15), c.want_return_pc);
}

INSTANTIATE_TEST_SUITE_P(Table, EntryTest, ::testing::ValuesIn(kEntryCases), test_support::CaseNameOfParam{});

TEST_F(CpuFixture, EntryDoesNotSetFForOrdinaryExceptions) {
  PutWord(0x08, 0xe1b0f00e);
  Load({0xef000000});
  ASSERT_TRUE(cpu.SetCpsr(0x10));
  Steps(1);
  EXPECT_EQ(cpu.state().cpsr & (psr::I | psr::F), psr::I);
}

// The chip's bus does not abort outside every window: a fetch there reads 0 (ANDEQ R0, R0,
// R0, which runs on), a load gives 0, a store is lost, and the hooks hear of
// each with the registers at the instruction.
TEST_F(CpuFixture, AccessesOutsideTheMapCompleteAndAreNoted) {
  hooks.stop_on_fault = false;
  std::vector<std::pair<FaultKind, uint32_t>> notes;  // kind, R15 in the note's registers
  OnFaultNote([&](const FaultNote& n) {
    EXPECT_FALSE(n.entered);
    notes.emplace_back(n.kind, n.Detail().state.r[15]);
  });
  Load({0xe5910000,    // ldr r0, [r1]
        0xe5812000,    // str r2, [r1]
        0xe8b1000c});  // ldmia r1!, {r2, r3}
  r(0) = 0xAA, r(1) = 0x60000000, r(2) = 0x22;
  Steps(3);
  EXPECT_EQ(r(0), 0u);
  EXPECT_EQ(r(2), 0u);
  EXPECT_EQ(r(3), 0u);
  EXPECT_EQ(r(1), 0x60000008u);
  EXPECT_EQ(CurrentMode(), Mode::Supervisor);
  r(15) = 0x60000000;
  Steps(1);
  EXPECT_EQ(r(15), 0x60000004u);
  const std::vector<std::pair<FaultKind, uint32_t>> want = {{FaultKind::DataAbort, kCode},
                                                            {FaultKind::DataAbort, kCode + 4},
                                                            {FaultKind::DataAbort, kCode + 8},
                                                            {FaultKind::DataAbort, kCode + 8},
                                                            {FaultKind::PrefetchAbort, 0x60000000}};
  EXPECT_EQ(notes, want);
}

class InterruptFixture : public CpuFixture {
 protected:
  InterruptFixture() {
    PutWord(0x18, 0xe25ef004);                                          // IRQ: subs pc, lr, #4
    PutWord(0x1C, 0xe25ef004);                                          // FIQ: subs pc, lr, #4
    Load({0xe3a00001, 0xe3a00002, 0xe3a00003});                         // mov r0, #1 / #2 / #3
    EXPECT_TRUE(cpu.SetCpsr(static_cast<uint32_t>(Mode::Supervisor)));  // I and F clear
  }
};

TEST_F(InterruptFixture, IrqEntryAndReturnResumeTheInterruptedInstruction) {
  Steps(1);
  cpu.SetIrqLine(true);
  Steps(1);  // takes the IRQ, then runs the vector's instruction... which returns at once
  // The return restored Supervisor mode with I clear and the line still high: so check
  // the entry state through the saved registers.
  EXPECT_EQ(cpu.state().Get(Bank::Irq, 14), kCode + 8);
  EXPECT_EQ(cpu.state().spsr[static_cast<int>(Bank::Irq)], static_cast<uint32_t>(Mode::Supervisor));
  EXPECT_EQ(r(15), kCode + 4);
  cpu.SetIrqLine(false);
  Steps(1);
  EXPECT_EQ(r(0), 2u);
}

TEST_F(InterruptFixture, IrqEntryState) {
  cpu.SetIrqLine(true);
  PutWord(0x18, 0xe1a00000);  // nop, so the handler stays
  Steps(1);
  EXPECT_EQ(CurrentMode(), Mode::Irq);
  EXPECT_EQ(cpu.state().cpsr & (psr::I | psr::F), psr::I);
  EXPECT_EQ(r(14), kCode + 4);
  EXPECT_EQ(r(15), 0x1Cu);
}

TEST_F(InterruptFixture, FiqWinsOverIrqAndMasksBoth) {
  cpu.SetIrqLine(true);
  cpu.SetFiqLine(true);
  PutWord(0x1C, 0xe1a00000);
  Steps(1);
  EXPECT_EQ(CurrentMode(), Mode::Fiq);
  EXPECT_EQ(cpu.state().cpsr & (psr::I | psr::F), psr::I | psr::F);
  Steps(1);  // both masked now: no nested entry
  EXPECT_EQ(r(15), 0x24u);
}

TEST_F(InterruptFixture, MaskedIrqWaitsUntilEnabled) {
  ASSERT_TRUE(cpu.SetCpsr(static_cast<uint32_t>(Mode::Supervisor) | psr::I));
  cpu.SetIrqLine(true);
  Steps(1);
  EXPECT_EQ(r(0), 1u);
  Load({0xe321f053}, kCode + 4);  // msr cpsr_c, #0x53: enable IRQ (F stays set)
  r(15) = kCode + 4;
  PutWord(0x18, 0xe1a00000);
  Steps(2);
  EXPECT_EQ(CurrentMode(), Mode::Irq);
  EXPECT_EQ(r(14), kCode + 8 + 4);
}

TEST_F(CpuFixture, HighVectorsMoveTheTable) {
  Load({0xee010f10, 0xef000000});  // mcr p15, 0, r0, c1, c0, 0; swi 0
  r(0) = 0x2000;
  Steps(2);
  EXPECT_EQ(r(15), 0xFFFF0008u);
  EXPECT_EQ(cpu.cp15().control, 0x2078u);
}

TEST_F(CpuFixture, Cp15IdentifiesAnArm920t) {
  Load({0xee100f10, 0xee101f30, 0xee112f10});  // mrc c0 op2 0, c0 op2 1, c1
  Steps(3);
  EXPECT_EQ(r(0), 0x41129200u);
  EXPECT_EQ(r(1), Cp15::kCacheType);
  EXPECT_EQ(r(2), Cp15::kControlReset);
}

// Control reads back as the ARM920T TRM's table gives: bits 6-3 one, 11-10 and 29-15 zero,
// the rest as written (the MMU left off); the clocking mode follows iA:nF, nF alone
// synchronous, iA alone reserved.
TEST_F(CpuFixture, ControlReadsBackItsDefinedBitsAndNamesTheBusMode) {
  struct Case {
    uint32_t written, read;
    BusMode mode;
  };
  const Case cases[] = {{0x00000000, 0x00000078, BusMode::FastBus},
                        {0xFFFFFFFE, 0xC00073FE, BusMode::Asynchronous},
                        {0x40003134, 0x4000317C, BusMode::Synchronous},
                        {0x80000000, 0x80000078, BusMode::FastBus}};
  for (const Case& c : cases) {
    Load({0xee010f10, 0xee111f10});  // mcr p15, 0, r0, c1, c0, 0; mrc p15, 0, r1, c1, c0, 0
    r(0) = c.written;
    Steps(2);
    EXPECT_EQ(r(1), c.read) << std::hex << c.written;
    EXPECT_EQ(BusModeOf(r(1)), c.mode) << std::hex << c.written;
  }
}

// Faults. Stopping, the core leaves the instruction unexecuted and the record says what
// and where. Otherwise the chip's answer: the undefined exception, the access completed,
// or a stop all the same where the chip has none.
enum class Answer { Undefined, Completes, Stops };

struct FaultCase {
  const char* name;
  uint32_t insn;
  FaultKind kind;
  uint32_t r1;
  Answer answer;
};

const FaultCase kFaultCases[] = {
    {"blx register", 0xe12fff31, FaultKind::UnsupportedInstruction, 0x30000100, Answer::Undefined},
    {"blx immediate", 0xfa00003e, FaultKind::UnsupportedInstruction, 0, Answer::Undefined},
    {"clz", 0xe16f0f11, FaultKind::UnsupportedInstruction, 0, Answer::Undefined},
    {"bkpt", 0xe1200070, FaultKind::UnsupportedInstruction, 0, Answer::Undefined},
    {"ldrd", 0xe1c100d0, FaultKind::UnsupportedInstruction, 0x30100000, Answer::Undefined},
    {"strd", 0xe1c100f0, FaultKind::UnsupportedInstruction, 0x30100000, Answer::Undefined},
    {"qadd", 0xe1000051, FaultKind::UnsupportedInstruction, 0, Answer::Undefined},
    {"smlabb", 0xe1003281, FaultKind::UnsupportedInstruction, 0, Answer::Undefined},
    {"pld", 0xf5d1f000, FaultKind::UnsupportedInstruction, 0x30100000, Answer::Undefined},
    {"msr invalid mode", 0xe121f001, FaultKind::InvalidMode, 0xC0, Answer::Stops},
    {"undefined", 0xe7f000f0, FaultKind::UndefinedInstruction, 0, Answer::Undefined},
    {"absent coprocessor", 0xee010e10, FaultKind::UndefinedInstruction, 0, Answer::Undefined},
    {"cp15 cdp", 0xee000f00, FaultKind::UndefinedInstruction, 0, Answer::Undefined},
    {"load outside the map", 0xe5910000, FaultKind::DataAbort, 0x60000000, Answer::Completes},
    {"store to a hole", 0xe5810000, FaultKind::DataAbort, 0x20000000, Answer::Completes},
    {"empty register list", 0xe8910000, FaultKind::UnsupportedInstruction, 0x30100000, Answer::Stops},
};

class FaultTest : public CpuFixture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, StopsBeforeTheInstruction) {
  const FaultCase& c = GetParam();
  Load({c.insn});
  r(0) = 0xAA, r(1) = c.r1;
  const uint32_t cpsr = cpu.state().cpsr;
  EXPECT_EQ(cpu.Step(), StopReason::Fault);
  ASSERT_TRUE(cpu.fault());
  EXPECT_EQ(cpu.fault()->kind, c.kind) << cpu.fault()->what;
  EXPECT_EQ(cpu.fault()->pc, kCode);
  EXPECT_EQ(cpu.fault()->instruction, c.insn);
  EXPECT_NE(cpu.fault()->what.find("at pc 0x30000000 in svc mode"), std::string::npos) << cpu.fault()->what;
  EXPECT_EQ(r(15), kCode);
  EXPECT_EQ(r(0), 0xAAu);
  EXPECT_EQ(cpu.state().cpsr, cpsr);
}

TEST_P(FaultTest, AnsweredAsTheChipDoes) {
  const FaultCase& c = GetParam();
  hooks.stop_on_fault = false;
  std::vector<FaultKind> noted;
  OnFaultNote([&](const FaultNote& n) {
    noted.push_back(n.kind);
    const FaultDetail d = n.Detail();
    EXPECT_EQ(d.fault.pc, kCode);
    EXPECT_EQ(d.state.r[15], kCode);
    EXPECT_EQ(d.state.mode(), Mode::Supervisor);  // before the entry
    EXPECT_EQ(n.entered, c.answer == Answer::Undefined ? std::optional(Exception::Undefined) : std::nullopt);
  });
  Load({c.insn});
  r(0) = 0xAA, r(1) = c.r1;
  const StopReason reason = cpu.Step();
  switch (c.answer) {
    case Answer::Undefined:
      EXPECT_EQ(reason, StopReason::Stepped);
      EXPECT_EQ(CurrentMode(), Mode::Undefined);
      EXPECT_EQ(r(15), 0x04u);
      EXPECT_EQ(r(14), kCode + 4);
      break;
    case Answer::Completes:
      EXPECT_EQ(reason, StopReason::Stepped);
      EXPECT_EQ(CurrentMode(), Mode::Supervisor);
      EXPECT_EQ(r(15), kCode + 4);
      break;
    case Answer::Stops:
      EXPECT_EQ(reason, StopReason::Fault);
      EXPECT_EQ(r(15), kCode);
      break;
  }
  EXPECT_EQ(noted, c.answer == Answer::Stops ? std::vector<FaultKind>{} : std::vector<FaultKind>{c.kind});
}

INSTANTIATE_TEST_SUITE_P(Table, FaultTest, ::testing::ValuesIn(kFaultCases), test_support::CaseNameOfParam{});

TEST_F(CpuFixture, DataAbortRecordNamesTheAddress) {
  Load({0xe5c10000});  // strb r0, [r1]
  r(1) = 0x60000003;
  ASSERT_EQ(cpu.Step(), StopReason::Fault);
  EXPECT_EQ(cpu.fault()->address, 0x60000003u);
  EXPECT_EQ(cpu.fault()->what,
            "data abort: write of a byte at 0x60000003 outside every memory and peripheral window at pc 0x30000000 in "
            "svc mode");
}

// With CP15 control bit A set, misaligned word and halfword accesses and LDM/STM bases
// abort, with the address in FAR and status 0b0001; bytes never do.
TEST_F(CpuFixture, AlignmentChecksAbortMisalignedAccesses) {
  hooks.stop_on_fault = false;
  struct Row {
    uint32_t insn, r1;
    bool aborts;
    uint32_t far;
  };
  const Row rows[] = {
      {0xe5910002, kData + 0, true, kData + 2},  // ldr r0, [r1, #2]
      {0xe1d100b1, kData + 0, true, kData + 1},  // ldrh r0, [r1, #1]
      {0xe8810004, kData + 2, true, kData + 2},  // stmia r1, {r2}
      {0xe5d10001, kData + 0, false, 0},         // ldrb r0, [r1, #1]
      {0xe5910004, kData + 0, false, 0},         // ldr r0, [r1, #4]
  };
  for (const Row& row : rows) {
    cpu.Reset();
    Load({0xee010f10, row.insn});  // mcr p15, 0, r0, c1, c0, 0 with A
    r(0) = 2, r(1) = row.r1;
    Steps(2);
    EXPECT_EQ(r(15), row.aborts ? 0x10u : kCode + 8) << std::hex << row.insn;
    if (row.aborts) {
      EXPECT_EQ(cpu.cp15().fsr, 0x1u);
      EXPECT_EQ(cpu.cp15().far, row.far);
    }
  }
}

// An exception return whose SPSR names no mode stops before anything changes.
TEST_F(CpuFixture, ExceptionReturnWithABadSpsrFaults) {
  for (uint32_t insn : {0xe1b0f00eu, 0xe8d18004u}) {  // movs pc, lr; ldmia r1, {r2, pc}^
    cpu.Reset();
    SetMode(Mode::Irq);
    cpu.state().spsr[static_cast<int>(Bank::Irq)] = 0x00000005;
    Load({insn});
    r(1) = kData, r(2) = 0x22, r(14) = kCode + 0x40;
    EXPECT_EQ(cpu.Step(), StopReason::Fault);
    EXPECT_EQ(cpu.fault()->kind, FaultKind::InvalidMode);
    EXPECT_EQ(CurrentMode(), Mode::Irq);
    EXPECT_EQ(r(2), 0x22u);
    EXPECT_EQ(r(15), kCode);
  }
}

TEST_F(CpuFixture, ExceptionReturnFormsInSystemModeKeepCpsr) {
  SetMode(Mode::System);
  SetFlags(kZ);
  Load({0xe1b0f00e});  // movs pc, lr: System mode has no SPSR
  r(14) = kCode + 0x40;
  Steps(1);
  EXPECT_EQ(CurrentMode(), Mode::System);
  EXPECT_EQ(Flags(), kZ);
  EXPECT_EQ(r(15), kCode + 0x40);
}

TEST_F(CpuFixture, SetCpsrRefusesUndefinedModes) {
  const uint32_t before = cpu.state().cpsr;
  EXPECT_FALSE(cpu.SetCpsr(0x15));
  EXPECT_EQ(cpu.state().cpsr, before);
}

TEST_F(CpuFixture, PrivilegedCp15AccessFromUserModeIsUndefined) {
  Load({0xee100f10});
  SetMode(Mode::User);
  EXPECT_EQ(cpu.Step(), StopReason::Fault);
  EXPECT_EQ(cpu.fault()->kind, FaultKind::UndefinedInstruction);
}

// Every way an instruction writes the PC records a jump to 0; exception entry and reset do not.
struct JumpCase {
  const char* name;
  uint32_t insn;  // at 0x100, with r0 = `r0` and r1 pointing at a word holding `loaded`
  uint32_t r0;
  uint32_t loaded;
  bool jumps;
  uint32_t lr;  // R14 after it (0x5555 before)
};
constexpr JumpCase kJumpCases[] = {
    {"b", 0xeaffffbe, 0, 0, true, 0x5555},
    {"bl", 0xebffffbe, 0, 0, true, 0x104},
    {"bx", 0xe12fff10, 0, 0, true, 0x5555},
    {"mov pc r0", 0xe1a0f000, 0, 0, true, 0x5555},
    {"mov pc r0 low bits", 0xe1a0f000, 2, 0, true, 0x5555},
    {"mov pc imm", 0xe3a0f000, 0, 0, true, 0x5555},
    {"ldr pc", 0xe591f000, 0, 0, true, 0x5555},
    {"ldr pc scaled", 0xe791f100, 0, 0, true, 0x5555},
    {"ldm pc", 0xe8918000, 0, 0, true, 0x5555},
    {"mov pc elsewhere", 0xe1a0f000, 4, 0, false, 0x5555},
    {"ldr pc elsewhere", 0xe591f000, 0, 0x30000000, false, 0x5555},
    {"swi", 0xef000000, 0, 0, false, 0x104},
};

class JumpTest : public CpuFixture, public ::testing::WithParamInterface<JumpCase> {};

TEST_P(JumpTest, RecordsJumpsToTheResetVector) {
  const JumpCase& c = GetParam();
  Load({c.insn}, 0x100);
  PutWord(kData, c.loaded);
  r(0) = c.r0, r(1) = kData, r(14) = 0x5555;
  int calls = 0;
  OnResetVectorJump([&](const ResetVectorJump& j) {
    ++calls;
    EXPECT_EQ(j.cycle, clock.now);  // called at the jump itself
  });
  const uint64_t before = clock.now;
  Steps(1);
  const ResetVectorJumps& jumps = cpu.reset_vector_jumps();
  EXPECT_EQ(jumps.count, c.jumps ? 1u : 0u);
  EXPECT_EQ(calls, c.jumps ? 1 : 0);
  EXPECT_EQ(r(14), c.lr);
  if (!c.jumps) return;
  EXPECT_EQ(r(15), 0u);
  EXPECT_EQ(jumps.first.from, 0x100u);
  EXPECT_EQ(jumps.first.lr, c.lr);
  EXPECT_GE(jumps.first.cycle, before);
  EXPECT_LE(jumps.first.cycle, clock.now);
}

INSTANTIATE_TEST_SUITE_P(Table, JumpTest, ::testing::ValuesIn(kJumpCases), test_support::CaseNameOfParam{});

TEST_F(InterruptFixture, JumpRecordKeepsFirstAndLastAndIgnoresResetAndInterrupts) {
  PutWord(0x18, 0xe1a0f002);  // IRQ vector: mov pc, r2 (an unfilled handler slot: 0)
  r(2) = 0;
  cpu.SetIrqLine(true);
  Steps(1);  // IRQ entry (not recorded), then the vector's jump to 0
  cpu.SetIrqLine(false);
  const ResetVectorJump first = cpu.reset_vector_jumps().first;
  EXPECT_EQ(cpu.reset_vector_jumps().count, 1u);
  EXPECT_EQ(first.from, 0x18u);
  EXPECT_EQ(first.lr, kCode + 4);  // the IRQ's link
  cpu.Reset();                     // neither a jump nor the end of the record
  EXPECT_EQ(cpu.reset_vector_jumps().count, 1u);
  Load({0xe1a00000, 0xe1a0f002});  // nop; mov pc, r2
  r(2) = 0;
  Steps(2);
  const ResetVectorJumps& jumps = cpu.reset_vector_jumps();
  EXPECT_EQ(jumps.count, 2u);
  EXPECT_EQ(jumps.first.from, first.from);
  EXPECT_EQ(jumps.first.cycle, first.cycle);
  EXPECT_EQ(jumps.last.from, kCode + 4);
  EXPECT_GT(jumps.last.cycle, first.cycle);
}

}  // namespace
}  // namespace sim::test
