@ The data cache made visible: with the MMU on, SDRAM's first MB write-back cacheable and an
@ uncached alias of it at 0x31000000 (the memory behind the cache), a dirty line is seen in
@ memory only once cleaned, is lost when invalidated without a clean, and memory written
@ behind the cache's back is seen only after an invalidation. Results go to on-chip RAM,
@ which is mapped uncached.
        .include "board.inc"

        .equ L1,        0x30004000
        .equ LINES,     0x30010000      @ four lines of test data, 32 bytes apart
        .equ ALIAS,     0x31010000      @ the same memory, uncached

        .text
        .arm
        .global _start
_start: b       reset
        .rept   7
        b       .
        .endr

        .macro  POKE address, value
        ldr     r0, =\address
        ldr     r1, =\value
        str     r1, [r0]
        .endm

reset:  ldr     r0, =WTCON
        mov     r1, #0
        str     r1, [r0]
        ldr     sp, =0xE00
        ldr     r0, =L1                         @ an empty table
        mov     r1, #4096
        mov     r2, #0
1:      str     r2, [r0], #4
        subs    r1, r1, #1
        bne     1b
        POKE    L1 + 0x000 * 4, 0x00000C12      @ on-chip RAM: uncached, unbuffered
        POKE    L1 + 0x300 * 4, 0x30000C1E      @ SDRAM's first MB: cacheable, write-back
        POKE    L1 + 0x310 * 4, 0x30000C12      @ its uncached alias
        POKE    LINES + 0x00, 0x11111111
        POKE    LINES + 0x20, 0x44444444
        POKE    LINES + 0x40, 0x77777777
        POKE    LINES + 0x60, 0x55555555
        ldr     r0, =L1
        mcr     p15, 0, r0, c2, c0, 0
        mov     r0, #1
        mcr     p15, 0, r0, c3, c0, 0           @ domain 0 a client
        mcr     p15, 0, r0, c8, c7, 0
        mcr     p15, 0, r0, c7, c7, 0           @ both caches empty
        mrc     p15, 0, r0, c1, c0, 0
        ldr     r1, =0x1005                     @ I, C, M
        orr     r0, r0, r1
        mcr     p15, 0, r0, c1, c0, 0

        ldr     r5, =results
        ldr     r6, =LINES
        ldr     r7, =ALIAS
        @ A dirty line is in memory only once cleaned.
        ldr     r0, [r6]                        @ allocates the line
        ldr     r1, =0x22222222
        str     r1, [r6]                        @ dirty
        ldr     r0, [r7]
        str     r0, [r5, #0]                    @ memory: 0x11111111
        mcr     p15, 0, r6, c7, c10, 1          @ clean the line
        mcr     p15, 0, r0, c7, c10, 4          @ drain the write buffer
        ldr     r0, [r7]
        str     r0, [r5, #4]                    @ memory: 0x22222222
        @ Invalidated without a clean, a dirty line is lost.
        ldr     r0, [r6, #0x20]
        ldr     r1, =0x33333333
        str     r1, [r6, #0x20]
        ldr     r0, [r6, #0x20]
        str     r0, [r5, #8]                    @ the cache: 0x33333333
        add     r2, r6, #0x20
        mcr     p15, 0, r2, c7, c6, 1           @ invalidate the line
        ldr     r0, [r6, #0x20]
        str     r0, [r5, #12]                   @ refilled: 0x44444444
        @ Clean and invalidate keeps it.
        ldr     r0, [r6, #0x40]
        ldr     r1, =0x88888888
        str     r1, [r6, #0x40]
        add     r2, r6, #0x40
        mcr     p15, 0, r2, c7, c14, 1
        ldr     r0, [r7, #0x40]
        str     r0, [r5, #16]                   @ memory: 0x88888888
        ldr     r0, [r6, #0x40]
        str     r0, [r5, #20]                   @ refilled: 0x88888888
        @ Memory written behind the cache's back is seen only after an invalidation.
        ldr     r0, [r6, #0x60]
        ldr     r1, =0x66666666
        str     r1, [r7, #0x60]
        ldr     r0, [r6, #0x60]
        str     r0, [r5, #24]                   @ stale: 0x55555555
        add     r2, r6, #0x60
        mcr     p15, 0, r2, c7, c6, 1
        ldr     r0, [r6, #0x60]
        str     r0, [r5, #28]                   @ 0x66666666
        mov     r0, #1
        str     r0, [r5, #32]
halt:   b       halt

        .global results
        .balign 32
results: .space 36
