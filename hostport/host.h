// Test harness for the kernel on the host port.
//
// Tasks are real, single-threaded fibers (ucontext) switched by the kernel's own decisions,
// so a test can block, post, tick and interrupt exactly as on the board. Every TEST starts
// from a fresh kernel:
//
//   host::Boot();                                   // simulated reset (IRQ off) + OSInit()
//   host::CreateTask(5, [&] { ...; });              // or OSTaskCreate/OSTaskCreateExt
//   EXPECT_EQ(host::Start(), host::End::kStopped);  // OSStart(); back here at the end
//
// Start() returns to the test body when a task calls host::Stop(), when a task made by
// CreateTask returns from its body, or when the idle task runs with nothing left to do
// (after `idle_ticks` simulated timer ticks taken from the idle task, none by default).
// From the test body, Continue() resumes the scenario where it stopped.
//
// Interrupt(body) runs an interrupt service routine from inside whichever task is running:
// IRQ off, OSIntEnter, body, OSIntExit. A switch decided by OSIntExit really happens; the
// interrupted task resumes later right after its Interrupt() call with its IRQ state as
// before. Tick() is Interrupt(OSTimeTick).
//
// Interrupt() aborts with a message where the board would not take the interrupt: inside
// a critical section, or in a running task that has IRQ disabled. Before Start() and from
// inside a routine's body it still runs, so that tests reach those kernel paths.
//
// Critical sections: the port counts the sections each task (and the test body) has open.
// A task switch with any section open but the scheduling point's own, an exit without an
// enter, IRQ enabled inside a section, or a section still open when an interrupt is raised
// or returns, a task stops or its body returns, OSStart or Continue() is called, aborts
// with a message naming where each open section was entered.
//
// Rules: kernel calls that would switch tasks must come from a task (or from before
// Start()); from the test body after Start() the harness aborts with a message. Inside
// task bodies use EXPECT_*, not ASSERT_*: a returning body ends the scenario.
#ifndef HOST_H
#define HOST_H

#include <functional>
#include <string>

#include "os.h"

namespace host {

enum class End {
  kStopped,  // a task called Stop() or a CreateTask body returned
  kIdle,     // only the idle task could run and no idle ticks were left
};

// Simulated reset: IRQ disabled, host contexts dropped, then OSInit().
void Boot();

// OSStart(); returns when the scenario ends (see above).
End Start(unsigned idle_ticks = 0);

// From the test body after Start() returned: resumes the task that was running.
End Continue(unsigned idle_ticks = 0);

// From a task: ends the scenario; returns to the task if the test calls Continue().
void Stop();

// Creates a task at `prio` (also its id) whose body is `body`, with OSTaskCreateExt on a
// harness-owned stack of kTaskStkWords words (OSTCBStkBottom) and the options
// OS_TASK_OPT_STK_CHK | OS_TASK_OPT_STK_CLR. When the body returns the scenario ends.
// Returns OSTaskCreateExt's result.
constexpr INT32U kTaskStkWords = 128;
INT8U CreateTask(INT8U prio, std::function<void()> body);

// Runs `body` as an interrupt service routine in the running task (see above).
void Interrupt(const std::function<void()> &body);
void Tick();

// State of the simulated IRQ-enable flag (the CPSR I bit, inverted).
bool IrqEnabled();

// The critical sections the running context (a task, or the test body) has entered and not
// left, with where each was entered; empty when there are none.
std::string OpenSections();

}  // namespace host

#endif
