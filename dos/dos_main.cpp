// What the DOS program's entry point, _start in start.S, runs once the
// processor, the stack and .bss are ready.
#include "manual/manual_build.h"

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
