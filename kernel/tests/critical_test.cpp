// The host port's watch over critical sections: every way of leaving one open, closing one
// that is not open, or taking an interrupt or a switch inside one stops the test with a
// message that says what happened and where the open section was entered.
#include "kernel_test.h"

namespace {

struct Fault {
  const char *what;
  void (*scenario)();
  const char *message;  // a regular expression for the harness's message
};

void InTask(void (*body)()) {
  host::CreateTask(5, [body] { body(); });
  host::Start();
}

}  // namespace

using CriticalSectionDeathTest = KernelTest;
using SectionReport = KernelTest;

// On the board each of these leaves interrupts off for good or breaks a section's
// atomicity, while every result the kernel returns stays right.
TEST_F(CriticalSectionDeathTest, EveryUnbalancedSectionStopsTheTest) {
  static const Fault kFaults[] = {
      {"a task body returns inside a section",
       [] {
         InTask([] {
           OS_CPU_SR cpu_sr;
           OS_ENTER_CRITICAL();
           (void)cpu_sr;
         });
       },
       "task 5: the task body returned with 1 critical section open, entered in operator\\(\\) "
       "\\(critical_test.cpp:[0-9]+\\)"},
      {"a task blocks inside its own section",
       [] {
         InTask([] {
           OS_CPU_SR cpu_sr;
           OS_ENTER_CRITICAL();
           OSTimeDly(1);
           OS_EXIT_CRITICAL();
         });
       },
       "OS_TASK_SW in task 5 with 2 critical sections open, entered in operator\\(\\) "
       "\\(critical_test.cpp:[0-9]+\\), then OS_Sched \\(os_core.cpp:[0-9]+\\)"},
      {"an interrupt is raised inside a section",
       [] {
         InTask([] {
           OS_CPU_SR cpu_sr;
           OS_ENTER_CRITICAL();
           host::Tick();
           OS_EXIT_CRITICAL();
         });
       },
       "interrupt raised \\(IRQ is disabled there\\) with 1 critical section open"},
      {"an interrupt is raised in a task that disabled IRQ",
       [] {
         InTask([] {
           (void)INTS_OFF();
           host::Tick();
         });
       },
       "interrupt raised in task 5 while its IRQ is disabled"},
      {"an interrupt routine returns inside a section",
       [] {
         InTask([] {
           host::Interrupt([] {
             OS_CPU_SR cpu_sr;
             OS_ENTER_CRITICAL();
             (void)cpu_sr;
           });
         });
       },
       "interrupt routine returned with 1 critical section open"},
      {"a section is left twice",
       [] {
         OS_CPU_SR cpu_sr;
         OS_ENTER_CRITICAL();
         OS_EXIT_CRITICAL();
         OS_EXIT_CRITICAL();
       },
       "OS_EXIT_CRITICAL in operator\\(\\) \\(critical_test.cpp:[0-9]+\\) with no critical "
       "section open"},
      {"IRQ is enabled inside a section",
       [] {
         InTask([] {
           OS_CPU_SR cpu_sr;
           OS_ENTER_CRITICAL();
           INTS_ON();
           OS_EXIT_CRITICAL();
         });
       },
       "IRQ enabled inside a critical section: 1 critical section open"},
      {"the kernel starts inside a section",
       [] {
         OS_CPU_SR cpu_sr;
         OS_ENTER_CRITICAL();
         (void)cpu_sr;
         host::Start();
       },
       "OSStart with 1 critical section open"},
  };
  for (const Fault &fault : kFaults) {
    SCOPED_TRACE(fault.what);
    EXPECT_DEATH(fault.scenario(), fault.message);
  }
}

// What the fixture's end-of-test check reports for a section the test body left open.
TEST_F(SectionReport, OpenSectionsNameWhereEachWasEntered) {
  OS_CPU_SR cpu_sr;
  EXPECT_EQ(host::OpenSections(), "");
  OS_ENTER_CRITICAL();
  const int line = __LINE__ - 1;
  OSTimeGet();  // nested and closed again
  EXPECT_EQ(host::OpenSections(),
            "1 critical section open, entered in TestBody (critical_test.cpp:" +
                std::to_string(line) + ")");
  OS_EXIT_CRITICAL();
  EXPECT_EQ(host::OpenSections(), "");
}
