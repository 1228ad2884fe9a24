// Port header for the ARM920T (ARMv4T, ARM state): the kernel's basic types and the
// critical section. Everything that touches the CPSR lives in os_cpu_a.S; the interrupt
// routine macros, for routines in other files too, in os_cpu_isr.inc.
#ifndef OS_CPU_H
#define OS_CPU_H

typedef unsigned char BOOLEAN;
typedef unsigned char INT8U;
typedef signed char INT8S;
typedef unsigned short INT16U;
typedef signed short INT16S;
typedef unsigned int INT32U;
typedef signed int INT32S;
typedef float FP32;
typedef double FP64;

typedef unsigned int OS_STK;     // one stack word
typedef unsigned int OS_CPU_SR;  // saved interrupt state: 0x80 if IRQ was already off, else 0

#define OS_STK_GROWTH 1  // stacks grow toward lower addresses

// The state lives in the caller's local `cpu_sr`. Only the outermost section (entered with
// IRQ enabled) enables interrupts again, so sections nest and code that runs with IRQ off
// (start-up, interrupt service routines) never turns it on by calling a service.
//
// In ARM code INTS_OFF's instructions (os_cpu_a.S) are written in place: every kernel
// service enters and leaves at least one section, and the call and return cost more than
// the four instructions they wrap. The exit needs no copy of INTS_ON: a section entered with
// IRQ enabled is a task's, and tasks run in supervisor mode in ARM state (the kernel is ARM
// code) with FIQ enabled, so the control byte INTS_ON would write is SUPMODE itself, one
// conditional MSR without reading the CPSR first. Thumb code, which has no MRS or MSR, calls
// the two routines.
#define SUPMODE 0x13  // status word of a new task: SVC mode, IRQ and FIQ enabled
#define OS_STR(x) OS_STR_(x)
#define OS_STR_(x) #x

#define OS_CRITICAL_METHOD 3

// OSIntCtxSw never returns here: the interrupted task resumes from its frame. Said to the
// compiler, OSIntExit keeps nothing across the call and needs no stack frame.
#define OS_INT_CTX_SW_ATTR __attribute__((noreturn))
#if defined(__thumb__)
#define OS_ENTER_CRITICAL() (cpu_sr = (OS_CPU_SR)INTS_OFF())
#define OS_EXIT_CRITICAL() \
  do {                     \
    if (cpu_sr == 0) {     \
      INTS_ON();           \
    }                      \
  } while (0)
#else
#define OS_ENTER_CRITICAL() (cpu_sr = OS_IntsOff())
// IRQ and FIQ on again when cpu_sr is 0 (see above: the section is a task's). A statement,
// not an inline function, so that a debugger stopped at the exit shows the caller's frame.
#define OS_INTS_ON_IF_0 "cmp %0, #0\n\tmsreq cpsr_c, #" OS_STR(SUPMODE)
#define OS_EXIT_CRITICAL() __asm__ volatile(OS_INTS_ON_IF_0 : : "r"(cpu_sr) : "cc", "memory")

// IRQ and FIQ off; 0x80 if IRQ was off already, else 0. The memory clobbers keep the
// compiler from moving kernel state accesses out of the section.
static inline __attribute__((always_inline)) OS_CPU_SR OS_IntsOff(void) {
  OS_CPU_SR sr, off;
  __asm__ volatile(
      "mrs %0, cpsr\n\t"
      "orr %1, %0, #0xC0\n\t"
      "msr cpsr_c, %1\n\t"
      "and %0, %0, #0x80"
      : "=&r"(sr), "=r"(off)
      :
      : "memory");
  return sr;
}

#endif

// First statement of a task's entry function: a debugger's backtrace of the task ends with
// it, in OS_TaskEntry (os_cpu_a.S). A task starts with LR holding its own entry address (an
// entry that returns starts over), which a backtrace would otherwise show as a made-up
// caller. Only call-frame information, no instruction: the entry function's return address
// becomes OS_TaskEntry + 4 (OS_TASK_ENTRY_CFI, task_entry.h), where the unwinding stops.
// Marking the entry function itself outermost would stop there too, but would leave its
// locals without a frame base in gdb. The compiler places the rule after
// the prologue; the image's link step (tools/task_entry_cfi.py) finds it by its doubling and
// makes it hold from the entry instruction on.
#ifdef __GCC_HAVE_DWARF2_CFI_ASM
#include "task_entry.h"
#define OS_TASK_OUTERMOST() __asm__ volatile(OS_TASK_ENTRY_CFI OS_TASK_ENTRY_CFI)
#else
#define OS_TASK_OUTERMOST()
#endif

#ifdef __cplusplus
extern "C" {
#endif

int INTS_OFF(void);
void INTS_ON(void);

// The switch routines' entry, OS_TASK_SW and OSIntCtxSw under their own symbols: the kernel
// has just chosen the incoming task and priority and holds them in registers, so it hands
// them over with the addresses of OSTCBCur and OSPrioCur (its own globals, one base register
// away) instead of the routine loading each from a literal. The values are the ones in
// OSTCBHighRdy and OSPrioHighRdy, which the caller has just stored.
struct os_tcb;
void OS_TaskSwitch(struct os_tcb *next, struct os_tcb **cur, INT32U prio,
                   INT8U *prio_cur) __asm__("OS_TASK_SW");
OS_INT_CTX_SW_ATTR void OS_IntSwitch(struct os_tcb *next, struct os_tcb **cur, INT32U prio,
                                     INT8U *prio_cur) __asm__("OSIntCtxSw");
#define OS_TASK_SW() OS_TaskSwitch(OSTCBHighRdy, &OSTCBCur, OSPrioHighRdy, &OSPrioCur)
#if defined(__thumb__)
#define OSIntCtxSw() OS_IntSwitch(OSTCBHighRdy, &OSTCBCur, OSPrioHighRdy, &OSPrioCur)
#else
// In ARM code OSIntCtxSw is reached by a branch, not a call: the compiler saves LR and a
// second register for any call, even one that never returns, and nothing here needs them
// (OSIntCtxSw finds the interrupt frame from SP_svc, whatever is on the IRQ stack).
static inline __attribute__((always_inline, noreturn)) void OS_IntSwitchTo(struct os_tcb *next,
                                                                           struct os_tcb **cur,
                                                                           INT32U prio,
                                                                           INT8U *prio_cur) {
  register struct os_tcb *r0 __asm__("r0") = next;
  register struct os_tcb **r1 __asm__("r1") = cur;
  register INT32U r2 __asm__("r2") = prio;
  register INT8U *r3 __asm__("r3") = prio_cur;
  __asm__ volatile("b OSIntCtxSw" : : "r"(r0), "r"(r1), "r"(r2), "r"(r3) : "memory");
  __builtin_unreachable();
}
#define OSIntCtxSw() OS_IntSwitchTo(OSTCBHighRdy, &OSTCBCur, OSPrioHighRdy, &OSPrioCur)
#endif

// Interrupt service routines, reached through the handler table (not callable as functions).
// Routines of your own are written with the macros of os_cpu_isr.inc.
void OSTickISR(void);
void EInt0Isr(void);

#ifdef __cplusplus
}
#endif

#endif
