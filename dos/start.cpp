// The entry point of the DOS program. DOS loads a .COM at offset 100h of one
// segment, with every segment register pointing at it, and jumps to its
// first byte.
#include "manual/manual_build.h"

// _start makes sure the segment DOS gave the program reaches the end of its
// stack, clears .bss, sets a stack pointer whose upper half is zero (the
// 32-bit code addresses the stack through ESP), runs the build and ends the
// program with its status through int 21h, function 4Ch. Word 2 of the
// program segment prefix, at offset 0, is the first segment past the memory
// DOS gave the program.
asm(R"(
    .section .startup, "ax"
    .globl _start
_start:
    cld
    movw 2, %ax
    movw %cs, %bx
    subw %bx, %ax
    cmpw $__paragraphs_needed, %ax
    jae 1f
    movw $0x4cff, %ax
    int $0x21
1:
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    movl $__stack_top, %esp
    calll dos_main
    movb $0x4c, %ah
    int $0x21
)");

namespace {

// The major version of DOS. Version 3.0 is the first that lets a
// critical-error handler answer Fail, which the program relies on.
unsigned dos_major_version() {
  unsigned ax = 0x3000;
  asm volatile("int $0x21" : "+a"(ax) : : "ebx", "ecx", "cc");
  return ax & 0xFFU;
}

}  // namespace

extern "C" int dos_main() {
  if (dos_major_version() < 3) return manual::exit_failure;
  return manual::build_manual();
}
