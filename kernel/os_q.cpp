// Message queues: an event control block for the wait list plus a queue control block
// describing the caller's circular message array.
#include "os.h"

// Start-up only: nothing else runs yet, so the table is linked without a critical section.
void OS_QInit(void) {
  OS_MemClr((INT8U *)&OSQTbl[0], sizeof(OSQTbl));
  for (INT16U i = 0; i < OS_MAX_QS - 1; i++) {
    OSQTbl[i].OSQPtr = &OSQTbl[i + 1];
  }
  OSQTbl[OS_MAX_QS - 1].OSQPtr = nullptr;
  OSQFreeList = &OSQTbl[0];
}
