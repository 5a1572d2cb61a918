# Builds for x86-64 as a native build does, and runs what it builds, the
# tests too, under qemu-x86_64, which with QEMU_CPU=Nehalem in the
# environment (the test preset sets it) is a processor with SSE4.2 and
# POPCNT but no AVX and no BMI: a build whose scans leak the instructions of
# another build's file fails there.
#   cmake --preset without-avx && cmake --build --preset without-avx && ctest --preset without-avx
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
find_program(KZF_CROSS_EMULATOR NAMES qemu-x86_64 qemu-x86_64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KZF_CROSS_EMULATOR})
