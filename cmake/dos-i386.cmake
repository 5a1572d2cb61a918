# Cross-builds KZFMAN.COM, a real-mode MS-DOS program for an 80386 or later:
#   cmake -S . -B build-dos -DCMAKE_TOOLCHAIN_FILE=cmake/dos-i386.cmake
#
# clang compiles C++ into 16-bit code (-m16) with no run-time library, and
# GNU ld lays code, data and stack out in the one segment of a .COM file,
# through dos/com.ld. The C++ headers are the 32-bit ones of g++-multilib;
# only their header-only parts are used.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(KZF_TARGET_DOS ON)

find_program(CMAKE_CXX_COMPILER NAMES clang++ clang++-14 REQUIRED)
# The startup code, dos/start.S, is assembled by clang as 16-bit code too.
find_program(CMAKE_ASM_COMPILER NAMES clang clang-14 REQUIRED)
set(CMAKE_ASM_FLAGS_INIT "-m16 -march=i386")
find_program(KZF_DOS_LINKER NAMES ld ld.bfd REQUIRED)
find_program(KZF_DOS_OBJCOPY NAMES objcopy REQUIRED)

set(CMAKE_CXX_FLAGS_INIT
  "-m16 -march=i386 -mno-sse -mno-mmx -ffreestanding -fno-exceptions -fno-rtti \
-fno-asynchronous-unwind-tables -fno-unwind-tables -fno-threadsafe-statics \
-fno-stack-protector -fno-pic -ffunction-sections -fdata-sections")
# -O3, -O2 and -Os ran as fast in bench/dos_cycles.sh, and -O3 gave the
# smallest program, since its inlining leaves fewer calls and frames. Set
# whole, so that no other -O option follows it.
set(CMAKE_CXX_FLAGS_RELEASE "-O3 -DNDEBUG" CACHE STRING "Flags for the release build of KZFMAN.COM")

# The compiler cannot link a test program on its own: the .COM's startup
# code and library are part of this project.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Linked to ELF, where unused sections can be dropped, then copied to the
# flat .COM: one command of the rule each.
set(CMAKE_CXX_LINK_EXECUTABLE
  "\"${KZF_DOS_LINKER}\" -m elf_i386 --gc-sections --no-warn-rwx-segments -T \"${CMAKE_CURRENT_LIST_DIR}/../dos/com.ld\" -o <TARGET>.elf <OBJECTS> <LINK_LIBRARIES>"
  "\"${KZF_DOS_OBJCOPY}\" -O binary <TARGET>.elf <TARGET>")
