@ Sends "start\n" on UART0, writing each byte as soon as the holding register is empty, and
@ meets an undefined instruction at once: the last two bytes are still in the transmitter
@ (the shifter and the holding register).
        .text
        .arm
        .global _start
_start:
        mov     r0, #0x53000000
        mov     r1, #0
        str     r1, [r0]            @ WTCON: watchdog off
        ldr     r0, =0x56000070
        mov     r1, #0xAA
        str     r1, [r0]            @ GPHCON: GPH0-GPH3 as UART0's pins
        mov     r0, #0x50000000
        mov     r1, #3
        str     r1, [r0]            @ ULCON0: 8N1
        ldr     r1, =0x245
        str     r1, [r0, #4]        @ UCON0: polled transmit and receive
        mov     r1, #5
        str     r1, [r0, #0x28]     @ UBRDIV0
        adr     r2, text
next:
        ldrb    r3, [r2], #1
        cmp     r3, #0
        beq     sent
wait:
        ldr     r4, [r0, #0x10]     @ UTRSTAT0
        tst     r4, #2              @ transmit holding register empty
        beq     wait
        strb    r3, [r0, #0x20]     @ UTXH0
        b       next
sent:
        .word   0xe7f000f0          @ undefined
        b       .
text:
        .asciz  "start\n"
