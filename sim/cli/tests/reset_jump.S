@ Calls through an unfilled handler slot (it reads 0) JUMPS times, each call landing on the
@ reset vector, then loops. A counter in SDRAM survives the restarts.
        .equ    COUNTER, 0x30000100
        .text
        .arm
        .global _start
_start:
        ldr     r0, =COUNTER
        ldr     r1, [r0]
        cmp     r1, #JUMPS
        beq     done
        add     r1, r1, #1
        str     r1, [r0]
        ldr     r2, =handlers
        mov     lr, pc
        ldr     pc, [r2]        @ at 0x20, lr 0x24
done:
        b       done

        .data
handlers:
        .word   0
