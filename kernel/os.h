// The kernel's public header: constants, codes, control blocks, globals and every kernel
// service. Kernel, port and application sources all include it. The globals are declared
// here and defined once, in os_core.cpp.
#ifndef OS_H
#define OS_H

#include "os_cfg.h"
#include "os_cpu.h"

#define OS_VERSION 276

// ---- Basic constants -------------------------------------------------------------------

#ifndef FALSE
#define FALSE 0
#endif
#ifndef TRUE
#define TRUE 1
#endif

#define OS_ASCII_NUL ((INT8U)0)
#define OS_PRIO_SELF 0xFF
#define OS_TASK_IDLE_ID 65535
#define OS_TASK_STAT_ID 65534

// OSTCBPrioTbl entry of a priority claimed by a creation that has not published its block.
// Never followed as a pointer.
#define OS_TCB_RESERVED ((OS_TCB *)1)

// ---- Task status bits (OSTCBStat) ------------------------------------------------------

#define OS_STAT_RDY 0x00
#define OS_STAT_SEM 0x01
#define OS_STAT_MBOX 0x02
#define OS_STAT_Q 0x04
#define OS_STAT_SUSPEND 0x08
#define OS_STAT_MUTEX 0x10
#define OS_STAT_FLAG 0x20
#define OS_STAT_PEND_ANY (OS_STAT_SEM | OS_STAT_MBOX | OS_STAT_Q | OS_STAT_MUTEX | OS_STAT_FLAG)

// ---- Event types (OSEventType, OSFlagType) ---------------------------------------------

#define OS_EVENT_TYPE_UNUSED 0
#define OS_EVENT_TYPE_MBOX 1
#define OS_EVENT_TYPE_Q 2
#define OS_EVENT_TYPE_SEM 3
#define OS_EVENT_TYPE_MUTEX 4
#define OS_EVENT_TYPE_FLAG 5

// ---- Options ---------------------------------------------------------------------------

#define OS_DEL_NO_PEND 0
#define OS_DEL_ALWAYS 1

#define OS_TASK_OPT_STK_CHK 0x0001
#define OS_TASK_OPT_STK_CLR 0x0002
#define OS_TASK_OPT_SAVE_FP 0x0004

#define OS_POST_OPT_NONE 0x00
#define OS_POST_OPT_BROADCAST 0x01
#define OS_POST_OPT_FRONT 0x02

#define OS_FLAG_WAIT_CLR_ALL 0
#define OS_FLAG_WAIT_CLR_AND 0
#define OS_FLAG_WAIT_CLR_ANY 1
#define OS_FLAG_WAIT_CLR_OR 1
#define OS_FLAG_WAIT_SET_ALL 2
#define OS_FLAG_WAIT_SET_AND 2
#define OS_FLAG_WAIT_SET_ANY 3
#define OS_FLAG_WAIT_SET_OR 3
#define OS_FLAG_CONSUME 0x80

#define OS_FLAG_CLR 0
#define OS_FLAG_SET 1

// ---- Error codes -----------------------------------------------------------------------

#define OS_NO_ERR 0
#define OS_ERR_EVENT_TYPE 1
#define OS_ERR_PEND_ISR 2
#define OS_ERR_POST_NULL_PTR 3
#define OS_ERR_PEVENT_NULL 4
#define OS_ERR_POST_ISR 5
#define OS_ERR_QUERY_ISR 6
#define OS_ERR_INVALID_OPT 7
#define OS_ERR_TASK_WAITING 8
#define OS_TIMEOUT 10
#define OS_TASK_NOT_EXIST 11
#define OS_ERR_EVENT_NAME_TOO_LONG 12
#define OS_ERR_FLAG_NAME_TOO_LONG 13
#define OS_ERR_TASK_NAME_TOO_LONG 14
#define OS_ERR_PNAME_NULL 15
#define OS_ERR_TASK_CREATE_ISR 16
#define OS_MBOX_FULL 20
#define OS_Q_FULL 30
#define OS_Q_EMPTY 31
#define OS_PRIO_EXIST 40
#define OS_PRIO_ERR 41
#define OS_PRIO_INVALID 42
#define OS_SEM_OVF 50
#define OS_TASK_DEL_ERR 60
#define OS_TASK_DEL_IDLE 61
#define OS_TASK_DEL_REQ 62
#define OS_TASK_DEL_ISR 63
#define OS_NO_MORE_TCB 70
#define OS_TIME_NOT_DLY 80
#define OS_TIME_INVALID_MINUTES 81
#define OS_TIME_INVALID_SECONDS 82
#define OS_TIME_INVALID_MILLI 83
#define OS_TIME_ZERO_DLY 84
#define OS_TASK_SUSPEND_PRIO 90
#define OS_TASK_SUSPEND_IDLE 91
#define OS_TASK_RESUME_PRIO 100
#define OS_TASK_NOT_SUSPENDED 101
#define OS_MEM_INVALID_PART 110
#define OS_MEM_INVALID_BLKS 111
#define OS_MEM_INVALID_SIZE 112
#define OS_MEM_NO_FREE_BLKS 113
#define OS_MEM_FULL 114
#define OS_MEM_INVALID_PBLK 115
#define OS_MEM_INVALID_PMEM 116
#define OS_MEM_INVALID_PDATA 117
#define OS_MEM_INVALID_ADDR 118
#define OS_MEM_NAME_TOO_LONG 119
#define OS_ERR_NOT_MUTEX_OWNER 120
#define OS_ERR_TASK_OWNS_MUTEX 121  // the task owns a mutex, or pends on one it owns
#define OS_TASK_OPT_ERR 130
#define OS_ERR_DEL_ISR 140
#define OS_ERR_CREATE_ISR 141
#define OS_FLAG_INVALID_PGRP 150
#define OS_FLAG_ERR_WAIT_TYPE 151
#define OS_FLAG_ERR_NOT_RDY 152
#define OS_FLAG_INVALID_OPT 153
#define OS_FLAG_GRP_DEPLETED 154

// ---- Control blocks --------------------------------------------------------------------

typedef INT16U OS_FLAGS;

struct os_flag_node;

// Event control block: a semaphore or a queue, with its wait list.
typedef struct os_event {
  INT8U OSEventType;
  INT8U OSEventGrp;                     // bit Y set while OSEventTbl[Y] != 0
  INT16U OSEventCnt;                    // semaphore count
  void *OSEventPtr;                     // free: next free block; queue: its OS_Q
  INT8U OSEventTbl[OS_EVENT_TBL_SIZE];  // bit X of byte Y: priority 8Y+X waits
  char OSEventName[OS_EVENT_NAME_SIZE];
} OS_EVENT;

// Task control block. OSTCBStkPtr must stay first: the switch code addresses it as word 0.
typedef struct os_tcb {
  OS_STK *OSTCBStkPtr;
  void *OSTCBExtPtr;
  OS_STK *OSTCBStkBottom;
  INT32U OSTCBStkSize;  // in OS_STK words
  INT16U OSTCBOpt;
  INT16U OSTCBId;
  struct os_tcb *OSTCBNext;
  struct os_tcb *OSTCBPrev;
  OS_EVENT *OSTCBEventPtr;
  void *OSTCBMsg;
  struct os_flag_node *OSTCBFlagNode;
  OS_FLAGS OSTCBFlagsRdy;
  INT16U OSTCBDly;
  INT8U OSTCBStat;
  BOOLEAN OSTCBPendTO;
  INT8U OSTCBPrio;
  INT8U OSTCBX;
  INT8U OSTCBY;
  INT8U OSTCBBitX;
  INT8U OSTCBBitY;
  INT8U OSTCBDelReq;
  INT32U OSTCBCtxSwCtr;
  INT32U OSTCBCyclesTot;
  INT32U OSTCBCyclesStart;
  OS_STK *OSTCBStkBase;
  INT32U OSTCBStkUsed;
  char OSTCBTaskName[OS_TASK_NAME_SIZE];
} OS_TCB;

// Queue control block; the message array belongs to the caller.
typedef struct os_q {
  struct os_q *OSQPtr;  // next free block while free
  void **OSQStart;
  void **OSQEnd;  // one past the last entry
  void **OSQIn;
  void **OSQOut;
  INT16U OSQSize;
  INT16U OSQEntries;
} OS_Q;

typedef struct os_q_data {
  void *OSMsg;
  INT16U OSNMsgs;
  INT16U OSQSize;
  INT8U OSEventTbl[OS_EVENT_TBL_SIZE];
  INT8U OSEventGrp;
} OS_Q_DATA;

typedef struct os_sem_data {
  INT16U OSCnt;
  INT8U OSEventTbl[OS_EVENT_TBL_SIZE];
  INT8U OSEventGrp;
} OS_SEM_DATA;

// Snapshot of a mutex (OSMutexQuery).
#define OS_MUTEX_NO_OWNER 0xFF
typedef struct os_mutex_data {
  INT8U OSEventTbl[OS_EVENT_TBL_SIZE];
  INT8U OSEventGrp;
  BOOLEAN OSValue;    // TRUE while no task owns it
  INT8U OSOwnerPrio;  // where the owner runs now (a PIP while raised), or OS_MUTEX_NO_OWNER
  INT8U OSMutexPIP;
} OS_MUTEX_DATA;

// Event flag group; its wait list is a chain of nodes on the waiting tasks' stacks.
typedef struct os_flag_grp {
  INT8U OSFlagType;
  void *OSFlagWaitList;  // in use: first node; free: next free group
  OS_FLAGS OSFlagFlags;
  char OSFlagName[OS_FLAG_NAME_SIZE];
} OS_FLAG_GRP;

typedef struct os_flag_node {
  void *OSFlagNodeNext;
  void *OSFlagNodePrev;
  void *OSFlagNodeTCB;
  void *OSFlagNodeFlagGrp;
  OS_FLAGS OSFlagNodeFlags;
  INT8U OSFlagNodeWaitType;
} OS_FLAG_NODE;

// Fixed-size memory partition; free blocks are chained through their first word.
typedef struct os_mem {
  void *OSMemAddr;
  void *OSMemFreeList;  // free control block: next free OS_MEM
  INT32U OSMemBlkSize;
  INT32U OSMemNBlks;
  INT32U OSMemNFree;
  char OSMemName[OS_MEM_NAME_SIZE];
} OS_MEM;

typedef struct os_mem_data {
  void *OSAddr;
  void *OSFreeList;
  INT32U OSBlkSize;
  INT32U OSNBlks;
  INT32U OSNFree;
  INT32U OSNUsed;
} OS_MEM_DATA;

typedef struct os_stk_data {
  INT32U OSFree;  // bytes never written
  INT32U OSUsed;  // the rest of the stack, in bytes
} OS_STK_DATA;

#ifdef __cplusplus
extern "C" {
#endif

// ---- Globals (defined in os_core.cpp; C names, since the port's assembly uses them) -----

extern BOOLEAN OSRunning;
extern INT8U OSIntNesting;
extern INT8U OSLockNesting;
extern INT8U OSPrioCur;
extern INT8U OSPrioHighRdy;
extern INT8U OSRdyGrp;
extern INT8U OSRdyTbl[OS_RDY_TBL_SIZE];
extern OS_TCB *OSTCBCur;
extern OS_TCB *OSTCBHighRdy;
extern OS_TCB *OSTCBList;
extern OS_TCB *OSTCBFreeList;
extern OS_TCB *OSTCBPrioTbl[OS_LOWEST_PRIO + 1];
extern OS_TCB OSTCBTbl[OS_MAX_TASKS + OS_N_SYS_TASKS];
extern INT8U OSTaskCtr;
extern INT32U OSCtxSwCtr;
extern volatile INT32U OSIdleCtr;
extern volatile INT32U OSTime;
extern OS_STK OSTaskIdleStk[OS_TASK_IDLE_STK_SIZE];
extern OS_EVENT *OSEventFreeList;
extern OS_EVENT OSEventTbl[OS_MAX_EVENTS];
extern OS_Q *OSQFreeList;
extern OS_Q OSQTbl[OS_MAX_QS];
extern OS_FLAG_GRP *OSFlagFreeList;
extern OS_FLAG_GRP OSFlagTbl[OS_MAX_FLAGS];
extern OS_MEM *OSMemFreeList;
extern OS_MEM OSMemTbl[OS_MAX_MEM_PART];
extern const INT8U OSMapTbl[8];
extern const INT8U OSUnMapTbl[256];

// ---- Start, scheduling, interrupt bookkeeping (os_core) --------------------------------

void OSInit(void);
void OSStart(void);
void OSIntEnter(void);
void OSIntExit(void);
void OSSchedLock(void);
void OSSchedUnlock(void);
INT16U OSVersion(void);

void OS_Sched(void);
void OS_Dummy(void);
void OS_MemClr(INT8U *pdest, INT16U size);
void OS_TaskIdle(void *parg);

// ---- Event wait lists, names, byte routines (os_core) ----------------------------------

void OS_EventWaitListInit(OS_EVENT *pevent);
INT8U OS_EventTaskRdy(OS_EVENT *pevent, void *msg, INT8U msk);
void OS_EventTaskWait(OS_EVENT *pevent);
void OS_EventTO(OS_EVENT *pevent);
INT8U OSEventNameGet(OS_EVENT *pevent, char *pname, INT8U *err);
void OSEventNameSet(OS_EVENT *pevent, char *pname, INT8U *err);
INT8U OS_StrCopy(char *pdest, char *psrc);
INT8U OS_StrLen(char *psrc);
void OS_MemCopy(INT8U *pdest, INT8U *psrc, INT16U size);

// ---- Clock tick (os_core) and delays (os_time) -----------------------------------------

void OSTimeTick(void);
void OSTimeDly(INT16U ticks);
INT8U OSTimeDlyHMSM(INT8U hours, INT8U minutes, INT8U seconds, INT16U milli);
INT8U OSTimeDlyResume(INT8U prio);
INT32U OSTimeGet(void);
void OSTimeSet(INT32U ticks);

// ---- Tasks (os_task) -------------------------------------------------------------------

// Creation refuses a priority above OS_LOWEST_PRIO with OS_PRIO_INVALID: OSTCBPrioTbl has
// no entry for it.
INT8U OSTaskCreate(void (*task)(void *pd), void *p_arg, OS_STK *ptos, INT8U prio);
INT8U OSTaskCreateExt(void (*task)(void *pd), void *p_arg, OS_STK *ptos, INT8U prio, INT16U id,
                      OS_STK *pbos, INT32U stk_size, void *pext, INT16U opt);
INT8U OS_TCBInit(INT8U prio, OS_STK *ptos, OS_STK *pbos, INT16U id, INT32U stk_size, void *pext,
                 INT16U opt);
void OS_TaskStkClr(OS_STK *pbos, INT32U size, INT16U opt);

INT8U OSTaskDel(INT8U prio);
INT8U OSTaskDelReq(INT8U prio);
INT8U OSTaskSuspend(INT8U prio);
INT8U OSTaskResume(INT8U prio);
INT8U OSTaskChangePrio(INT8U oldprio, INT8U newprio);

INT8U OSTaskQuery(INT8U prio, OS_TCB *p_task_data);
INT8U OSTaskStkChk(INT8U prio, OS_STK_DATA *p_stk_data);
void OS_TaskStatStkChk(void);
INT8U OSTaskNameGet(INT8U prio, char *pname, INT8U *err);
void OSTaskNameSet(INT8U prio, char *pname, INT8U *err);

// ---- Semaphores (os_sem) ---------------------------------------------------------------

OS_EVENT *OSSemCreate(INT16U cnt);
OS_EVENT *OSSemDel(OS_EVENT *pevent, INT8U opt, INT8U *err);
// A pend that finds the count at 0 while the scheduler is locked cannot block; it is
// refused with OS_ERR_PEND_ISR and changes nothing.
void OSSemPend(OS_EVENT *pevent, INT16U timeout, INT8U *err);
INT16U OSSemAccept(OS_EVENT *pevent);
INT8U OSSemPost(OS_EVENT *pevent);
INT8U OSSemQuery(OS_EVENT *pevent, OS_SEM_DATA *p_sem_data);
void OSSemSet(OS_EVENT *pevent, INT16U cnt, INT8U *err);

// ---- Mutexes with priority inheritance (os_mutex) ---------------------------------------
// The protocol and its limits are at the top of os_mutex.cpp.

#if OS_MUTEX_EN > 0
void OS_MutexInit(void);
// pip: a free priority above every task that will use the mutex, reserved until deletion.
OS_EVENT *OSMutexCreate(INT8U pip, INT8U *err);
OS_EVENT *OSMutexDel(OS_EVENT *pevent, INT8U opt, INT8U *err);
void OSMutexPend(OS_EVENT *pevent, INT16U timeout, INT8U *err);
BOOLEAN OSMutexAccept(OS_EVENT *pevent, INT8U *err);
INT8U OSMutexPost(OS_EVENT *pevent);
INT8U OSMutexQuery(OS_EVENT *pevent, OS_MUTEX_DATA *p_mutex_data);
#endif

// ---- Message queues (os_q) -------------------------------------------------------------

void OS_QInit(void);
OS_EVENT *OSQCreate(void **start, INT16U size);
OS_EVENT *OSQDel(OS_EVENT *pevent, INT8U opt, INT8U *err);
void *OSQPend(OS_EVENT *pevent, INT16U timeout, INT8U *err);
void *OSQAccept(OS_EVENT *pevent, INT8U *err);
INT8U OSQPost(OS_EVENT *pevent, void *msg);
INT8U OSQPostFront(OS_EVENT *pevent, void *msg);
INT8U OSQPostOpt(OS_EVENT *pevent, void *msg, INT8U opt);
INT8U OSQFlush(OS_EVENT *pevent);
INT8U OSQQuery(OS_EVENT *pevent, OS_Q_DATA *p_q_data);

// ---- Event flag groups (os_flag) -------------------------------------------------------

void OS_FlagInit(void);
OS_FLAG_GRP *OSFlagCreate(OS_FLAGS flags, INT8U *err);
OS_FLAG_GRP *OSFlagDel(OS_FLAG_GRP *pgrp, INT8U opt, INT8U *err);
OS_FLAGS OSFlagPend(OS_FLAG_GRP *pgrp, OS_FLAGS flags, INT8U wait_type, INT16U timeout, INT8U *err);
OS_FLAGS OSFlagAccept(OS_FLAG_GRP *pgrp, OS_FLAGS flags, INT8U wait_type, INT8U *err);
OS_FLAGS OSFlagPost(OS_FLAG_GRP *pgrp, OS_FLAGS flags, INT8U opt, INT8U *err);
OS_FLAGS OSFlagQuery(OS_FLAG_GRP *pgrp, INT8U *err);
OS_FLAGS OSFlagPendGetFlagsRdy(void);
INT8U OSFlagNameGet(OS_FLAG_GRP *pgrp, char *pname, INT8U *err);
void OSFlagNameSet(OS_FLAG_GRP *pgrp, char *pname, INT8U *err);
void OS_FlagUnlink(OS_FLAG_NODE *pnode);

// ---- Memory partitions (os_mem) --------------------------------------------------------

void OS_MemInit(void);
OS_MEM *OSMemCreate(void *addr, INT32U nblks, INT32U blksize, INT8U *err);
void *OSMemGet(OS_MEM *pmem, INT8U *err);
INT8U OSMemPut(OS_MEM *pmem, void *pblk);
INT8U OSMemQuery(OS_MEM *pmem, OS_MEM_DATA *p_mem_data);
INT8U OSMemNameGet(OS_MEM *pmem, char *pname, INT8U *err);
void OSMemNameSet(OS_MEM *pmem, char *pname, INT8U *err);

// ---- Port (os_cpu_c, os_cpu_a); OS_TASK_SW, INTS_OFF and INTS_ON are in os_cpu.h --------

OS_STK *OSTaskStkInit(void (*task)(void *pd), void *pdata, OS_STK *ptos, INT16U opt);
void OSStartHighRdy(void);
#ifndef OS_INT_CTX_SW_ATTR  // a port whose OSIntCtxSw does not return says so
#define OS_INT_CTX_SW_ATTR
#endif
OS_INT_CTX_SW_ATTR void(OSIntCtxSw)(void);  // a port may name it a macro: not expanded here

// Hooks: the kernel calls each at a fixed point, the port's defaults are empty and an image
// may replace them. OSTaskSwHook and OSTaskStatHook have no caller (the switch routines do
// not call it and there is no statistics task): defining them changes nothing.
void OSInitHookBegin(void);
void OSInitHookEnd(void);
void OSTCBInitHook(OS_TCB *ptcb);
void OSTaskCreateHook(OS_TCB *ptcb);
void OSTaskDelHook(OS_TCB *ptcb);
void OSTaskIdleHook(void);
void OSTimeTickHook(void);
void OSTaskSwHook(void);
void OSTaskStatHook(void);

#ifdef __cplusplus
}
#endif

#endif
