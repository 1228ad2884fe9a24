// Task creation.
#include "kernel_test.h"

namespace {
// Checks what creating a task does to the control blocks, the caller's stack and the scheduling.
// Tests that look only at kernel data create tasks straight from the test body, before
// multitasking starts, with Nop as an entry that never gets to run. Tests about interrupts or
// switching make their calls inside a host task, which host::Start then runs. Stacks begin filled
// with kFill, so a word that still holds it shows that creation wrote nothing there.
void Nop(void *) {}
}  // namespace

TEST_F(KernelTest, CreateFillsBlockAndFrameAndLinksNewestFirst) {
  static TestStack a, b;
  int arg = 0;
  OSTCBTbl[1].OSTCBFlagsRdy = 0x1234;  // left by an earlier task: only flag services write it
  ASSERT_EQ(OSTaskCreate(Nop, &arg, a.top(), 7), OS_NO_ERR);
  ASSERT_EQ(OSTaskCreate(Nop, nullptr, b.top(), 9), OS_NO_ERR);
  // The idle task exists already and counts too: 1 + 2 = 3. Its block ends the list, which reads
  // 9, 7, 63.
  EXPECT_EQ(OSTaskCtr, 3);
  EXPECT_EQ(OSTCBList, Tcb(9));
  EXPECT_EQ(Tcb(9)->OSTCBNext, Tcb(7));
  EXPECT_EQ(Tcb(7)->OSTCBPrev, Tcb(9));
  EXPECT_EQ(Tcb(7)->OSTCBNext, Tcb(OS_IDLE_PRIO));
  EXPECT_EQ(Tcb(9)->OSTCBPrev, nullptr);

  OS_TCB *t = Tcb(7);
  // Block 0 went to the idle task, so the first creation takes block 1; the flag value planted
  // above relies on that.
  EXPECT_EQ(t, &OSTCBTbl[1]);
  EXPECT_EQ(t->OSTCBStkBottom, nullptr);
  EXPECT_EQ(t->OSTCBStkSize, 0u);
  EXPECT_EQ(t->OSTCBOpt, 0);
  EXPECT_EQ(t->OSTCBId, 0);
  EXPECT_EQ(t->OSTCBExtPtr, nullptr);
  EXPECT_STREQ(t->OSTCBTaskName, "?");
  // Priority 7 split for the ready list: row 7 >> 3 = 0, bit 7 & 7 = 7, so the masks are 1 << 7 =
  // 0x80 and 1 << 0 = 0x01.
  EXPECT_EQ(t->OSTCBY, 0);
  EXPECT_EQ(t->OSTCBX, 7);
  EXPECT_EQ(t->OSTCBBitX, 0x80);
  EXPECT_EQ(t->OSTCBBitY, 0x01);
  EXPECT_EQ(t->OSTCBFlagsRdy, 0x1234);

  // The frame: 17 words just below the untouched top word.
  const OS_STK N = TestStack::kWords;
  EXPECT_EQ(t->OSTCBStkPtr, &a.w[N - 18]);
  EXPECT_EQ(a.w[N - 1], TestStack::kFill);
  EXPECT_EQ(a.w[N - 18], (OS_STK)SUPMODE);  // SPSR
  EXPECT_EQ(a.w[N - 17], (OS_STK)SUPMODE);  // CPSR
  // R1 lies at N - 14 and R12 at N - 3, each preset to its own number. R0 at N - 15 holds the
  // task's argument, so the loop leaves it out.
  for (OS_STK r = 1; r <= 12; r++) EXPECT_EQ(a.w[N - 15 + r], r);
  EXPECT_EQ(a.w[N - 16], a.w[N - 2]);  // LR and PC: the entry
  EXPECT_EQ(a.w[N - 19], TestStack::kFill);
}

TEST_F(KernelTest, CreateRefusalsWriteNothing) {
  static TestStack s;
  struct Case {
    INT8U prio;
    INT8U want;
  };
  // The idle task holds 63; a priority above 63 has no slot in OSTCBPrioTbl.
  OSTCBPrioTbl[20] = OS_TCB_RESERVED;
  for (Case c : {Case{OS_LOWEST_PRIO, OS_PRIO_EXIST}, Case{20, OS_PRIO_EXIST},
                 Case{64, OS_PRIO_INVALID}, Case{OS_PRIO_SELF, OS_PRIO_INVALID}}) {
    EXPECT_EQ(OSTaskCreate(Nop, nullptr, s.top(), c.prio), c.want) << int(c.prio);
    // With both stack options set, a call that got past the priority check would zero the stack.
    // Intact fill therefore shows that the refusal comes before clearing and before the frame is
    // built.
    EXPECT_EQ(OSTaskCreateExt(Nop, nullptr, s.top(), c.prio, 1, s.w, TestStack::kWords, nullptr,
                              OS_TASK_OPT_STK_CHK | OS_TASK_OPT_STK_CLR),
              c.want)
        << int(c.prio);
    for (OS_STK w : s.w) ASSERT_EQ(w, TestStack::kFill);
  }
  EXPECT_EQ(OSTaskCtr, 1);
  EXPECT_EQ(OSTCBPrioTbl[20], OS_TCB_RESERVED);
  OSTCBPrioTbl[20] = nullptr;
}

// The interrupt test comes first, whatever the priority: free, taken or out of range.
TEST_F(KernelTest, CreateFromInterruptIsRefused) {
  host::CreateTask(10, [&] {
    static TestStack s;
    host::Interrupt([&] {
      // From a task these would give OS_NO_ERR, OS_PRIO_EXIST and twice OS_PRIO_INVALID.
      for (INT8U prio : {5, 10, 64, OS_PRIO_SELF}) {
        EXPECT_EQ(OSTaskCreate(Nop, nullptr, s.top(), prio), OS_ERR_TASK_CREATE_ISR) << int(prio);
        EXPECT_EQ(OSTaskCreateExt(Nop, nullptr, s.top(), prio, 0, s.w, TestStack::kWords, nullptr,
                                  OS_TASK_OPT_STK_CHK | OS_TASK_OPT_STK_CLR),
                  OS_ERR_TASK_CREATE_ISR)
            << int(prio);
      }
    });
    EXPECT_EQ(Tcb(5), nullptr);
    for (OS_STK w : s.w) EXPECT_EQ(w, TestStack::kFill);
  });
  host::Start();
}

TEST_F(KernelTest, NoMoreTcbLeavesSlotFreeButFrameWritten) {
  static TestStack stacks[61];
  // These 60 tasks and the idle task use up all 61 blocks. The last stack is kept for the creation
  // that must fail.
  for (INT8U p = 0; p < 60; p++) {
    ASSERT_EQ(OSTaskCreate(Nop, nullptr, stacks[p].top(), p), OS_NO_ERR);
  }
  EXPECT_EQ(OSTCBFreeList, nullptr);
  TestStack &s = stacks[60];
  // The stack is cleared and the frame built before a block is asked for, so this failure leaves a
  // changed stack behind.
  EXPECT_EQ(OSTaskCreateExt(Nop, nullptr, s.top(), 60, 0, s.w, TestStack::kWords, nullptr,
                            OS_TASK_OPT_STK_CHK | OS_TASK_OPT_STK_CLR),
            OS_NO_MORE_TCB);
  EXPECT_EQ(Tcb(60), nullptr);
  EXPECT_EQ(OSTaskCtr, 61);
  EXPECT_EQ(s.w[0], 0u);  // cleared first
  EXPECT_EQ(s.w[TestStack::kWords - 18], (OS_STK)SUPMODE);
  EXPECT_EQ(s.w[TestStack::kWords - 3], 12u);
  EXPECT_EQ(s.w[TestStack::kWords - 1], 0u);
  // Priority 62 stays free for applications; OS_STAT_PRIO is only a name.
  EXPECT_EQ(OSTaskCreate(Nop, nullptr, s.top(), OS_STAT_PRIO), OS_NO_MORE_TCB);
}

TEST_F(KernelTest, StackClearingNeedsBothOptions) {
  struct Case {
    INT16U opt;
    bool cleared;
  };
  for (Case c : {Case{OS_TASK_OPT_STK_CLR, false}, Case{OS_TASK_OPT_STK_CHK, false},
                 Case{OS_TASK_OPT_STK_CHK | OS_TASK_OPT_STK_CLR, true}}) {
    // Priority 8 is created in each case, so without a fresh kernel the second would get
    // OS_PRIO_EXIST. The static stack needs its fill back for the same reason.
    host::Boot();
    static TestStack s;
    s = TestStack();
    ASSERT_EQ(OSTaskCreateExt(Nop, nullptr, s.top(), 8, 42, s.w, TestStack::kWords, &s, c.opt),
              OS_NO_ERR);
    // Stops below the frame, whose 17 words are written whatever the options.
    for (INT32U i = 0; i < TestStack::kWords - 18; i++) {
      ASSERT_EQ(s.w[i], c.cleared ? 0u : TestStack::kFill) << "opt " << c.opt << " word " << i;
    }
    EXPECT_EQ(s.w[TestStack::kWords - 1], c.cleared ? 0u : TestStack::kFill);
    EXPECT_EQ(Tcb(8)->OSTCBOpt, c.opt);
    EXPECT_EQ(Tcb(8)->OSTCBId, 42);
    EXPECT_EQ(Tcb(8)->OSTCBExtPtr, &s);
    EXPECT_EQ(Tcb(8)->OSTCBStkBottom, s.w);
    EXPECT_EQ(Tcb(8)->OSTCBStkSize, TestStack::kWords);
  }
}

TEST_F(KernelTest, CreatingHigherPriorityTaskRunsItFirstLowerReturnsAtOnce) {
  host::CreateTask(10, [&] {
    static TestStack hi, lo;
    // A task entry is a plain function pointer, so its lambda cannot capture; it reaches the log
    // through this static pointer.
    static std::vector<std::string> *log;
    log = &log_;
    // Priority 5 beats the running 10, so the switch happens inside this call. An entry that
    // returned would start again and keep task 10 from going on, hence Park.
    OSTaskCreate(
        [](void *) {
          log->push_back("hi runs");
          Park();
        },
        nullptr, hi.top(), 5);
    log_.push_back("create hi returned");
    OSTaskCreate(
        [](void *) {
          log->push_back("lo runs");
          Park();
        },
        nullptr, lo.top(), 20);
    log_.push_back("create lo returned");
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
  // "lo runs" is absent: task 20 is ready, but the run stops when the body of task 10 ends.
  EXPECT_EQ(log_,
            (std::vector<std::string>{"hi runs", "create hi returned", "create lo returned"}));
}

TEST_F(KernelTest, TaskEntryThatReturnsStartsAgain) {
  static int runs;
  runs = 0;
  static TestStack s;
  OSTaskCreate(
      [](void *) {
        // The first two returns go through LR, which creation set to the entry address; the third
        // run ends the test.
        if (++runs == 3) host::Stop();
      },
      nullptr, s.top(), 5);
  EXPECT_EQ(host::Start(), host::End::kStopped);
  EXPECT_EQ(runs, 3);
}
