// The kernel's port for the host, and the test harness of host.h.
//
// Each task runs on a host fiber (ucontext) of its own, apart from its kernel-visible stack
// array: OSTaskStkInit writes the board's 17-word frame into that array, so stack checks
// give the board's figures, while the host context lives in a side table indexed by the
// task's control block. Everything runs on one thread; a switch happens only where the
// kernel asks for one (OS_TASK_SW, OSIntCtxSw, OSStartHighRdy), so runs are deterministic.
// Stack switches are announced to AddressSanitizer.
//
// The board leaves interrupts off for good after a section that is never left, which no
// result would show here; so each context counts its open critical sections, and the
// places where control leaves kernel code (a switch, an interrupt, a stop, a task body's
// return, OSStart) abort with the sections still open and where they were entered.
#include <pthread.h>
#include <ucontext.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "host.h"

#if defined(__SANITIZE_ADDRESS__)
#define HOST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOST_ASAN 1
#endif
#endif
#ifdef HOST_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

constexpr size_t kFiberStackBytes = 256 * 1024;
constexpr int kTcbs = OS_MAX_TASKS + OS_N_SYS_TASKS;
constexpr int kTaskSlots = OS_LOWEST_PRIO + 1;
constexpr int kMaxSections = 8;  // far deeper than any kernel path nests

// Fiber stacks live in static storage: LeakSanitizer scans it, so memory referenced only
// from an abandoned fiber (a scenario ends with tasks still blocked) is not reported.
alignas(64) unsigned char fiber_stacks[kTcbs][kFiberStackBytes];

// A place in the source: where a critical section was entered or left.
struct Site {
  const char *func;
  const char *file;
  int line;
};

// The critical sections a context has entered and not left, outermost first. Kept per
// context as the board keeps the IRQ state in each task's frame: a task switched out
// inside the scheduler's section resumes inside it.
struct Sections {
  int depth = 0;
  std::array<Site, kMaxSections> entered_at{};
};

struct Context {
  ucontext_t uc;
  Sections sections;  // while another context runs
  void *fake_stack = nullptr;
  const void *bottom = nullptr;
  size_t size = 0;
};

struct Fiber {
  Context ctx;
  bool started = false;
};

struct Entry {
  void (*task)(void *);
  void *pdata;
};

struct Slot {  // a CreateTask task: its body and kernel-visible stack
  std::function<void()> body;
  OS_STK stack[host::kTaskStkWords];
};

struct State {
  std::array<Fiber, kTcbs> fibers;
  Context main;
  bool on_main = true;
  bool irq_enabled = false;
  Sections open;  // the running context's
  unsigned idle_ticks = 0;
  host::End end = host::End::kStopped;
  std::map<const OS_STK *, Entry> frames;  // real entry and argument of each initial frame
  std::array<Slot, kTaskSlots> slots;
};

State &S() {
  static State state;
  return state;
}

[[noreturn]] void Fatal(const std::string &what) {
  std::fprintf(stderr, "host port: %s\n", what.c_str());
  std::abort();
}

std::string Where(const Site &site) {
  const char *slash = std::strrchr(site.file, '/');
  return std::string(site.func) + " (" + (slash != nullptr ? slash + 1 : site.file) + ":" +
         std::to_string(site.line) + ")";
}

std::string Describe(const Sections &open) {
  std::string text = std::to_string(open.depth) + " critical section" +
                     (open.depth == 1 ? "" : "s") + " open, entered in ";
  for (int i = 0; i < open.depth; i++) {
    text += (i == 0 ? "" : ", then ") + Where(open.entered_at[i]);
  }
  return text;
}

std::string TaskName() { return "task " + std::to_string(OSTCBCur->OSTCBPrio); }

// Control is leaving kernel code for good, or for another context that must not inherit
// IRQ off: every section has to be closed by now.
void RequireClosed(const char *what) {
  const State &s = S();
  if (s.open.depth != 0) {
    Fatal((s.on_main ? std::string() : TaskName() + ": ") + what + " with " + Describe(s.open));
  }
}

int Index(const OS_TCB *ptcb) { return static_cast<int>(ptcb - &OSTCBTbl[0]); }

void Jump(Context *from, bool from_dies, Context *to) {
  State &s = S();
  s.on_main = (to == &s.main);
  from->sections = s.open;
  s.open = to->sections;
#ifdef HOST_ASAN
  __sanitizer_start_switch_fiber(from_dies ? nullptr : &from->fake_stack, to->bottom, to->size);
#else
  (void)from_dies;
#endif
  swapcontext(&from->uc, &to->uc);
#ifdef HOST_ASAN
  __sanitizer_finish_switch_fiber(from->fake_stack, nullptr, nullptr);
#endif
}

void FiberEntry() {
#ifdef HOST_ASAN
  __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
#endif
  State &s = S();
  s.irq_enabled = true;  // a new task's status word enables IRQ
  auto it = s.frames.find(OSTCBCur->OSTCBStkPtr);
  if (it == s.frames.end()) {
    Fatal("switch to a task whose frame was not built by OSTaskStkInit");
  }
  const Entry entry = it->second;
  for (;;) {  // as on the board, an entry function that returns starts again
    entry.task(entry.pdata);
    RequireClosed("the entry function returned");
  }
}

// The host context of a task, made on its first switch-in.
Context *ContextOf(OS_TCB *ptcb) {
  Fiber &f = S().fibers[Index(ptcb)];
  if (!f.started) {
    unsigned char *stack = fiber_stacks[Index(ptcb)];
#ifdef HOST_ASAN
    __asan_unpoison_memory_region(stack, kFiberStackBytes);  // a previous task's leftovers
#endif
    getcontext(&f.ctx.uc);
    f.ctx.uc.uc_stack.ss_sp = stack;
    f.ctx.uc.uc_stack.ss_size = kFiberStackBytes;
    f.ctx.uc.uc_link = nullptr;
    f.ctx.bottom = stack;
    f.ctx.size = kFiberStackBytes;
    f.ctx.fake_stack = nullptr;
    f.ctx.sections = Sections{};
    makecontext(&f.ctx.uc, FiberEntry, 0);
    f.started = true;
  }
  return &f.ctx;
}

void SetMainStackBounds(Context *main) {
  pthread_attr_t attr;
  void *addr = nullptr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
  }
  main->bottom = addr;
  main->size = size;
}

// The switch both OS_TASK_SW and OSIntCtxSw perform once the kernel named the new task.
// The scheduling point's own section is the only one allowed open: one more means a caller
// switched away in the middle of its own section (or a service left one open before).
void SwitchToHighRdy(const char *routine) {
  State &s = S();
  if (s.on_main) {
    Fatal("the kernel asked for a task switch from the test body; do it from a task");
  }
  if (s.open.depth != 1) {
    Fatal(std::string(routine) + " in " + TaskName() + " with " + Describe(s.open) +
          "; only the scheduling point's own section may be open at a switch");
  }
  OS_TCB *from = OSTCBCur;
  // A task that deleted itself never runs again: its fiber is dropped.
  const bool dies = OSTCBPrioTbl[from->OSTCBPrio] != from;
  OSPrioCur = OSPrioHighRdy;
  OSTCBCur = OSTCBHighRdy;
  Jump(&s.fibers[Index(from)].ctx, dies, ContextOf(OSTCBHighRdy));
}

void StopWith(host::End end, const char *why) {
  State &s = S();
  if (s.on_main) {
    Fatal("host::Stop() called outside a task");
  }
  RequireClosed(why);
  s.end = end;
  Jump(&s.fibers[Index(OSTCBCur)].ctx, false, &s.main);
}

void SlotEntry(void *pdata) {
  // Called in place, not copied: a copy would stay on this fiber's host stack, which a
  // later task reuses. The slot is reused only once this task no longer exists.
  S().slots[reinterpret_cast<uintptr_t>(pdata)].body();
  for (;;) {
    StopWith(host::End::kStopped, "the task body returned");
  }
}

// A slot is taken while an existing task's stack bottom is its stack.
bool SlotInUse(const Slot &slot) {
  for (const OS_TCB *ptcb = OSTCBList; ptcb != nullptr; ptcb = ptcb->OSTCBNext) {
    if (ptcb->OSTCBStkBottom == slot.stack) {
      return true;
    }
  }
  return false;
}

OS_STK Word(const void *p) { return static_cast<OS_STK>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

// ---- Critical section ------------------------------------------------------------------

int INTS_OFF(void) {
  State &s = S();
  const int old = s.irq_enabled ? 0 : 0x80;
  s.irq_enabled = false;
  return old;
}

void INTS_ON(void) {
  State &s = S();
  if (s.open.depth != 0) {
    Fatal("IRQ enabled inside a critical section: " + Describe(s.open));
  }
  s.irq_enabled = true;
}

int OSHostCriticalEnter(const char *func, const char *file, int line) {
  Sections &open = S().open;
  if (open.depth == kMaxSections) {
    Fatal("more than " + std::to_string(kMaxSections) +
          " nested critical sections: " + Describe(open));
  }
  open.entered_at[open.depth++] = Site{func, file, line};
  return INTS_OFF();
}

void OSHostCriticalExit(OS_CPU_SR cpu_sr, const char *func, const char *file, int line) {
  Sections &open = S().open;
  if (open.depth == 0) {
    Fatal("OS_EXIT_CRITICAL in " + Where(Site{func, file, line}) +
          " with no critical section open");
  }
  open.depth--;
  if (cpu_sr == 0) {
    INTS_ON();
  }
}

// ---- Frames and switches ---------------------------------------------------------------

// The board's frame, lowest address first: SPSR, CPSR, LR, R0..R12, PC. Host pointers do
// not fit a 32-bit word, so LR, R0 and PC hold their low halves and the real entry and
// argument are kept beside, by frame address.
OS_STK *OSTaskStkInit(void (*task)(void *pd), void *pdata, OS_STK *ptos, INT16U opt) {
  (void)opt;
  OS_STK *stk = ptos;
  *--stk = Word(reinterpret_cast<const void *>(task));  // PC
  for (OS_STK r = 12; r >= 1; r--) {                    // R12 .. R1
    *--stk = r;
  }
  *--stk = Word(pdata);                                 // R0
  *--stk = Word(reinterpret_cast<const void *>(task));  // LR
  *--stk = SUPMODE;                                     // CPSR
  *--stk = SUPMODE;                                     // SPSR
  S().frames[stk] = Entry{task, pdata};
  return stk;
}

void OSStartHighRdy(void) {
  State &s = S();
  RequireClosed("OSStart");
  OSRunning = TRUE;
  OSTCBCur = OSTCBHighRdy;
  SetMainStackBounds(&s.main);
  Jump(&s.main, false, ContextOf(OSTCBHighRdy));
}

void OS_TASK_SW(void) { SwitchToHighRdy("OS_TASK_SW"); }

// On the board this never returns for the interrupted task; here it returns when the task
// is resumed, and only the no-op rest of OSIntExit runs before host::Interrupt returns.
void OSIntCtxSw(void) { SwitchToHighRdy("OSIntCtxSw"); }

// ---- Hooks -----------------------------------------------------------------------------

void OSInitHookBegin(void) {}
void OSInitHookEnd(void) {}
void OSTCBInitHook(OS_TCB *ptcb) { (void)ptcb; }
void OSTaskCreateHook(OS_TCB *ptcb) { S().fibers[Index(ptcb)].started = false; }
void OSTaskDelHook(OS_TCB *ptcb) { (void)ptcb; }
void OSTimeTickHook(void) {}
void OSTaskSwHook(void) {}
void OSTaskStatHook(void) {}

// Only the idle task can run, and nothing outside the scenario can make another task ready:
// take one of the allowed timer ticks, or end the scenario.
void OSTaskIdleHook(void) {
  State &s = S();
  if (s.idle_ticks > 0) {
    s.idle_ticks--;
    host::Tick();
  } else {
    StopWith(host::End::kIdle, "the idle task ran out of ticks");
  }
}

// ---- Harness ---------------------------------------------------------------------------

namespace host {

void Boot() {
  State &s = S();
  if (!s.on_main) {
    Fatal("host::Boot() called from a task");
  }
  s.irq_enabled = false;  // as after reset
  s.open = Sections{};
  s.idle_ticks = 0;
  s.end = End::kStopped;
  s.frames.clear();
  for (Fiber &f : s.fibers) {
    f.started = false;
  }
  for (Slot &slot : s.slots) {
    slot.body = nullptr;
  }
  OSInit();
}

End Start(unsigned idle_ticks) {
  State &s = S();
  if (!s.on_main || OSRunning == TRUE) {
    Fatal("host::Start() needs a fresh kernel (host::Boot()) and the test body");
  }
  s.idle_ticks = idle_ticks;
  s.end = End::kStopped;
  OSStart();
  return s.end;
}

End Continue(unsigned idle_ticks) {
  State &s = S();
  if (!s.on_main || OSRunning != TRUE) {
    Fatal("host::Continue() needs a scenario that has stopped");
  }
  RequireClosed("host::Continue()");
  s.idle_ticks = idle_ticks;
  s.end = End::kStopped;
  Jump(&s.main, false, &s.fibers[Index(OSTCBCur)].ctx);
  return s.end;
}

void Stop() { StopWith(End::kStopped, "host::Stop()"); }

INT8U CreateTask(INT8U prio, std::function<void()> body) {
  State &s = S();
  uintptr_t i = 0;
  while (i < s.slots.size() && SlotInUse(s.slots[i])) {
    i++;
  }
  if (i == s.slots.size()) {
    Fatal("host::CreateTask: no free task slot");
  }
  Slot &slot = s.slots[i];
  slot.body = std::move(body);
  return OSTaskCreateExt(SlotEntry, reinterpret_cast<void *>(i), &slot.stack[kTaskStkWords - 1],
                         prio, prio, &slot.stack[0], kTaskStkWords, nullptr,
                         OS_TASK_OPT_STK_CHK | OS_TASK_OPT_STK_CLR);
}

// Refused where the board would hold the request pending: in a critical section, or in a
// running task that disabled IRQ. Before OSStart and inside a routine the body still runs,
// so that tests can reach the kernel's start-up and nesting paths.
void Interrupt(const std::function<void()> &body) {
  State &s = S();
  RequireClosed("interrupt raised (IRQ is disabled there)");
  if (OSRunning == TRUE && OSIntNesting == 0 && !s.irq_enabled) {
    Fatal("interrupt raised in " + TaskName() + " while its IRQ is disabled");
  }
  const bool was_enabled = s.irq_enabled;
  s.irq_enabled = false;  // the core masks IRQ on entry
  OSIntEnter();
  body();
  OSIntExit();  // may switch away; the task resumes here later
  RequireClosed("interrupt routine returned");
  s.irq_enabled = was_enabled;  // the return from interrupt restores the task's status word
}

void Tick() { Interrupt(OSTimeTick); }

bool IrqEnabled() { return S().irq_enabled; }

std::string OpenSections() {
  const Sections &open = S().open;
  return open.depth == 0 ? std::string() : Describe(open);
}

}  // namespace host
