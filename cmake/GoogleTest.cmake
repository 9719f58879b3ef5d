# mexplugins_cross_gtest(): GoogleTest for a cross tree (32-bit Linux, Windows), where the
# machine's libgtest, built for x86-64 Linux, cannot be linked. Builds gtest and gtest_main from
# Debian's sources (googletest: /usr/src/googletest) with the tree's own compiler, under the
# names find_package(GTest) gives, GTest::gtest and GTest::gtest_main.
set(MEXPLUGINS_GTEST_SOURCE_DIR /usr/src/googletest/googletest CACHE PATH "GoogleTest's sources")

function(mexplugins_cross_gtest)
  if(TARGET GTest::gtest)
    return()
  endif()
  set(src ${MEXPLUGINS_GTEST_SOURCE_DIR})
  if(NOT EXISTS ${src}/src/gtest-all.cc)
    message(FATAL_ERROR "GoogleTest's sources not found in ${src} (Debian: googletest)")
  endif()
  find_package(Threads REQUIRED)
  add_library(mexplugins_gtest STATIC ${src}/src/gtest-all.cc)
  target_include_directories(mexplugins_gtest SYSTEM PUBLIC ${src}/include)
  target_include_directories(mexplugins_gtest PRIVATE ${src})
  target_link_libraries(mexplugins_gtest PUBLIC Threads::Threads)
  add_library(mexplugins_gtest_main STATIC ${src}/src/gtest_main.cc)
  target_link_libraries(mexplugins_gtest_main PUBLIC mexplugins_gtest)
  add_library(GTest::gtest ALIAS mexplugins_gtest)
  add_library(GTest::gtest_main ALIAS mexplugins_gtest_main)
endfunction()
