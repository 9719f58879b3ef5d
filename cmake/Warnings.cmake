# Warnings are errors in our own code; floating-point contraction is off so that every build
# computes the same bits as the formulas read.
set(MEXPLUGINS_WARNINGS -Wall -Wextra -Werror -Wshadow -Wconversion -Wno-sign-conversion)
set(MEXPLUGINS_FP_FLAGS -ffp-contract=off)
# 32-bit x86 Linux computes in x87 registers by default: 80-bit intermediates, rounded to double
# only when spilled. Built so, the 32-bit tree's results differed from the 64-bit build's and
# from the tests' plain formulas, spangridcut's grid and all-pairs searches disagreed, and so did
# the assignment solver's heap and linear searches. SSE2 rounds every operation to double, as
# x86-64 does (any processor since the Pentium 4 has it).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$")
  list(APPEND MEXPLUGINS_FP_FLAGS -msse2 -mfpmath=sse)
endif()

if(MEXPLUGINS_SANITIZE)
  set(MEXPLUGINS_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${MEXPLUGINS_SANITIZER_FLAGS})
  add_link_options(${MEXPLUGINS_SANITIZER_FLAGS})
endif()

if(MEXPLUGINS_TSAN)
  set(MEXPLUGINS_TSAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  add_compile_options(${MEXPLUGINS_TSAN_FLAGS})
  add_link_options(${MEXPLUGINS_TSAN_FLAGS})
endif()

function(mexplugins_strict target)
  target_compile_options(${target} PRIVATE ${MEXPLUGINS_WARNINGS} ${MEXPLUGINS_FP_FLAGS})
endfunction()
