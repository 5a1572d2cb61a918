/* The program's Ctrl-Break (int 23h) and critical-error (int 24h) handlers,
   which start.S installs before the first DOS call. They run inside DOS,
   with the interrupted program's registers, and tell the platform calls
   (os_file_dos.cpp) what happened through two flags.

   A critical error (a drive not ready, a write-protected diskette, a read
   fault) is answered with Fail (AL = 3), so the call fails instead of DOS
   asking "Abort, Retry, Fail?" and waiting for a key; it is noted as well,
   as DOS may end a failed read short with the carry flag clear, which would
   pass for the end of the file.

   Ctrl-Break or Ctrl-C only notes that it came: every call from then on
   counts as failed, and none that reads, writes or destroys anything is
   started, so the run ends like any other failed run, with its files closed
   and status 255, never with a status of 0 for a manual cut short. DOS runs
   int 23h at the start of the call that noticed the key and then still
   makes that call, with the registers the handler leaves. So the handler
   turns the call into one that changes nothing, function 19h (which drive
   is current): a key noticed by the delete of an old kzf.doc, a create or a
   write never lets that call go through. A key noticed by the final call,
   the exit itself, turns its status into 255 instead.

   The flags are in .data, which is loaded with the program, as the handlers
   may run at the entry point's first DOS call, before .bss is known to lie
   inside the program's memory and before it is cleared. Plain 16-bit code:
   an iret here must pop the 16-bit frame the interrupt pushed. */
    .code16
    .text
    .globl dos_fail_critical_error
dos_fail_critical_error:
    movb $1, %cs:dos_critical_error
    movb $3, %al
    iret

    .globl dos_note_break
dos_note_break:
    movb $1, %cs:dos_break_requested
    cmpb $0x4c, %ah
    jne 1f
    movb $0xff, %al
    iret
1:
    movb $0x19, %ah
    iret

    .section .data.dos_flags, "aw"
    .globl dos_break_requested
dos_break_requested:
    .byte 0
    .globl dos_critical_error
dos_critical_error:
    .byte 0

    .section .note.GNU-stack, "", @progbits
