; HOLD.COM, for the tests: runs the DOS program named on its command line
; while it holds KZF.DOC open, made anew and written with no bytes, as a
; shell's >KZF.DOC does: as the handle DOS gives it, which the program
; inherits, or with -DAS_HANDLE=1 as the program's standard output (2: its
; standard error). Once
; the program has ended it closes KZF.DOC, as the shell does, which writes
; its entry back. With -DSUBST it first makes drive E: a SUBST of the
; current drive's root, as SUBST E: B:\ does, and runs everything there.
;
;   nasm -f bin -I testing/ [-DAS_HANDLE=1] [-DSUBST] -o HOLD.COM hold_kzf_doc.asm
;   HOLD A:\KZFMAN.COM
;
; Its status is the program's, or:
; - 101 when its own memory could not be given back;
; - 110 plus DOS's error code when it could not make KZF.DOC or start the
;   program.

%include "run_program.inc"

        org 0x100

start:
        keep_own_memory

        take_program_name

%ifdef SUBST
        ; The current directory structures, one a drive, from the list of
        ; lists: 51h bytes each before DOS 4.0, 58h from then on. E:'s
        ; becomes a copy of the current drive's, marked as a SUBST (bit 12
        ; of its flags at 43h), whose path, that drive's root, it stands for.
        mov ah, 0x30
        int 0x21
        mov cx, 0x51
        cmp al, 4
        jb .old_dos
        mov cx, 0x58
.old_dos:
        mov [cds_size], cx
        mov ah, 0x19
        int 0x21
        mov ah, 0
        mul word [cds_size]     ; the current drive's offset
        mov si, ax
        mov ah, 0x52
        int 0x21
        cmp byte [es:bx + 0x21], 5
        jb failed               ; no drive E:
        lds ax, [es:bx + 0x16]
        add si, ax
        mov di, ax
        mov ax, [cs:cds_size]
        shl ax, 2               ; E: is the fifth
        add di, ax
        push ds
        pop es
        mov cx, [cs:cds_size]
        cld
        rep movsb
        sub di, [cs:cds_size]
        or word [es:di + 0x43], 0x1000
        push cs
        pop ds
        push cs
        pop es
        mov dl, 4               ; E: is the current drive now
        mov ah, 0x0E
        int 0x21
%endif

        mov ah, 0x3C            ; make KZF.DOC, empty
        xor cx, cx
        mov dx, kzf_doc
        int 0x21
        jc failed
        mov [held], ax
        mov bx, ax              ; a write of no bytes, as the shell's
        xor cx, cx
        mov ah, 0x40
        int 0x21
        jc failed
%ifdef AS_HANDLE
        mov bx, [held]          ; as that handle, and only so
        mov cx, AS_HANDLE
        mov ah, 0x46
        int 0x21
        jc failed
        mov bx, [held]
        mov ah, 0x3E
        int 0x21
        mov word [held], AS_HANDLE
%endif

        run_program
        jc exec_failed
        mov ah, 0x4D            ; the program's status
        int 0x21
        push ax
        mov bx, [held]
        mov ah, 0x3E
        int 0x21
        pop ax
        jmp finish
failed:
        add al, 110
        jmp finish
        loader_exits

kzf_doc: db "KZF.DOC", 0
held:   dw 0
cds_size: dw 0
        run_program_data
        times 256 db 0
stack_top:
program_end:
