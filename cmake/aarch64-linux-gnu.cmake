# Cross-builds for 64-bit Arm (arm64) with clang:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# Needs libc6-dev-arm64-cross, libstdc++-12-dev-arm64-cross and
# binutils-aarch64-linux-gnu; qemu-aarch64 (qemu-user) runs what it builds.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KZF_CROSS_TRIPLE aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/clang-cross-linux.cmake)
