#ifndef PORT_TASK_ENTRY_H
#define PORT_TASK_ENTRY_H
// OS_TaskEntry, the landmark every task's backtrace ends in (os_cpu_a.S), in one place for
// the C, C++ and assembly that need it: its address, where the linker script places it
// (board/image.ld reads it from the port's symbol OS_TaskEntryAddress), and the call-frame
// rule OS_TASK_OUTERMOST gives a task's entry function. Plain #defines: assembly includes
// this too.

// The top of the on-chip RAM: readable, as gdb needs, above the start-up code, never loaded.
#define OS_TASK_ENTRY_ADDR 0xFF8
// What a task's entry function returns to, for a debugger: OS_TaskEntry + 4.
#define OS_TASK_ENTRY_RETURN (OS_TASK_ENTRY_ADDR + 4)

// DW_CFA_val_expression (0x16) for LR (r14) with a 3-byte expression: DW_OP_constu (0x10)
// and OS_TASK_ENTRY_RETURN as a two-byte ULEB128 (os_cpu_a.S checks that it takes two).
#define OS_TASK_ENTRY_STR_(x) #x
#define OS_TASK_ENTRY_STR(x) OS_TASK_ENTRY_STR_(x)
#define OS_TASK_ENTRY_RA OS_TASK_ENTRY_STR(OS_TASK_ENTRY_RETURN)
#define OS_TASK_ENTRY_CFI                                                                       \
  ".cfi_escape 0x16, 0x0e, 0x03, 0x10, (" OS_TASK_ENTRY_RA " & 0x7f) | 0x80, " OS_TASK_ENTRY_RA \
  " >> 7\n\t"

#endif
