// Kernel configuration: every size, priority and service switch is fixed at build time.
// No other configuration is supported; the code relies on these exact values.
#ifndef OS_CFG_H
#define OS_CFG_H

#define OS_LOWEST_PRIO 63                  // priorities 0 (highest) .. 63, one task each
#define OS_IDLE_PRIO OS_LOWEST_PRIO        // the idle task
#define OS_STAT_PRIO (OS_LOWEST_PRIO - 1)  // no statistics task: free for applications

#define OS_MAX_TASKS 60    // application tasks
#define OS_N_SYS_TASKS 1   // the idle task only
#define OS_MAX_EVENTS 100  // shared by semaphores and queues
#define OS_MAX_QS 20
#define OS_MAX_FLAGS 50
#define OS_MAX_MEM_PART 50

#define OS_EVENT_NAME_SIZE 32  // name field bytes, terminating NUL included
#define OS_FLAG_NAME_SIZE 32
#define OS_MEM_NAME_SIZE 32
#define OS_TASK_NAME_SIZE 32

#define OS_TASK_IDLE_STK_SIZE 512  // in OS_STK words
#define OS_TASK_STAT_STK_SIZE 512

#define OS_TICKS_PER_SEC 40

#define OS_EVENT_TBL_SIZE (OS_LOWEST_PRIO / 8 + 1)
#define OS_RDY_TBL_SIZE (OS_LOWEST_PRIO / 8 + 1)

// The _EN switches record the fixed configuration; none is read but OS_MUTEX_EN: the code is
// always built with every service listed here and without argument checking, and changing
// another switch changes nothing.
#define OS_ARG_CHK_EN 0
#define OS_TASK_STAT_EN 0
#define OS_TICK_STEP_EN 0
#define OS_DEBUG_EN 0
#define OS_CPU_HOOKS_EN 1
#define OS_TASK_PROFILE_EN 1
#define OS_TASK_STAT_STK_CHK_EN 1

#define OS_SCHED_LOCK_EN 1

#define OS_SEM_EN 1
#define OS_SEM_ACCEPT_EN 1
#define OS_SEM_DEL_EN 1
#define OS_SEM_QUERY_EN 1
#define OS_SEM_SET_EN 1

#define OS_Q_EN 1
#define OS_Q_ACCEPT_EN 1
#define OS_Q_DEL_EN 1
#define OS_Q_FLUSH_EN 1
#define OS_Q_POST_EN 1
#define OS_Q_POST_FRONT_EN 1
#define OS_Q_POST_OPT_EN 1
#define OS_Q_QUERY_EN 1

#define OS_FLAG_EN 1
#define OS_FLAG_WAIT_CLR_EN 1
#define OS_FLAG_ACCEPT_EN 1
#define OS_FLAG_DEL_EN 1
#define OS_FLAG_QUERY_EN 1

#define OS_MEM_EN 1
#define OS_MEM_QUERY_EN 1

// Mutexes with priority inheritance (os_mutex), an extension beside the services above: 0
// builds the kernel without them, every other object exactly as it is without the extension.
#define OS_MUTEX_EN 1

#define OS_TASK_CHANGE_PRIO_EN 1
#define OS_TASK_CREATE_EN 1
#define OS_TASK_CREATE_EXT_EN 1
#define OS_TASK_DEL_EN 1
#define OS_TASK_QUERY_EN 1
#define OS_TASK_SUSPEND_EN 1
#define OS_TASK_SW_HOOK_EN 1

#define OS_TIME_DLY_HMSM_EN 1
#define OS_TIME_DLY_RESUME_EN 1
#define OS_TIME_GET_SET_EN 1
#define OS_TIME_TICK_HOOK_EN 1

#endif
