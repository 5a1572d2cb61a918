# Cross-builds for IBM Z (s390x), a big-endian machine, with clang:
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
# Needs libc6-dev-s390x-cross, libstdc++-12-dev-s390x-cross and
# binutils-s390x-linux-gnu; qemu-s390x (qemu-user) runs what it builds.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(KZF_CROSS_TRIPLE s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/clang-cross-linux.cmake)
