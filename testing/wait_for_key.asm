; WAITKEY.COM, run_in_qemu.sh's: waits for a key, which the runner sends
; through QEMU's monitor (KZFMANUAL_DOS_MONITOR), before the program runs.
;
;   nasm -f bin -o WAITKEY.COM wait_for_key.asm
;
; It waits through the BIOS, which takes a key that came before the wait
; too. MS-DOS's PAUSE empties the keyboard buffer before it waits, and so
; lost a key sent just after "started".

        org 0x100

        mov ah, 0x00            ; BIOS: wait for a key and take it
        int 0x16
        int 0x20
