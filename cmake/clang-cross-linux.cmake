# The part the Linux cross toolchain files share: clang with --target, the
# target's C and C++ libraries from Debian's cross packages
# (libc6-dev-ARCH-cross, libstdc++-12-dev-ARCH-cross) and its binutils
# (binutils-TRIPLE). The programs are linked statically, so that qemu-user
# runs them with no sysroot; the tests built here run under it as well.
# -DKZF_CROSS_STATIC=OFF links them against the target's shared libraries
# instead, as the release's Debian packages for the target need them, and
# qemu-user then runs them with -L /usr/TRIPLE.
# Set KZF_CROSS_TRIPLE and CMAKE_SYSTEM_PROCESSOR before including this.
set(CMAKE_SYSTEM_NAME Linux)

find_program(CMAKE_CXX_COMPILER NAMES clang++ clang++-14 REQUIRED)
set(CMAKE_CXX_COMPILER_TARGET ${KZF_CROSS_TRIPLE})

set(CMAKE_FIND_ROOT_PATH /usr/${KZF_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The checks' own builds (try_compile) link as the project does.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KZF_CROSS_STATIC)
if(NOT DEFINED KZF_CROSS_STATIC OR KZF_CROSS_STATIC)
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
endif()

find_program(KZF_CROSS_EMULATOR NAMES qemu-${CMAKE_SYSTEM_PROCESSOR} qemu-${CMAKE_SYSTEM_PROCESSOR}-static)
if(KZF_CROSS_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KZF_CROSS_EMULATOR})
endif()
