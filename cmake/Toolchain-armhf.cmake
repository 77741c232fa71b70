# Cross build for the sounder board: 32-bit ARM, hard-float ABI (Debian armhf).
#   cmake -S . -B build/armhf -DCMAKE_TOOLCHAIN_FILE=cmake/Toolchain-armhf.cmake
# Target programs (gtest discovery, ctest) run explicitly under qemu-arm-static,
# so no binfmt_misc registration is needed on the build machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(VX_TARGET_TRIPLE arm-linux-gnueabihf)
set(VX_TARGET_SYSROOT /usr/${VX_TARGET_TRIPLE})

set(CMAKE_C_COMPILER ${VX_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VX_TARGET_TRIPLE}-g++)

# 64-bit time_t (glibc needs 64-bit file offsets with it) for everything
# built for the target, GoogleTest included: event lines, timers and file
# times stay right after January 2038.
# -Wno-psabi: GCC notes at every std::vector insert that GCC 7.1 changed how
# such arguments are passed; everything here is built by one compiler.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 -Wno-psabi")

# Headers, libraries and CMake packages come from the target tree only, so a
# host (x86_64) GTest or library can never be picked up by mistake; programs
# (tools run during the build) come from the host.
set(CMAKE_FIND_ROOT_PATH ${VX_TARGET_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L makes the emulator load the target's dynamic loader and shared libraries.
find_program(VX_QEMU_ARM NAMES qemu-arm-static qemu-arm NO_CMAKE_FIND_ROOT_PATH)
if(NOT VX_QEMU_ARM)
    set(VX_QEMU_ARM qemu-arm-static)
endif()
set(VX_TARGET_EXEC_WRAPPER ${VX_QEMU_ARM} -L ${VX_TARGET_SYSROOT})
find_program(VX_ENV_PROGRAM env NO_CMAKE_FIND_ROOT_PATH)
if(NOT VX_ENV_PROGRAM)
    set(VX_ENV_PROGRAM env)
endif()

# Every target program started by ctest or gtest discovery runs with
#   VX_TEST_EMULATED=1       tests skip what user-mode emulation cannot do
#                            (vxtest::RunningUnderEmulation);
#   VX_TEST_EXEC_WRAPPER     the emulator command line, put before another
#                            target program a test starts (vxtest::WrapForTarget),
# so ctest run by hand in the build tree behaves as in scripts/test.sh.
list(JOIN VX_TARGET_EXEC_WRAPPER " " _vx_wrapper_words)
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${VX_ENV_PROGRAM} VX_TEST_EMULATED=1 "VX_TEST_EXEC_WRAPPER=${_vx_wrapper_words}"
    ${VX_TARGET_EXEC_WRAPPER})
