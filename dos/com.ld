/* A .COM program: one segment, loaded at offset 100h after the program
   segment prefix. The file holds code and data; .bss, the heap and the stack
   follow it in memory, and all of it must end inside the 64 KiB segment.
   The link makes an ELF file, so that --gc-sections can see which sections
   are reached from _start and drop the rest; objcopy then copies what is
   loaded to the flat .COM. */
OUTPUT_FORMAT("elf32-i386")
ENTRY(_start)

SECTIONS
{
  . = 0x100;
  .text : { *(.startup) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .init_array : { *(.init_array .init_array.*) }
  .bss (NOLOAD) : ALIGN(16) {
    __bss_start = .;
    *(.bss .bss.*) *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }
  . = . + 0x1000;
  __stack_top = ALIGN(16);
  __paragraphs_needed = (__stack_top + 15) / 16;
  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.debug*) }
}

/* Nothing may run before the program: there is no code that would call
   static constructors. */
ASSERT(SIZEOF(.init_array) == 0, "static constructors are not run in the DOS build")
ASSERT(__stack_top <= 0xFFFE, "the program, its data and its stack exceed one 64 KiB segment")
