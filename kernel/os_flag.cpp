// Event flag groups: 16 flags per group and a wait list of nodes that live on the waiting
// tasks' own stacks.
#include "os.h"

// Start-up only: nothing else runs yet, so the table is linked without a critical section.
void OS_FlagInit(void) {
  OS_MemClr((INT8U *)&OSFlagTbl[0], sizeof(OSFlagTbl));
  for (INT16U i = 0; i < OS_MAX_FLAGS; i++) {
    OS_FLAG_GRP *pgrp = &OSFlagTbl[i];
    pgrp->OSFlagType = OS_EVENT_TYPE_UNUSED;
    pgrp->OSFlagWaitList = (i < OS_MAX_FLAGS - 1) ? &OSFlagTbl[i + 1] : nullptr;
    pgrp->OSFlagName[0] = '?';
    pgrp->OSFlagName[1] = OS_ASCII_NUL;
  }
  OSFlagFreeList = &OSFlagTbl[0];
}
