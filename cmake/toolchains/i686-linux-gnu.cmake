# 32-bit Linux (i386) with Debian's cross compiler (g++-i686-linux-gnu): Debian's multilib gcc
# cannot be installed beside other cross compilers (the PowerPC one). This machine's kernel runs
# no 32-bit program, so the tests run under qemu-user's qemu-i386, against the system's 32-bit
# runtime (libc6-i386, lib32stdc++6) rather than the cross sysroot's: under qemu-i386 the cross
# sysroot's C library hangs in the first thread a program starts.
#   cmake -S . -B build/i386 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
# The compiler's default computes with x87; our code adds SSE2 arithmetic (MEXPLUGINS_FP_FLAGS,
# cmake/Warnings.cmake).

set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386)
# The machine's GoogleTest is 64-bit: tests/CMakeLists.txt builds it from its sources instead
# (cmake/GoogleTest.cmake).
