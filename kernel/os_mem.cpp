// Fixed-size memory partitions: caller memory cut into equal blocks, free blocks chained
// through their own first word. Control blocks are never handed back.
#include "os.h"

// Start-up only: nothing else runs yet, so the table is linked without a critical section.
void OS_MemInit(void) {
  OS_MemClr((INT8U *)&OSMemTbl[0], sizeof(OSMemTbl));
  for (INT16U i = 0; i < OS_MAX_MEM_PART; i++) {
    OS_MEM *pmem = &OSMemTbl[i];
    pmem->OSMemFreeList = (i < OS_MAX_MEM_PART - 1) ? (void *)&OSMemTbl[i + 1] : nullptr;
    pmem->OSMemName[0] = '?';
    pmem->OSMemName[1] = OS_ASCII_NUL;
  }
  OSMemFreeList = &OSMemTbl[0];
}
