# Runs the demo into a fresh OUTDIR, in a fresh home folder as on a new machine (no Octave
# folders there yet), and checks that it printed no error and that each figure is a PNG file of
# some size.
file(REMOVE_RECURSE ${OUTDIR})
set(home ${OUTDIR}-home)
file(REMOVE_RECURSE ${home})
file(MAKE_DIRECTORY ${home})
execute_process(COMMAND ${CMAKE_COMMAND} -E env HOME=${home} --unset=XDG_DATA_HOME --unset=XDG_CONFIG_HOME
                        --unset=XDG_STATE_HOME
                        ${OCTAVE} --no-gui --no-init-file --no-history --quiet --eval
                        "addpath('${PLUGINS}'); addpath('${DEMO}'); demo_plugins('${OUTDIR}');"
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the demo failed: ${result}")
endif()
# Octave reports a failure at exit (such as an unwritable history file) only as such a line.
if("\n${out}\n${err}" MATCHES "\nerror:[^\n]*")
  message(FATAL_ERROR "the demo printed an error: ${CMAKE_MATCH_0}")
endif()
foreach(name linking models acquisition)
  set(png ${OUTDIR}/${name}.png)
  if(NOT EXISTS ${png})
    message(FATAL_ERROR "the demo wrote no ${name}.png")
  endif()
  file(READ ${png} magic LIMIT 8 HEX)
  file(SIZE ${png} size)
  if(NOT magic STREQUAL "89504e470d0a1a0a" OR size LESS 10000)
    message(FATAL_ERROR "${name}.png is no picture: ${size} bytes starting ${magic}")
  endif()
  message(STATUS "${name}.png: ${size} bytes")
endforeach()
