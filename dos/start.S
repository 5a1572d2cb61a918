/* The entry point of the DOS program. DOS loads a .COM at offset 100h of one
   segment, with every segment register pointing at it, and jumps to its
   first byte, which com.ld puts at the start of .startup.

   _start runs with 16-bit instructions only until it knows the processor
   runs 32-bit ones. In order:
   - It sets a stack pointer inside the memory DOS gave the program, before
     anything is pushed, interrupts included: DOS may start a .COM with SP at
     the top of the segment even when the program was given less than 64 KiB.
     Word 2 of the program segment prefix, at offset 0, is the first segment
     past that memory.
   - It points int 23h and 24h at the program's own Ctrl-Break and
     critical-error handlers (dos_handlers.S), straight in the interrupt
     table, with interrupts still off. DOS looks for Ctrl-Break and Ctrl-C
     at the start of any call when BREAK is ON, so a key typed as the
     program starts would otherwise reach the shell's handler at the first
     int 21h, whatever it is, and end the run with a status that hides that
     nothing was built. DOS puts both vectors back from the program segment
     prefix when the program ends. Only 8086 instructions run until then.
   - It ends as a failure on a processor older than an 80386. On an 8086 or
     80186, FLAGS bits 12 to 15 read as set whatever is written to them; on
     an 80286 in real mode, as clear.
   - It makes sure the memory reaches the end of the program's stack, clears
     .bss, sets a stack pointer whose upper half is zero (the 32-bit code
     addresses the stack through ESP), runs dos_main and ends the program
     with its status through int 21h, function 4Ch. */
    .code16gcc
    .section .startup, "ax"
    .globl _start
_start:
    cli
    movw 2, %ax
    movw %cs, %bx
    subw %bx, %ax
    movw %ax, %dx
    xorw %bx, %bx
    cmpw $0x1000, %ax
    jae 1f
    movb $4, %cl
    shlw %cl, %ax
    movw %ax, %bx
1:
    movw %bx, %sp
    xorw %ax, %ax
    movw %ax, %es
    movw $dos_note_break, %es:0x23*4
    movw %cs, %es:0x23*4+2
    movw $dos_fail_critical_error, %es:0x24*4
    movw %cs, %es:0x24*4+2
    movw %cs, %ax
    movw %ax, %es
    sti
    pushfw
    popw %ax
    andw $0x0fff, %ax
    pushw %ax
    popfw
    pushfw
    popw %ax
    andw $0xf000, %ax
    cmpw $0xf000, %ax
    je 2f
    orw $0xf000, %ax
    pushw %ax
    popfw
    pushfw
    popw %ax
    testw $0xf000, %ax
    jz 2f
    cmpw $__paragraphs_needed, %dx
    jae 3f
2:
    movw $0x4cff, %ax
    int $0x21
3:
    andw $0x0fff, %ax
    pushw %ax
    popfw
    cld
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    movl $__stack_top, %esp
    calll dos_main
    movb $0x4c, %ah
    int $0x21

    .section .note.GNU-stack, "", @progbits
