; SPDX-License-Identifier: MIT
; Blinks an LED on PB0 of an AT90S1200 (4 MHz crystal), about twice a second.
; The AT90S1200 has no RAM: registers and the three-level hardware stack only.

        .equ    DDRB, 0x17
        .equ    PORTB, 0x18

        .text
        .global _start
_start:
        ldi     r16, 0x01
        out     DDRB, r16       ; PB0 is an output
        clr     r17
toggle:
        eor     r17, r16
        out     PORTB, r17
        rcall   wait250ms
        rjmp    toggle

; 250 ms at 4 MHz: 250 x (4 x 250 x 4 cycles).
wait250ms:
        ldi     r20, 250
outer:
        ldi     r21, 4
middle:
        ldi     r22, 250
inner:
        nop
        dec     r22
        brne    inner
        dec     r21
        brne    middle
        dec     r20
        brne    outer
        ret
