# 32-bit Linux (i386) with Debian's multilib gcc (gcc-multilib, g++-multilib). This machine's
# kernel runs no 32-bit program, so the tests run under qemu-user's qemu-i386.
#   cmake -S . -B build/i386 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# -m32 alone computes with x87; our code adds SSE2 arithmetic (MEXPLUGINS_FP_FLAGS, cmake/Warnings.cmake).
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386)
# The machine's GoogleTest is 64-bit: tests/CMakeLists.txt builds it from its sources instead
# (cmake/GoogleTest.cmake).
