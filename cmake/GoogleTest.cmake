# googletest for cross trees (mingw-w64, gcc -m32): Debian ships libraries for the native
# build only, and its sources in /usr/src/googletest, which are built here for the target.
#   mexplugins_cross_gtest()   makes GTest::gtest and GTest::gtest_main
function(mexplugins_cross_gtest)
  find_package(GTest QUIET)
  if(GTest_FOUND OR TARGET GTest::gtest)
    return()
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
endfunction()
