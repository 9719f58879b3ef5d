# 32-bit Linux (i386) with Debian's cross compiler (g++-i686-linux-gnu). This machine's kernel
# runs no 32-bit program, so the tests run under qemu-user's qemu-i386. (Debian's gcc-multilib,
# for gcc -m32, conflicts with every cross compiler, the PowerPC one among them.)
#   cmake -S . -B build/i386 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

# It computes with x87 by default; our code adds SSE2 arithmetic (MEXPLUGINS_FP_FLAGS,
# cmake/Warnings.cmake).
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The cross libraries first: the machine's ld.so.cache names the 32-bit ones in /lib32 (multilib
# packages, another build of the C library), which hang the cross loader's threads.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386 -L /usr/i686-linux-gnu -E LD_LIBRARY_PATH=/usr/i686-linux-gnu/lib)
# The machine's GoogleTest is 64-bit: tests/CMakeLists.txt builds it from its sources instead
# (cmake/GoogleTest.cmake).
