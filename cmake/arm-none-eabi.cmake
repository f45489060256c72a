# The chip's core, for compiling the firmware as it would be built for the board:
#   cmake -S . -B build/chip -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/arm-none-eabi.cmake
#   cmake --build build/chip
# Every firmware target is compiled (the tests, the simulated board and the programs
# that run on the host are left out) against the platform headers and the chip-side
# backend of the register-access facade, with newlib's C library. Nothing is linked: the
# vendor's start-up code, linker script and platform libraries are not part of the tree.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# The core's flags; the optimisation a release uses (-Os) is added by the top-level
# CMakeLists.txt, so that a chip build configured before keeps to it too.
set(CMAKE_C_FLAGS_INIT "-mcpu=cortex-m4 -mthumb -mfloat-abi=hard -mfpu=fpv4-sp-d16")
set(CMAKE_CXX_FLAGS_INIT "-mcpu=cortex-m4 -mthumb -mfloat-abi=hard -mfpu=fpv4-sp-d16")
# The firmware's link: newlib's low-level write is wrapped, so that any path of the C
# library that would write to a file descriptor (a stream write such as fprintf or fputs
# to a file) ends in the firmware's __wrap__write_r (lib/sl_glue), a fatal stop. Console
# output goes through the redirected console functions instead (core_libs/lib/print).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--wrap=_write_r")
set(KOVALUME_CHIP ON CACHE BOOL "Compile the firmware for the chip's core" FORCE)
