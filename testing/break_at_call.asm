; BREAK.COM, for the tests: runs the DOS program named on its command line
; as DOS runs it when it notices Ctrl-Break at the start of the program's
; first int 21h call of function FUNCTION: that call goes first to the
; program's int 23h handler, with the registers of the call, and then on to
; DOS with the registers the handler left.
;
;   nasm -f bin -I testing/ -DFUNCTION=0x41 -o BREAK.COM break_at_call.asm
;   BREAK A:\KZFMAN.COM
;
;
; Two other things DOS or the keyboard may do at that call take the place of
; the break, with one of:
;   -DKEY=0x2E03  that key (scan code and character: Ctrl-C) is put in the
;                 BIOS keyboard buffer, as if typed just before the call,
;                 and DOS itself looks for it, or not, as it starts the call;
;   -DKEY=0       Ctrl-Break is handed to int 1Bh, as the keyboard's own
;                 interrupt hands it on, with the same effect;
;   -DVERSION=0x0B02  the call, which should be 30h, is answered by the
;                 loader with that AX (0x0B02: DOS 2.11) and never reaches
;                 DOS.
;
; Its status is the program's, or:
; - 103 when the program made no call of that function;
; - 101 when its own memory could not be given back;
; - 110 plus DOS's error code when the program could not be started.
;

%ifndef FUNCTION
%error "FUNCTION must be defined"
%endif

%include "run_program.inc"

        org 0x100

start:
        keep_own_memory

        take_program_name

        mov ax, 0x3521
        int 0x21
        mov [dos], bx
        mov [dos + 2], es
        push cs
        pop es
        mov dx, hook
        mov ax, 0x2521
        int 0x21

        run_program
        pushf
        push ds
        lds dx, [dos]           ; DOS's own int 21h again
        mov ax, 0x2521
        int 0x21
        pop ds
        popf
        jc exec_failed
        mov ah, 0x4D            ; the program's status
        int 0x21
        cmp byte [met], 0
        jne finish
        mov al, 103
        jmp finish
        loader_exits

; Every int 21h call comes here first. The first of FUNCTION goes to the
; program's Ctrl-Break handler (or meets a pending key, or an old DOS), then
; on to DOS.
hook:
        cmp ah, FUNCTION
        jne to_dos
        cmp byte [cs:met], 0
        jne to_dos
        mov byte [cs:met], 1
%ifdef VERSION
        mov ax, VERSION
        xor bx, bx
        xor cx, cx
        iret
%elifdef KEY
  %if KEY == 0
        int 0x1B
  %else
        push ax
        push cx
        mov cx, KEY
        mov ah, 0x05            ; BIOS: put a key in the keyboard buffer
        int 0x16
        pop cx
        pop ax
  %endif
%else
        int 0x23
%endif
to_dos:
        jmp far [cs:dos]

dos:    dd 0
met:    db 0
        run_program_data
        times 256 db 0
stack_top:
program_end:
