; ENDED.COM, run_in_qemu.sh's: writes "ended" to COM1, which tells the
; runner that the shell has gone on after the program, and then, with
; nothing on its command line, ends the machine as POWEROFF.COM does; with
; anything there (the runner gives it /K when a command is still to run
; after the program) it returns to the shell.
;
;   nasm -f bin -o ENDED.COM mark_ended.asm
;   ENDED [/K]
;
; It writes through the UART's own ports, never through DOS: a key that DOS
; has left for later (Ctrl-Break or Ctrl-C with BREAK OFF) stops a batch
; file at the next write to a device, or, in FreeDOS's shell, at its next
; line. Written by DOS, the mark would never come, and the machine, the run
; long over, would wait at the shell's question until its time ran out.

COM1        equ 0x3F8           ; the data port: a byte written is sent
LINE_STATUS equ COM1 + 5
SENT        equ 0x20            ; line status: the holding register is empty
DEBUG_EXIT  equ 0xF4            ; QEMU's, as in power_off.asm

        org 0x100

start:
        mov dx, LINE_STATUS
        mov bx, mark
next:
        mov ah, [bx]
        test ah, ah
        jz done
        ; Each byte waits until the UART has taken the one before.
idle:
        in al, dx
        test al, SENT
        jz idle
        mov al, ah
        ; Both ports are 03xxh: only DL changes between them.
        mov dl, COM1 & 0xFF
        out dx, al
        mov dl, LINE_STATUS & 0xFF
        inc bx
        jmp next
done:
        cmp byte [0x80], 0      ; the length of the command line's tail
        jne back
        mov al, 0
        out DEBUG_EXIT, al
back:
        int 0x20

mark:   db "ended", 13, 10, 0
