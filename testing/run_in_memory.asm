; RUNNER.COM, for the tests: runs the DOS program named on its command line
; in a memory block of exactly PARAGRAPHS paragraphs, and checks afterwards
; that nothing past that block was written.
;
;   nasm -f bin -I testing/ -DPARAGRAPHS=3863 -o RUNNER.COM run_in_memory.asm
;   RUNNER A:\KZFMAN.COM
;
; Its status is the program's, or:
; - 100 when the memory past the program's block changed, after it writes
;   "changed at N" to its standard output, N the offset in hexadecimal of
;   the first byte that changed, counted from the end of the block;
; - 102 when the int 23h or 24h vector is not back as it was before the
;   program ran (DOS restores both when a program ends);
; - 101 when the memory could not be laid out;
; - 110 plus DOS's error code when the program could not be started.
;
; DOS gives a .COM program the largest free block, and its environment the
; first free block that holds it. So the block is allocated first, then all
; the rest of memory, which is kept; then the block is freed again, and the
; program and its environment are given what it holds. The rest's memory
; control block, which starts right where the block ends, must be the same
; after the run, and a pattern that fills the first WATCHED paragraphs of
; the rest must survive it.

%ifndef PARAGRAPHS
%error "PARAGRAPHS must be defined"
%endif

%include "run_program.inc"

WATCHED  equ 0x0FFE           ; paragraphs of the rest that are checked
PATTERN  equ 0xA5

        org 0x100

start:
        keep_own_memory

        mov bx, PARAGRAPHS
        call allocate
        mov [block], ax
        mov bx, 0xFFFF          ; fails, and tells the largest block
        mov ah, 0x48
        int 0x21
        cmp bx, WATCHED
        jb no_room
        call allocate
        mov [rest], ax

        cld
        call point_at_control_block
        mov di, saved_block
        mov cx, 8
        rep movsw
        push cs
        pop ds
        mov es, [rest]
        xor di, di
        mov cx, WATCHED * 8
        mov ax, PATTERN * 0x101
        rep stosw
        mov es, [block]
        mov ah, 0x49
        int 0x21

        take_program_name

        mov ax, 0x3523          ; the Ctrl-Break and critical-error vectors
        int 0x21
        mov [vectors], bx
        mov [vectors + 2], es
        mov ax, 0x3524
        int 0x21
        mov [vectors + 4], bx
        mov [vectors + 6], es
        push cs
        pop es

        run_program
        jc exec_failed
        mov ah, 0x4D            ; the program's status
        int 0x21
        mov [status], al

        call point_at_control_block
        mov di, saved_block
        mov cx, 16
        repe cmpsb
        push cs
        pop ds
        lea bx, [si - 1]
        jne overrun
        mov es, [rest]
        xor di, di
        mov cx, WATCHED * 16
        mov al, PATTERN
        repe scasb
        lea bx, [di + 15]
        jne overrun
        mov ax, 0x3523          ; DOS must have put the vectors back
        int 0x21
        cmp bx, [vectors]
        jne not_restored
        mov ax, es
        cmp ax, [vectors + 2]
        jne not_restored
        mov ax, 0x3524
        int 0x21
        cmp bx, [vectors + 4]
        jne not_restored
        mov ax, es
        cmp ax, [vectors + 6]
        jne not_restored
        mov al, [status]
        jmp finish
not_restored:
        mov al, 102
        jmp finish
; Writes BX as the offset of the first byte that changed.
overrun:
        mov di, changed_at + changed_digits
        mov cx, 4
hex_digit:
        dec di
        mov al, bl
        and al, 0x0F
        add al, '0'
        cmp al, '9'
        jbe decimal
        add al, 'A' - '9' - 1
decimal:
        mov [di], al
        shr bx, 1
        shr bx, 1
        shr bx, 1
        shr bx, 1
        loop hex_digit
        mov dx, changed
        mov ah, 0x09
        int 0x21
        mov al, 100
        jmp finish
exec_failed:
        mov al, [exec_error]
        add al, 110
        jmp finish

; DS:SI at the rest's memory control block, ES at this program.
point_at_control_block:
        push cs
        pop es
        mov ax, [rest]
        dec ax
        mov ds, ax
        xor si, si
        ret

; Allocates BX paragraphs; gives their segment in AX.
allocate:
        mov ah, 0x48
        int 0x21
        jc no_room
        ret

no_room:
        mov al, 101
finish:
        mov ah, 0x4C
        int 0x21

        run_program_data
block:  dw 0
rest:   dw 0
status: db 0
changed:
        db "changed at "
changed_at:
        db "0000"
changed_digits equ $ - changed_at
        db 13, 10, "$"
vectors:
        times 4 dw 0            ; int 23h and 24h, offset and segment
saved_block:
        times 16 db 0
        times 256 db 0
stack_top:
program_end:
