# cmake -DOBJDUMP=... -DDIR=... -P NoFusedMultiplyAdd.cmake: fails when a plug-in in DIR holds a
# fused multiply-add (PowerPC's fmadd, fmsub, fnmadd, fnmsub and their single forms), which
# rounds once where the formula rounds twice: our code is built without contraction
# (MEXPLUGINS_FP_FLAGS), so that every processor computes the same bits.
file(GLOB plugins ${DIR}/*.so)
if(NOT plugins)
  message(FATAL_ERROR "no plug-ins in ${DIR}")
endif()
foreach(plugin ${plugins})
  execute_process(COMMAND ${OBJDUMP} -d ${plugin} OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${OBJDUMP} -d ${plugin} failed")
  endif()
  string(REGEX MATCHALL "\tfn?m(add|sub)s?[ \t][^\n]*" fused "${listing}")
  list(LENGTH fused count)
  if(count GREATER 0)
    list(GET fused 0 first)
    message(SEND_ERROR "${plugin}: ${count} fused multiply-adds, e.g. ${first}")
  endif()
endforeach()
