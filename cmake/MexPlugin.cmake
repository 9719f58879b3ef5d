# add_mex_plugin(NAME SOURCES src... [INCLUDE_DIRS dir...] [LIBS lib...] [HELP file.m]
#                [COMPILE_OPTIONS opt...] [X11_SOURCES src... X11_LIBS lib... NO_X11_SOURCES src...])
#
# Sources may lie in several folders (a plug-in and the simulated vendor library it links on
# Linux); INCLUDE_DIRS are added for every host's build, and so are system libraries named in
# LIBS (plain names, as for -l). COMPILE_OPTIONS (understood by GCC and clang) are added for
# every host's build too. X11_SOURCES and X11_LIBS are what needs Xlib, built with
# MEXPLUGINS_X11; without it NO_X11_SOURCES take their place (the Octave package decides by
# whether Xlib's headers are there).
#
# Builds one plug-in from the same sources for every host we have:
#   - ${NAME}.so in ${MEXPLUGINS_PLUGIN_DIR}, for the embedded host (tests, fuzzing, benchmarks);
#   - ${NAME}.mex in ${MEXPLUGINS_OCTAVE_DIR} with mkoctfile, beside its help file, for Octave;
#   - ${NAME}.mexa64 with matlab_add_mex when CMake finds a MATLAB (32-bit array dimensions).
# Every plug-in also carries host/plugin/mex_version.cpp.
set(MEXPLUGINS_PLUGIN_DIR ${CMAKE_BINARY_DIR}/plugins)
set(MEXPLUGINS_OCTAVE_DIR ${CMAKE_BINARY_DIR}/octave)

find_package(Matlab QUIET COMPONENTS MX_LIBRARY)

# Plug-ins must really unload (fresh process-wide state after clear): no GNU-unique symbols,
# which g++ makes of statics in inline functions and which keep a library mapped for good.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-fno-gnu-unique MEXPLUGINS_HAVE_NO_GNU_UNIQUE)
set(MEXPLUGINS_PLUGIN_FLAGS)
if(MEXPLUGINS_HAVE_NO_GNU_UNIQUE)
  set(MEXPLUGINS_PLUGIN_FLAGS -fno-gnu-unique)
endif()

option(MEXPLUGINS_X11 "Build the parts of the plug-ins that need Xlib (lvcapture's live window)" ON)

if(MEXPLUGINS_OCTAVE)
  find_program(MKOCTFILE mkoctfile REQUIRED)
  find_program(OCTAVE_EXECUTABLE octave-cli REQUIRED)
  add_custom_target(octave_plugins ALL)
endif()

function(add_mex_plugin name)
  cmake_parse_arguments(PLUGIN "" "HELP" "SOURCES;INCLUDE_DIRS;LIBS;COMPILE_OPTIONS;X11_SOURCES;X11_LIBS;NO_X11_SOURCES"
                        ${ARGN})
  set(sources ${PLUGIN_SOURCES} ${CMAKE_SOURCE_DIR}/host/plugin/mex_version.cpp)
  # Recorded apart for the package, which picks its variant where it is built.
  set(recorded_x11_sources)
  foreach(src ${PLUGIN_X11_SOURCES})
    get_filename_component(abs ${src} ABSOLUTE)
    list(APPEND recorded_x11_sources ${abs})
  endforeach()
  set(recorded_no_x11_sources)
  foreach(src ${PLUGIN_NO_X11_SOURCES})
    get_filename_component(abs ${src} ABSOLUTE)
    list(APPEND recorded_no_x11_sources ${abs})
  endforeach()
  if(MEXPLUGINS_X11)
    list(APPEND sources ${recorded_x11_sources})
    list(APPEND PLUGIN_LIBS ${PLUGIN_X11_LIBS})
  else()
    list(APPEND sources ${recorded_no_x11_sources})
  endif()

  set(include_dirs)
  set(include_flags)
  # host/plugin: what every plug-in may include (error identifiers), in every host's build.
  foreach(dir ${CMAKE_SOURCE_DIR}/host/plugin ${PLUGIN_INCLUDE_DIRS})
    get_filename_component(abs ${dir} ABSOLUTE)
    list(APPEND include_dirs ${abs})
    list(APPEND include_flags -I${abs})
  endforeach()

  add_library(${name} MODULE ${sources})
  target_link_libraries(${name} PRIVATE mexhost ${PLUGIN_LIBS})
  target_include_directories(${name} PRIVATE ${include_dirs})
  mexplugins_strict(${name})
  target_compile_options(${name} PRIVATE ${MEXPLUGINS_PLUGIN_FLAGS} ${PLUGIN_COMPILE_OPTIONS})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so"
                        LIBRARY_OUTPUT_DIRECTORY ${MEXPLUGINS_PLUGIN_DIR})

  # What the Octave package (package/) and the MATLAB build make this plug-in from.
  set(recorded_sources)
  foreach(src ${sources})
    get_filename_component(abs ${src} ABSOLUTE)
    list(APPEND recorded_sources ${abs})
  endforeach()
  set(recorded_help)
  if(PLUGIN_HELP)
    get_filename_component(recorded_help ${PLUGIN_HELP} ABSOLUTE)
  endif()
  set_property(GLOBAL APPEND PROPERTY MEXPLUGINS_PLUGINS ${name})
  set_property(GLOBAL PROPERTY MEXPLUGINS_${name}_SOURCES ${recorded_sources})
  set_property(GLOBAL PROPERTY MEXPLUGINS_${name}_INCLUDE_DIRS ${include_dirs})
  set_property(GLOBAL PROPERTY MEXPLUGINS_${name}_COMPILE_OPTIONS ${PLUGIN_COMPILE_OPTIONS})
  set_property(GLOBAL PROPERTY MEXPLUGINS_${name}_HELP ${recorded_help})
  set_property(GLOBAL PROPERTY MEXPLUGINS_${name}_LIBRARIES ${PLUGIN_LIBS})
  set_property(GLOBAL PROPERTY MEXPLUGINS_${name}_X11_SOURCES ${recorded_x11_sources})
  set_property(GLOBAL PROPERTY MEXPLUGINS_${name}_NO_X11_SOURCES ${recorded_no_x11_sources})
  set_property(GLOBAL PROPERTY MEXPLUGINS_${name}_X11_LIBRARIES ${PLUGIN_X11_LIBS})
  if(MEXPLUGINS_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()

  if(MEXPLUGINS_OCTAVE)
    set(abs_sources ${recorded_sources})
    set(output ${MEXPLUGINS_OCTAVE_DIR}/${name}.mex)
    list(TRANSFORM PLUGIN_LIBS PREPEND -l OUTPUT_VARIABLE lib_flags)
    # mkoctfile tracks no includes: rebuild on any header beside the sources.
    file(GLOB headers ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    foreach(dir ${include_dirs})
      file(GLOB more ${dir}/*.h)
      list(APPEND headers ${more})
    endforeach()
    # mkoctfile runs g++, which has -fno-gnu-unique, whatever compiler CMake uses.
    string(JOIN " " flags -O2 -std=c++17 -fno-gnu-unique ${include_flags} -include ${CMAKE_SOURCE_DIR}/host/realhost/mex_compat.h
           ${MEXPLUGINS_WARNINGS} ${MEXPLUGINS_FP_FLAGS} ${PLUGIN_COMPILE_OPTIONS})
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${MEXPLUGINS_OCTAVE_DIR}
      COMMAND ${CMAKE_COMMAND} -E env "CXXFLAGS=${flags}" ${MKOCTFILE} --mex -o ${output} ${abs_sources} ${lib_flags}
      DEPENDS ${abs_sources} ${headers} ${CMAKE_SOURCE_DIR}/host/realhost/mex_compat.h
      COMMENT "Building ${name}.mex for Octave"
      VERBATIM)
    set(outputs ${output})
    if(PLUGIN_HELP)
      get_filename_component(help ${PLUGIN_HELP} ABSOLUTE)
      get_filename_component(help_name ${PLUGIN_HELP} NAME)
      add_custom_command(
        OUTPUT ${MEXPLUGINS_OCTAVE_DIR}/${help_name}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${MEXPLUGINS_OCTAVE_DIR}
        COMMAND ${CMAKE_COMMAND} -E copy ${help} ${MEXPLUGINS_OCTAVE_DIR}/${help_name}
        DEPENDS ${help}
        VERBATIM)
      list(APPEND outputs ${MEXPLUGINS_OCTAVE_DIR}/${help_name})
    endif()
    add_custom_target(${name}_octave DEPENDS ${outputs})
    add_dependencies(octave_plugins ${name}_octave)
  endif()

  if(Matlab_FOUND)
    set(documentation)
    if(PLUGIN_HELP)
      set(documentation DOCUMENTATION ${recorded_help})
    endif()
    matlab_add_mex(NAME ${name}_matlab SRC ${sources} OUTPUT_NAME ${name} LINK_TO ${PLUGIN_LIBS} ${documentation})
    target_include_directories(${name}_matlab PRIVATE ${include_dirs})
    target_compile_definitions(${name}_matlab PRIVATE MX_COMPAT_32)
    target_compile_options(${name}_matlab PRIVATE -include ${CMAKE_SOURCE_DIR}/host/realhost/mex_compat.h
                           ${MEXPLUGINS_FP_FLAGS} ${PLUGIN_COMPILE_OPTIONS})
  endif()
endfunction()

# add_octave_function(FILE.m): a function written in the host's language beside the plug-ins
# (the same file for Octave and MATLAB): copied beside the Octave plug-ins and shipped in the
# Octave package.
function(add_octave_function file)
  get_filename_component(abs ${file} ABSOLUTE)
  get_filename_component(name ${file} NAME_WE)
  set_property(GLOBAL APPEND PROPERTY MEXPLUGINS_M_FUNCTIONS ${name})
  set_property(GLOBAL PROPERTY MEXPLUGINS_${name}_FILE ${abs})
  if(MEXPLUGINS_OCTAVE)
    set(output ${MEXPLUGINS_OCTAVE_DIR}/${name}.m)
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${MEXPLUGINS_OCTAVE_DIR}
      COMMAND ${CMAKE_COMMAND} -E copy ${abs} ${output}
      DEPENDS ${abs}
      VERBATIM)
    add_custom_target(${name}_octave DEPENDS ${output})
    add_dependencies(octave_plugins ${name}_octave)
  endif()
endfunction()
