// Fixed-size memory partitions: caller memory cut into equal blocks, free blocks chained
// through their own first word. Control blocks are never handed back.
//
// A partition's chain and counters change only inside a critical section. OSMemCreate
// chains the caller's memory with interrupts enabled: the control block is off the free
// list by then, so nothing else can reach it or the memory it describes. Get and put
// neither wait nor reschedule, so interrupt service routines may use them.
#include "os.h"
#include "os_rdy.h"

// Start-up only: nothing else runs yet, so the table is linked without a critical section.
void OS_MemInit(void) {
  OS_MemClr((INT8U *)&OSMemTbl[0], sizeof(OSMemTbl));
  for (INT16U i = 0; i < OS_MAX_MEM_PART; i++) {
    OS_MEM *pmem = &OSMemTbl[i];
    pmem->OSMemFreeList = (i < OS_MAX_MEM_PART - 1) ? (void *)&OSMemTbl[i + 1] : nullptr;
    OS_NAME_RESET(pmem->OSMemName);
  }
  OSMemFreeList = &OSMemTbl[0];
}

// Zero blocks, or blocks too small for the link word, would make the chaining below write
// outside the caller's area; they are refused before a control block is taken, since a
// taken block is never given back.
OS_MEM *OSMemCreate(void *addr, INT32U nblks, INT32U blksize, INT8U *err) {
  OS_CPU_SR cpu_sr;
  OS_MEM *pmem;

  if (nblks == 0) {
    *err = OS_MEM_INVALID_BLKS;
    return nullptr;
  }
  if (blksize < sizeof(void *)) {
    *err = OS_MEM_INVALID_SIZE;
    return nullptr;
  }
  OS_ENTER_CRITICAL();
  {
    pmem = OSMemFreeList;
    if (pmem != nullptr) {
      OSMemFreeList = (OS_MEM *)pmem->OSMemFreeList;
    }
  }
  OS_EXIT_CRITICAL();
  if (pmem == nullptr) {
    *err = OS_MEM_INVALID_PART;
    return nullptr;
  }

  // Off the free list: nothing else can reach the control block or the area yet. The
  // blocks are chained in address order, so they are handed out from the lowest up.
  INT8U *pblk = (INT8U *)addr;
  for (INT32U i = 0; i < nblks - 1; i++) {
    INT8U *pnext = pblk + blksize;
    *(void **)pblk = pnext;
    pblk = pnext;
  }
  *(void **)pblk = nullptr;

  pmem->OSMemAddr = addr;
  pmem->OSMemFreeList = addr;
  pmem->OSMemNFree = nblks;
  pmem->OSMemNBlks = nblks;
  pmem->OSMemBlkSize = blksize;
  *err = OS_NO_ERR;
  return pmem;
}

// The count, not the chain's head, decides: a user may have overwritten a handed-out
// block's stale link, which is never read again.
void *OSMemGet(OS_MEM *pmem, INT8U *err) {
  OS_CPU_SR cpu_sr;

  OS_ENTER_CRITICAL();
  // The count less one, stored unless that borrowed (none free): one subtraction is the test
  // and the new count. The refusal is the branch, so the taking path runs straight through,
  // in the call-clobbered registers (no stack frame).
  INT32U nfree;
  if (__builtin_expect(__builtin_sub_overflow(pmem->OSMemNFree, 1u, &nfree), 0)) {
    OS_EXIT_CRITICAL();
    *err = OS_MEM_NO_FREE_BLKS;
    return nullptr;
  }
  pmem->OSMemNFree = nfree;
  void *pblk = pmem->OSMemFreeList;
  pmem->OSMemFreeList = *(void **)pblk;
  OS_EXIT_CRITICAL();
  *err = OS_NO_ERR;
  return pblk;
}

// Last in, first out: the block put back most recently is the next one handed out.
INT8U OSMemPut(OS_MEM *pmem, void *pblk) {
  OS_CPU_SR cpu_sr;
  INT8U code = OS_MEM_FULL;

  OS_ENTER_CRITICAL();
  {
    INT32U nfree = pmem->OSMemNFree;
    if (nfree < pmem->OSMemNBlks) {
      pmem->OSMemNFree = nfree + 1;
      *(void **)pblk = pmem->OSMemFreeList;
      pmem->OSMemFreeList = pblk;
      code = OS_NO_ERR;
    }
  }
  OS_EXIT_CRITICAL();
  return code;
}

INT8U OSMemQuery(OS_MEM *pmem, OS_MEM_DATA *p_mem_data) {
  OS_CPU_SR cpu_sr;

  OS_ENTER_CRITICAL();
  {
    p_mem_data->OSAddr = pmem->OSMemAddr;
    p_mem_data->OSFreeList = pmem->OSMemFreeList;
    p_mem_data->OSBlkSize = pmem->OSMemBlkSize;
    p_mem_data->OSNBlks = pmem->OSMemNBlks;
    p_mem_data->OSNFree = pmem->OSMemNFree;
  }
  OS_EXIT_CRITICAL();
  // From the copy, which is consistent even if the partition changes meanwhile.
  p_mem_data->OSNUsed = p_mem_data->OSNBlks - p_mem_data->OSNFree;
  return OS_NO_ERR;
}

INT8U OSMemNameGet(OS_MEM *pmem, char *pname, INT8U *err) {
  OS_CPU_SR cpu_sr;
  INT8U len;

  OS_ENTER_CRITICAL();
  { len = OS_StrCopy(pname, pmem->OSMemName); }
  OS_EXIT_CRITICAL();
  *err = OS_NO_ERR;
  return len;
}

void OSMemNameSet(OS_MEM *pmem, char *pname, INT8U *err) {
  OS_CPU_SR cpu_sr;
  INT8U code;

  OS_ENTER_CRITICAL();
  { code = OS_NameSet(pmem->OSMemName, pname, OS_MEM_NAME_TOO_LONG); }
  OS_EXIT_CRITICAL();
  *err = code;
}
