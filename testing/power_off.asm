; POWEROFF.COM, run_in_qemu.sh's: ends the machine at once, from the batch
; file, once the command it runs after the program (KZFMANUAL_DOS_AFTER)
; has ended.
;
;   nasm -f bin -o POWEROFF.COM power_off.asm
;
; Any byte written to QEMU's debug-exit port (the isa-debug-exit device
; that run_in_qemu.sh gives the machine, at 0F4h) ends QEMU before the next
; instruction runs, so nothing follows the write.

DEBUG_EXIT equ 0xF4

        org 0x100

        mov al, 0
        out DEBUG_EXIT, al
