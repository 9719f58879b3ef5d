# Cross toolchain for the 64-bit Windows tree: the acquisition plug-ins, the simulated vendor
# libraries as real DLLs and a Windows build of the embedded host and its tests, run under Wine.
# Debian's mingw-w64 (g++-mingw-w64-x86-64, the posix threads flavour for std::thread) and wine64.
#   cmake -S . -B build/win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MEXPLUGINS_WIN32_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MEXPLUGINS_WIN32_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MEXPLUGINS_WIN32_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MEXPLUGINS_WIN32_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MEXPLUGINS_WIN32_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run through wine64 with a prefix inside the build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../wine64-run.sh ${CMAKE_BINARY_DIR}/wineprefix)
