@ The MMU on the board: a translation table with a section, a coarse table (a small page with
@ user read-only permission, a large page, a fault entry) and a fine table (a tiny page);
@ reads through each; every data fault status code, logged by the abort handler, which
@ returns past the aborting instruction; LDRT/STRT checked as User mode; a stale TLB entry
@ until c8 invalidates it; a mapping added after a fault taken without an invalidation; a
@ prefetch abort; a SWI through the high vectors.
        .include "board.inc"

        .equ L1,        0x30004000      @ 16 KB aligned
        .equ COARSE,    0x30008000
        .equ FINE,      0x30009000
        .equ PAGE_A,    0x30100000      @ behind the section at 0xC0000000
        .equ PAGE_B,    0x30400000      @ what the section is changed to
        .equ SMALL,     0x30200000
        .equ LARGE,     0x30210000
        .equ TINY,      0x30300400
        .equ HIGH,      0x300F0000      @ behind 0xFFFF0000

        .text
        .arm
        .global _start
_start: b       reset
        b       unexpected
        b       unexpected
        b       pabt
        b       dabt
        b       unexpected
        b       unexpected
        b       unexpected
unexpected:
        b       unexpected

@ Stores \value at physical \address (uses r0, r1).
        .macro  POKE address, value
        ldr     r0, =\address
        ldr     r1, =\value
        str     r1, [r0]
        .endm

@ Zeroes \words words from \address (uses r0-r2).
        .macro  ZERO address, words
        ldr     r0, =\address
        ldr     r1, =\words
        mov     r2, #0
1:      str     r2, [r0], #4
        subs    r1, r1, #1
        bne     1b
        .endm

reset:  ldr     r0, =WTCON
        mov     r1, #0
        str     r1, [r0]
        msr     cpsr_c, #0xD7           @ Abort mode stack in on-chip RAM
        ldr     sp, =0xF00
        msr     cpsr_c, #0xD3
        ldr     sp, =0xE00

        ZERO    L1, 4096
        ZERO    COARSE, 256
        ZERO    FINE, 1024
        POKE    L1 + 0x000 * 4, 0x00000C12      @ on-chip RAM, identity, domain 0, AP 11
        POKE    L1 + 0x300 * 4, 0x30000C12      @ the first MB of SDRAM, identity
        POKE    L1 + 0xC00 * 4, PAGE_A | 0x432  @ section: domain 1, AP 01 (privileged only)
        POKE    L1 + 0xC01 * 4, COARSE | 0x11   @ coarse table, domain 0
        POKE    L1 + 0xC02 * 4, FINE | 0x13     @ fine table, domain 0
        POKE    L1 + 0xC03 * 4, PAGE_A | 0xC52  @ section in domain 2 (no access)
        POKE    L1 + 0xFFF * 4, 0x30000C12      @ the high vectors' MB
        POKE    COARSE + 0x00 * 4, SMALL | 0xAA2   @ 0xC0100000: small page, AP 10 (user read-only)
        @ COARSE + 0x01 * 4 stays 0: 0xC0101000 faults
        ldr     r0, =COARSE + 0x10 * 4          @ 0xC0110000: a large page, 16 entries
        ldr     r1, =LARGE | 0xFF1
        mov     r2, #16
2:      str     r1, [r0], #4
        subs    r2, r2, #1
        bne     2b
        POKE    FINE + 0x001 * 4, TINY | 0x33   @ 0xC0200400: tiny page, AP 11
        POKE    PAGE_A + 0x10, 0xA0A0A0A0
        POKE    PAGE_A + 0x04, 0xD00DD00D
        POKE    PAGE_B + 0x10, 0xB0B0B0B0
        POKE    SMALL + 0x000, 0x600D600D
        POKE    SMALL + 0x008, 0x5A115A11
        POKE    LARGE + 0xF004, 0x1A46E000
        POKE    TINY + 0x3FC, 0x71717171
        POKE    HIGH + 0x08, 0xE59FF018         @ SWI: ldr pc, [pc, #24]
        POKE    HIGH + 0x28, high_swi

        ldr     r0, =L1
        mcr     p15, 0, r0, c2, c0, 0
        mov     r0, #0x5                        @ domains 0 and 1 clients, 2 no access
        mcr     p15, 0, r0, c3, c0, 0
        mcr     p15, 0, r0, c8, c7, 0
        mrc     p15, 0, r0, c1, c0, 0
        orr     r0, r0, #1
        mcr     p15, 0, r0, c1, c0, 0           @ MMU on: the code runs on, identity mapped

        ldr     r5, =reads
        ldr     r1, =0xC0000010
        ldr     r0, [r1]
        str     r0, [r5, #0]                    @ section
        ldr     r1, =0xC0100008
        ldr     r0, [r1]
        str     r0, [r5, #4]                    @ small page
        ldr     r1, =0xC011F004
        ldr     r0, [r1]
        str     r0, [r5, #8]                    @ large page, its last 4 KB
        ldr     r1, =0xC02007FC
        ldr     r0, [r1]
        str     r0, [r5, #12]                   @ tiny page

        .global fault0, fault1, fault2, fault3, fault4, fault5, fault6
        ldr     r1, =0xD0000000
fault0: ldr     r0, [r1]                        @ translation, section
        ldr     r1, =0xC0101000
fault1: ldr     r0, [r1]                        @ translation, page
        ldr     r1, =0xC0300000
fault2: ldr     r0, [r1]                        @ domain, section
        ldr     r1, =0xC0000000
fault3: strt    r0, [r1]                        @ permission, section: privileged only
        ldr     r1, =0xC0100000
        ldrt    r0, [r1]                        @ user read of AP 10: allowed
        str     r0, [r5, #16]
fault4: strt    r0, [r1]                        @ permission, page: user read-only
        ldr     r1, =0xC0000000
        str     r0, [r1, #0x20]                 @ privileged write to AP 01: allowed
        mrc     p15, 0, r2, c1, c0, 0
        orr     r2, r2, #2
        mcr     p15, 0, r2, c1, c0, 0           @ alignment checks on
        ldr     r1, =0xC0000002
fault5: ldr     r0, [r1]                        @ alignment
        bic     r2, r2, #2
        mcr     p15, 0, r2, c1, c0, 0

        @ A stale TLB entry: the section's descriptor changes, the TLB keeps the old one.
        ldr     r1, =0xC0000010
        ldr     r0, [r1]
        str     r0, [r5, #20]
        POKE    L1 + 0xC00 * 4, PAGE_B | 0x432
        ldr     r1, =0xC0000010
        ldr     r0, [r1]
        str     r0, [r5, #24]                   @ still PAGE_A
        mcr     p15, 0, r1, c8, c6, 1           @ invalidate the data TLB entry
        ldr     r0, [r1]
        str     r0, [r5, #28]                   @ PAGE_B now

        @ A fault is not remembered: a section installed after it works at once.
        ldr     r1, =0xD0000004
fault6: ldr     r0, [r1]
        POKE    L1 + 0xD00 * 4, PAGE_A | 0xC12
        ldr     r1, =0xD0000004
        ldr     r0, [r1]
        str     r0, [r5, #32]

        @ A prefetch abort: a jump to an unmapped address.
        ldr     r0, =0xD0100000
        mov     lr, pc
        mov     pc, r0
after_pabt:
        @ A SWI through the high vectors.
        mrc     p15, 0, r2, c1, c0, 0
        orr     r2, r2, #0x2000
        mcr     p15, 0, r2, c1, c0, 0
        .global high_swi_insn
high_swi_insn:
        swi     0x77
        bic     r2, r2, #0x2000
        mcr     p15, 0, r2, c1, c0, 0

        mov     r0, #1
        ldr     r1, =done
        str     r0, [r1]
halt:   b       halt

@ Logs FSR, FAR, LR and SPSR (16 bytes an entry) and returns past the aborting instruction.
dabt:   stmfd   sp!, {r0-r2}
        ldr     r0, =dlog_count
        ldr     r1, [r0]
        add     r2, r1, #1
        str     r2, [r0]
        ldr     r0, =dlog
        add     r0, r0, r1, lsl #4
        mrc     p15, 0, r2, c5, c0, 0
        str     r2, [r0]
        mrc     p15, 0, r2, c6, c0, 0
        str     r2, [r0, #4]
        str     lr, [r0, #8]
        mrs     r2, spsr
        str     r2, [r0, #12]
        ldmfd   sp!, {r0-r2}
        subs    pc, lr, #4

@ Logs the prefetch fault status and LR, then resumes after the jump.
pabt:   ldr     r0, =plog
        mrc     p15, 0, r1, c5, c0, 1
        str     r1, [r0]
        str     lr, [r0, #4]
        ldr     lr, =after_pabt
        movs    pc, lr

high_swi:
        ldr     r0, =swi_lr
        str     lr, [r0]
        movs    pc, lr

        .data
reads:      .space  36
dlog_count: .word   0
dlog:       .space  16 * 8
plog:       .space  8
swi_lr:     .word   0
done:       .word   0
