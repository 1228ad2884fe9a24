// Kernel benchmark image: one controlling task runs each timed operation of bench_ops.h in
// turn and marks its start and end with BenchMark, where the host runner reads the
// simulator's cycle count. No tick runs, so nothing but the operation under test executes
// between two marks. The interrupt operations use a one-shot timer-4 interrupt (the chip
// has no software-triggered one); the trigger waits until the routine has run, so every
// iteration takes the same path.
#include "UART.h"
#include "arch_arm.h"
#include "bench_ops.h"
#include "os.h"
#include "s3c2410.h"

extern "C" {
void Main(void);
void BenchMark(unsigned mark);  // kernel_bench_a.S: where the runner's breakpoint sits
void BenchTimer4Isr(void);
void BenchTimer4Work(void);
OS_EVENT *bench_isr_sem;  // what the timer-4 routine posts
}

namespace {

constexpr INT8U kMainPrio = 30;      // the controlling task; the other tasks are placed around it
constexpr INT8U kChainTopPrio = 21;  // preemption chain: kChainTopPrio .. kChainTopPrio + 3
constexpr INT8U kWaiterPrio = 15;    // the higher-priority waiter of the switching operations
constexpr INT32U kStkWords = 256;
constexpr INT32U kMsgWords = 4;  // 16-byte messages
constexpr INT16U kMsgSlots = 4;

OS_STK main_stk[kStkWords];
OS_STK task_stk[kBenchTickTasks][kStkWords];
INT32U basic_array[1024];
void *queue_store[kMsgSlots];
INT32U msg_slots[kMsgSlots][kMsgWords];
INT32U mem_area[8][kMsgWords];
OS_EVENT *waiter_sem;  // what the higher-priority waiter pends on
INT8U err;

void Marked(BenchOp op, void (*body)(unsigned n)) {
  BenchMark(2 * op);
  body(kBenchIterations[op]);
  BenchMark(2 * op + 1);
}

OS_STK *Top(int i) { return &task_stk[i][kStkWords - 1]; }

// Our own calibration loop: a fixed integer workload on an array in SDRAM.
void Basic(unsigned n) {
  for (unsigned round = 0; round < n; round++) {
    for (unsigned i = 0; i < 1024; i++) {
      basic_array[i] = (basic_array[i] + i) ^ round;
    }
  }
}

// The chain of four tasks above the controller: each, once resumed, resumes the next one up
// (the top one has none) and suspends itself again.
void ChainTask(void *parg) {
  INT8U next = (INT8U)(unsigned)parg;
  for (;;) {
    OSTaskSuspend(OS_PRIO_SELF);
    if (next != 0) {
      OSTaskResume(next);
    }
  }
}

void Preempt(unsigned n) {
  for (unsigned round = 0; round < n / 4; round++) {
    OSTaskResume(kChainTopPrio + 3);
  }
}

// One-shot timer 4 at PCLK/2 (prescaler 1 is 0 since SysInit); its routine counts and posts.
// No other timer runs in this image, so TCON is written outright: load, then start.
volatile unsigned isr_count;

void TriggerTimer4(void) {
  unsigned before = isr_count;
  TCNTB4 = 1;
  TCON = TCON_T4_UPDATE;
  TCON = TCON_T4_START;
  while (isr_count == before) {
  }
}

OS_EVENT *isr_sem;

void IntProc(unsigned n) {
  for (unsigned i = 0; i < n; i++) {
    TriggerTimer4();
    OSSemPend(isr_sem, 0, &err);
  }
}

void WaiterTask(void *parg) {
  (void)parg;
  for (;;) {
    OSSemPend(waiter_sem, 0, &err);
  }
}

void IntPreempt(unsigned n) {
  for (unsigned i = 0; i < n; i++) {
    TriggerTimer4();
  }
}

OS_EVENT *queue;

void Message(unsigned n) {
  static const INT32U msg[kMsgWords] = {1, 2, 3, 4};
  INT32U received[kMsgWords];
  unsigned slot = 0;
  for (unsigned i = 0; i < n; i++) {
    INT32U *out = msg_slots[slot];
    slot = (slot + 1) % kMsgSlots;
    for (unsigned w = 0; w < kMsgWords; w++) out[w] = msg[w];
    OSQPost(queue, out);
    INT32U *in = (INT32U *)OSQPend(queue, 0, &err);
    for (unsigned w = 0; w < kMsgWords; w++) received[w] = in[w];
  }
  basic_array[0] = received[kMsgWords - 1];  // keeps the copy
}

OS_EVENT *sync_sem;

void Sync(unsigned n) {
  for (unsigned i = 0; i < n; i++) {
    OSSemPost(sync_sem);
    OSSemPend(sync_sem, 0, &err);
  }
}

OS_MEM *partition;

void Memory(unsigned n) {
  for (unsigned i = 0; i < n; i++) {
    void *blk = OSMemGet(partition, &err);
    OSMemPut(partition, blk);
  }
}

// Called with interrupts disabled, as from the tick's interrupt routine.
void Tick(unsigned n) {
  OS_CPU_SR cpu_sr;
  OS_ENTER_CRITICAL();
  for (unsigned i = 0; i < n; i++) {
    OSTimeTick();
  }
  OS_EXIT_CRITICAL();
}

void DelayedTask(void *parg) {
  (void)parg;
  for (;;) {
    OSTimeDly(65535);  // no tick runs: for good
  }
}

void MainTask(void *parg) {
  (void)parg;
  pISR_TIMER4 = reinterpret_cast<unsigned>(BenchTimer4Isr);
  INTMSK = INTMSK & ~BIT_TIMER4;

  Marked(kBenchCalibrate, [](unsigned) {});
  Marked(kBenchBasic, Basic);

  for (int i = 0; i < 4; i++) {
    INT8U prio = (INT8U)(kChainTopPrio + i);
    OSTaskCreate(ChainTask, (void *)(unsigned)(i == 0 ? 0 : prio - 1), Top(i), prio);
  }
  Marked(kBenchPreempt, Preempt);
  for (int i = 0; i < 4; i++) OSTaskDel((INT8U)(kChainTopPrio + i));

  isr_sem = OSSemCreate(0);
  bench_isr_sem = isr_sem;
  Marked(kBenchIntProc, IntProc);

  waiter_sem = OSSemCreate(0);
  bench_isr_sem = waiter_sem;
  OSTaskCreate(WaiterTask, nullptr, Top(0), kWaiterPrio);
  Marked(kBenchIntPreempt, IntPreempt);
  OSTaskDel(kWaiterPrio);

  queue = OSQCreate(queue_store, kMsgSlots);
  Marked(kBenchMessage, Message);
  sync_sem = OSSemCreate(0);
  Marked(kBenchSync, Sync);
  partition = OSMemCreate(mem_area, 8, sizeof mem_area[0], &err);
  Marked(kBenchMemory, Memory);

  // Post and switch: the mark before the post here, the one after the pend in the waiter.
  OSTaskCreate(
      [](void *) {
        for (;;) {
          OSSemPend(waiter_sem, 0, &err);
          BenchMark(2 * kBenchPostSwitch + 1);
        }
      },
      nullptr, Top(0), kWaiterPrio);
  for (unsigned i = 0; i < 100; i++) {
    BenchMark(2 * kBenchPostSwitch);
    OSSemPost(waiter_sem);
  }
  OSTaskDel(kWaiterPrio);

  // The tick walks every task but the idle one. Lowest application priority for the
  // controller, so that every task created above it runs at once and delays itself.
  OSTaskChangePrio(OS_PRIO_SELF, OS_IDLE_PRIO - 1);
  Marked(kBenchTick1, Tick);
  for (unsigned i = 0; i < kBenchTickTasks - 1; i++) {
    OSTaskCreate(DelayedTask, nullptr, Top((int)i), (INT8U)(i + 1));
  }
  Marked(kBenchTickFull, Tick);

  Uart_SendString("kernel-bench done\n");
  BenchMark(kBenchDone);
  for (;;) {
  }
}

}  // namespace

void BenchTimer4Work(void) {
  isr_count++;
  OSSemPost(bench_isr_sem);
}

void Main(void) {
  SysInit();
  OSInit();
  OSTaskCreate(MainTask, nullptr, &main_stk[kStkWords - 1], kMainPrio);
  OSStart();
}
