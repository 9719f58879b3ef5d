# Warnings are errors in our own code; floating-point contraction is off so that every build
# computes the same bits as the formulas read.
set(MEXPLUGINS_WARNINGS -Wall -Wextra -Werror -Wshadow -Wconversion -Wno-sign-conversion)
set(MEXPLUGINS_FP_FLAGS -ffp-contract=off)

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
