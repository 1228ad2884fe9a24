// Host port header: the same types and critical section as the board's port header, over a
// simulated IRQ-enable flag instead of the CPSR, so the kernel compiles unchanged for tests.
#ifndef OS_CPU_H
#define OS_CPU_H

typedef unsigned char BOOLEAN;
typedef unsigned char INT8U;
typedef signed char INT8S;
typedef unsigned short INT16U;
typedef signed short INT16S;
typedef unsigned int INT32U;
typedef signed int INT32S;
typedef float FP32;
typedef double FP64;

typedef unsigned int OS_STK;     // one stack word, 32 bits as on the board
typedef unsigned int OS_CPU_SR;  // saved interrupt state: 0x80 if IRQ was already off, else 0

#define OS_STK_GROWTH 1

// As on the board, only the outermost section (entered with IRQ enabled) enables interrupts
// again. The host port also counts the open sections of the running context and where each
// was entered, so that a section left open or closed twice fails the test that did it.
#define OS_CRITICAL_METHOD 3
#define OS_ENTER_CRITICAL() (cpu_sr = (OS_CPU_SR)OSHostCriticalEnter(__func__, __FILE__, __LINE__))
#define OS_EXIT_CRITICAL() OSHostCriticalExit(cpu_sr, __func__, __FILE__, __LINE__)

#define OS_TASK_OUTERMOST()  // the board's backtrace mark; fibers need none

#define SUPMODE 0x13

#ifdef __cplusplus
extern "C" {
#endif

int INTS_OFF(void);  // disables the simulated IRQ; 0x80 if it was already off, else 0
void INTS_ON(void);
// Records the section and where it is entered, then INTS_OFF().
int OSHostCriticalEnter(const char *func, const char *file, int line);
// Closes the innermost section; INTS_ON() when cpu_sr is 0.
void OSHostCriticalExit(OS_CPU_SR cpu_sr, const char *func, const char *file, int line);
void OS_TASK_SW(void);

#ifdef __cplusplus
}
#endif

#endif
