# The accuracy note of the four Kalman functions is written once, in
# armakalman/kalman_accuracy.txt, and filled in by the build: into their help files (which
# Octave, the Octave package and MATLAB's DOCUMENTATION take from the build) and into a header
# for the Python docstrings.
get_filename_component(MEXPLUGINS_KALMAN_ACCURACY_FILE ${CMAKE_CURRENT_LIST_DIR}/../armakalman/kalman_accuracy.txt
                       ABSOLUTE)

# The note, its lines joined by SEPARATOR (a newline and what each further line starts with).
function(mexplugins_kalman_accuracy out separator)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MEXPLUGINS_KALMAN_ACCURACY_FILE})
  file(READ ${MEXPLUGINS_KALMAN_ACCURACY_FILE} text)
  string(STRIP "${text}" text)
  string(REPLACE "\n" "${separator}" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# mexplugins_kalman_help(NAME...): NAME.m of the current source folder into the current binary
# folder, its line "%   @KALMAN_ACCURACY@" replaced by the note as comment lines; NAME_help is
# set to the file written, the help file to give add_mex_plugin().
function(mexplugins_kalman_help)
  mexplugins_kalman_accuracy(KALMAN_ACCURACY "\n%   ")
  foreach(name ${ARGN})
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/${name}.m ${CMAKE_CURRENT_BINARY_DIR}/${name}.m @ONLY)
    set(${name}_help ${CMAKE_CURRENT_BINARY_DIR}/${name}.m PARENT_SCOPE)
  endforeach()
endfunction()

# mexplugins_kalman_accuracy_header(PATH): a header declaring the note as kKalmanAccuracy.
function(mexplugins_kalman_accuracy_header path)
  mexplugins_kalman_accuracy(KALMAN_ACCURACY "\n")
  file(CONFIGURE OUTPUT ${path} @ONLY CONTENT
       "// Written by the build from armakalman/kalman_accuracy.txt.\n#pragma once\n\ninline constexpr const char* kKalmanAccuracy = R\"note(@KALMAN_ACCURACY@)note\";\n")
endfunction()
