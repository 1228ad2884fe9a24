// This kernel's Thread-Metric porting layer: the suite's tm_api.h on the kernel's services.
// Built with the suite's common trigger and porting header (tm_trigger.c, tm_porting_layer.h)
// in front of the include path, like the peer kernels' images, so that every kernel runs the
// same test code; only what lies below tm_api.h differs.
//
// Thread-Metric priorities 1 (highest) to 31 are this kernel's priorities as they are. A
// created thread waits, suspended, for its first resume. The kernel has one task per
// priority, so threads of equal priority (the cooperative test) are refused.
//
// Gets, sends and receives do not wait, as in the peer kernels' ports: an empty semaphore or
// queue, or a full queue, is TM_ERROR at once. The kernel's queues pass pointers: a 16-byte
// message is copied into a slot of a ring beside the queue, the slot's address is posted,
// and the receiver copies the 16 bytes out.
//
// Calls other than the creations take the id of an object created before, unchecked, as the
// kernel takes its own arguments.
#include <stdint.h>

#include "arch_arm.h"
#include "os.h"
#include "s3c2410.h"
#include "tm_api.h"

extern "C" {
void Main(void);
void tm_main(void);      // the test's entry, in its tm_*_test.c
void TmTimer4Isr(void);  // tm_port_a.S: the trigger's interrupt routine
}

namespace {

constexpr INT8U kStartPrio = 0;  // above Thread-Metric's 1 to 31
constexpr int kThreads = 10;
constexpr INT32U kStackWords = 1024;  // the reporting thread formats with vsnprintf
constexpr int kQueues = 1;
constexpr INT16U kQueueDepth = 4;
constexpr int kSemaphores = 1;
constexpr int kPools = 1;
constexpr INT32U kPoolBlocks = 4;
constexpr INT32U kBlockWords = 128 / sizeof(unsigned long);

struct Message {
  unsigned long word[4];
};

// One sender and one receiver per queue, as in the suite: besides the kQueueDepth messages a
// full queue holds, the sender may be filling one slot and the receiver emptying another.
struct Queue {
  OS_EVENT *event;
  void *entries[kQueueDepth];
  Message slots[kQueueDepth + 2];
  unsigned next;  // the sender's next slot
};

// Handles apart from the storage they stand for, so that finding one is a plain index.
INT8U thread_prio[kThreads];
void (*thread_entry[kThreads])(void);
OS_STK thread_stack[kThreads][kStackWords];
OS_STK start_stack[kStackWords];
Queue queues[kQueues];
OS_EVENT *semaphores[kSemaphores];
OS_MEM *pools[kPools];
unsigned long pool_blocks[kPools][kPoolBlocks][kBlockWords];

// The code OSMemGet and OSQAccept give through their err where the result itself says it
// all: a block is never null, and this layer posts no null message, so a null result is the
// failure. A static sink spares the calls a stack slot and the read after.
INT8U unread_err;

int Status(INT8U err) { return err == OS_NO_ERR ? TM_SUCCESS : TM_ERROR; }

void CopyMessage(unsigned long *to, const unsigned long *from) {
  to[0] = from[0];
  to[1] = from[1];
  to[2] = from[2];
  to[3] = from[3];
}

// Every thread starts here: the kernel's tasks take an argument, Thread-Metric's do not.
// A thread whose function returns (a test that found an error) ends.
void ThreadStart(void *parg) {
  OS_TASK_OUTERMOST();
  thread_entry[reinterpret_cast<intptr_t>(parg)]();
  OSTaskDel(OS_PRIO_SELF);
}

// The trigger's interrupt goes through the board's dispatch like any other source.
void StartTask(void *parg) {
  OS_TASK_OUTERMOST();
  reinterpret_cast<void (*)(void)>(parg)();
  pISR_TIMER4 = reinterpret_cast<unsigned>(TmTimer4Isr);
  INTMSK = INTMSK & ~BIT_TIMER4;
  TimerStart();
  OSTaskDel(OS_PRIO_SELF);
}

}  // namespace

// The kernel schedules from the first resume on, so the test's initialisation runs in a
// task of its own above every Thread-Metric priority, which then starts the tick and ends.
void tm_initialize(void (*test_initialization_function)(void)) {
  OSInit();
  OSTaskCreate(StartTask, reinterpret_cast<void *>(test_initialization_function),
               &start_stack[kStackWords - 1], kStartPrio);
  OSStart();
}

int tm_thread_create(int thread_id, int priority, void (*entry_function)(void)) {
  if (thread_id < 0 || thread_id >= kThreads) return TM_ERROR;
  const INT8U prio = static_cast<INT8U>(priority);
  thread_prio[thread_id] = prio;
  thread_entry[thread_id] = entry_function;
  if (OSTaskCreate(ThreadStart, reinterpret_cast<void *>(intptr_t{thread_id}),
                   &thread_stack[thread_id][kStackWords - 1], prio) != OS_NO_ERR) {
    return TM_ERROR;
  }
  return Status(OSTaskSuspend(prio));
}

int tm_thread_resume(int thread_id) { return Status(OSTaskResume(thread_prio[thread_id])); }

int tm_thread_suspend(int thread_id) { return Status(OSTaskSuspend(thread_prio[thread_id])); }

void tm_thread_sleep(int seconds) { OSTimeDly(static_cast<INT16U>(seconds * OS_TICKS_PER_SEC)); }

int tm_queue_create(int queue_id) {
  if (queue_id < 0 || queue_id >= kQueues) return TM_ERROR;
  Queue &q = queues[queue_id];
  q.event = OSQCreate(q.entries, kQueueDepth);
  q.next = 0;
  return q.event != nullptr ? TM_SUCCESS : TM_ERROR;
}

int tm_queue_send(int queue_id, unsigned long *message_ptr) {
  Queue &q = queues[queue_id];
  Message *slot = &q.slots[q.next];
  CopyMessage(slot->word, message_ptr);
  if (OSQPost(q.event, slot) != OS_NO_ERR) return TM_ERROR;  // full: the slot stays free
  if (++q.next == kQueueDepth + 2) q.next = 0;
  return TM_SUCCESS;
}

int tm_queue_receive(int queue_id, unsigned long *message_ptr) {
  const Message *slot =
      static_cast<const Message *>(OSQAccept(queues[queue_id].event, &unread_err));
  if (slot == nullptr) return TM_ERROR;
  CopyMessage(message_ptr, slot->word);
  return TM_SUCCESS;
}

// Created available: the tests get a semaphore before anything puts it.
int tm_semaphore_create(int semaphore_id) {
  if (semaphore_id < 0 || semaphore_id >= kSemaphores) return TM_ERROR;
  semaphores[semaphore_id] = OSSemCreate(1);
  return semaphores[semaphore_id] != nullptr ? TM_SUCCESS : TM_ERROR;
}

int tm_semaphore_get(int semaphore_id) {
  return OSSemAccept(semaphores[semaphore_id]) > 0 ? TM_SUCCESS : TM_ERROR;
}

int tm_semaphore_put(int semaphore_id) { return Status(OSSemPost(semaphores[semaphore_id])); }

int tm_memory_pool_create(int pool_id) {
  if (pool_id < 0 || pool_id >= kPools) return TM_ERROR;
  INT8U err;
  pools[pool_id] = OSMemCreate(pool_blocks[pool_id], kPoolBlocks, sizeof pool_blocks[0][0], &err);
  return Status(err);
}

int tm_memory_pool_allocate(int pool_id, unsigned char **memory_ptr) {
  unsigned char *block = static_cast<unsigned char *>(OSMemGet(pools[pool_id], &unread_err));
  *memory_ptr = block;
  return block != nullptr ? TM_SUCCESS : TM_ERROR;
}

int tm_memory_pool_deallocate(int pool_id, unsigned char *memory_ptr) {
  return Status(OSMemPut(pools[pool_id], memory_ptr));
}

void Main(void) {
  SysInit();
  tm_main();
}
