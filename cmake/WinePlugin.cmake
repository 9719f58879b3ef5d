# The 64-bit Windows tree (cmake/toolchains/x86_64-w64-mingw32.cmake), executed under wine64:
# the embedded host as a DLL (host/), the simulated vendor libraries as real DLLs, the
# acquisition plug-ins as NAME.mexw64 importing both, and the acquisition tests as programs.
# Everything lands in one folder, where the Windows loader looks for a program's DLLs first.
#
# add_wine_vendor_library(TARGET OUTPUT_NAME FILE SOURCES src... [DEF_FILES lib.def...]
#                         [EXPORT_ALL] [FORWARD_TO DLL] [INCLUDE_DIRS dir...] [LIBRARIES lib...])
#   Builds FILE (e.g. OLIMG32.DLL). The functions the DEF_FILES bind to ordinals are exported
#   under the same ordinals (NONAME stays NONAME), without the 32-bit stdcall suffixes, which
#   64-bit Windows does not have. EXPORT_ALL: every other global symbol is exported by name as
#   well: the class members under this compiler's names (which the plug-in imports) and the
#   simulation's controls. FORWARD_TO: the ordinals are forwarded to the same names in that DLL.
# add_wine_plugin(NAME SOURCES src... [INCLUDE_DIRS dir...] [LIBRARIES lib...] [VENDOR_DEF_FILES lib.def...])
#   Builds NAME.mexw64 exporting mexFunction only, linking the host DLL and LIBRARIES (vendor
#   library targets, Windows system libraries). With VENDOR_DEF_FILES the test NAME_win64_inspect
#   checks, as for the 32-bit plug-ins, that it imports from those libraries exactly their
#   ordinals, by ordinal only.
set(MEXPLUGINS_WINE_BIN ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${MEXPLUGINS_WINE_BIN})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${MEXPLUGINS_WINE_BIN})
set(MEXPLUGINS_WINE_RUN ${CMAKE_SOURCE_DIR}/cmake/wine64-run.sh ${CMAKE_BINARY_DIR}/wineprefix)
set(MEXPLUGINS_PLUGIN_SUFFIX .mexw64)
find_program(MEXPLUGINS_WIN64_OBJDUMP ${MEXPLUGINS_WIN32_TRIPLE}-objdump REQUIRED)
find_program(MEXPLUGINS_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(MEXPLUGINS_PYTHON3 python3 REQUIRED)
# The prefix has no mingw runtime DLLs: every module carries its own.
add_link_options(-static-libgcc -static-libstdc++ -static)
# Exports are our own names, never those of the static runtime linked in (winpthread comes in
# under both of its names).
add_link_options(-Wl,--exclude-libs,libgcc.a:libgcc_eh.a:libstdc++.a:libwinpthread.a:libpthread.a)

function(mexplugins_wine_def out name)
  cmake_parse_arguments(DEF "" "FORWARD_TO" "FILES" ${ARGN})
  set(text "LIBRARY ${name}\nEXPORTS\n")
  foreach(def ${DEF_FILES})
    get_filename_component(def ${def} ABSOLUTE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
    file(STRINGS ${def} lines REGEX "^[ \t]+[A-Za-z_][^ ]* @[0-9]+")
    foreach(line ${lines})
      string(STRIP "${line}" line)
      string(REGEX REPLACE "^([A-Za-z_][A-Za-z0-9_]*)@[0-9]+" "\\1" line "${line}")
      if(DEF_FORWARD_TO)
        string(REGEX REPLACE "^([^ ]+)" "\\1 = ${DEF_FORWARD_TO}.\\1" line "${line}")
      endif()
      string(APPEND text "    ${line}\n")
    endforeach()
  endforeach()
  file(WRITE ${out} "${text}")
endfunction()

function(add_wine_vendor_library target)
  cmake_parse_arguments(LIB "EXPORT_ALL" "OUTPUT_NAME;FORWARD_TO" "SOURCES;DEF_FILES;INCLUDE_DIRS;LIBRARIES" ${ARGN})
  set(def ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
  mexplugins_wine_def(${def} ${LIB_OUTPUT_NAME} FILES ${LIB_DEF_FILES} FORWARD_TO ${LIB_FORWARD_TO})
  add_library(${target} SHARED ${LIB_SOURCES} ${def})
  target_include_directories(${target} PRIVATE ${LIB_INCLUDE_DIRS})
  target_link_libraries(${target} PRIVATE ${LIB_LIBRARIES})
  target_compile_definitions(${target} PRIVATE MEXPLUGINS_VENDOR_LIBRARY)
  if(LIB_EXPORT_ALL)
    target_link_options(${target} PRIVATE -Wl,--export-all-symbols)
  endif()
  mexplugins_strict(${target})
  string(REGEX MATCH "\\.[^.]+$" suffix ${LIB_OUTPUT_NAME})
  string(REGEX REPLACE "\\.[^.]+$" "" stem ${LIB_OUTPUT_NAME})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${stem} SUFFIX ${suffix})
endfunction()

function(add_wine_plugin name)
  cmake_parse_arguments(PLUGIN "" "" "SOURCES;INCLUDE_DIRS;LIBRARIES;VENDOR_DEF_FILES" ${ARGN})
  set(exports ${CMAKE_CURRENT_BINARY_DIR}/${name}_exports.def)
  file(WRITE ${exports} "EXPORTS\n    mexFunction\n")
  add_library(${name} MODULE ${PLUGIN_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/win32/mex_version.rc ${exports})
  target_include_directories(${name} PRIVATE ${PLUGIN_INCLUDE_DIRS})
  target_link_libraries(${name} PRIVATE mexhost ${PLUGIN_LIBRARIES})
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:${MEXPLUGINS_WARNINGS} ${MEXPLUGINS_FP_FLAGS}>)
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ${MEXPLUGINS_PLUGIN_SUFFIX})
  if(PLUGIN_VENDOR_DEF_FILES)
    set(defs)
    foreach(def ${PLUGIN_VENDOR_DEF_FILES})
      get_filename_component(def ${def} ABSOLUTE)
      list(APPEND defs --vendor-def ${def})
    endforeach()
    add_test(NAME ${name}_win64_inspect
             COMMAND ${MEXPLUGINS_PYTHON3} ${CMAKE_SOURCE_DIR}/cmake/win32/inspect_plugin.py
                     --objdump ${MEXPLUGINS_WIN64_OBJDUMP} ${defs} --allow-dll $<TARGET_FILE_NAME:mexhost>
                     --resources ${CMAKE_SOURCE_DIR}/cmake/win32/mex_version.rc $<TARGET_FILE:${name}>)
  endif()
endfunction()
