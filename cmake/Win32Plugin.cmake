# The 32-bit Windows build of the plug-ins that exist only for Windows (the frame grabbers).
# Configured as its own tree with the mingw toolchain (scripts/test.sh does it):
#   cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-w64-mingw32.cmake
#
# add_win32_plugin(NAME SOURCES src... [DEF_FILES lib.def...] [CLASS_DEF_FILES lib.def...]
#                  [MATLAB_CLASS_DEF_FILES lib.def...] [RESOURCES file.rc...] [INCLUDE_DIRS dir...] [SYSTEM_LIBRARIES lib...])
#
# Builds NAME.mexw32 in ${MEXPLUGINS_WIN32_PLUGIN_DIR} against host/mex.h and mingw's
# <windows.h>:
#   - it links the host's libmx.dll and libmex.dll through import libraries made from
#     cmake/win32/libmx.def and libmex.def, and each vendor library through an import library
#     made from its DEF_FILES entry (`LIBRARY NAME.DLL`, then `name@bytes @ORDINAL NONAME` per
#     call), so the vendor calls are bound by ordinal;
#   - it exports mexFunction only, links the compiler's runtime statically (the host machine
#     has no mingw DLLs) and carries the string resources 100 "MATLAB 5.2 native" and
#     101 "not inlined" (cmake/win32/mex_version.rc) beside any RESOURCES;
#   - CLASS_DEF_FILES are vendor libraries that export C++ classes: their .def binds the
#     functions by ordinal as above and lists the class members by (decorated) name, as
#     `ours == theirs` where our compiler's names differ from the library's;
#     MATLAB_CLASS_DEF_FILES, when given, replace them for a build with MATLAB's compiler;
#   - SYSTEM_LIBRARIES are Windows system libraries to link (user32, gdi32, ...).
# The test NAME_win32_inspect reads the result with objdump: it exports mexFunction, imports
# from each DEF_FILES library exactly the ordinals its .def lists, by ordinal, imports no DLL
# but those, the host's, the system libraries named and KERNEL32/msvcrt, and holds the two
# strings; from each CLASS_DEF_FILES library it imports exactly the ordinals and the names listed.
enable_language(RC)

set(MEXPLUGINS_WIN32_PLUGIN_DIR ${CMAKE_BINARY_DIR}/plugins)
set(MEXPLUGINS_WIN32_IMPORT_DIR ${CMAKE_BINARY_DIR}/import-libraries)
set(MEXPLUGINS_WIN32_DIR ${CMAKE_CURRENT_LIST_DIR}/win32)
if(NOT MEXPLUGINS_WIN32_TRIPLE)
  set(MEXPLUGINS_WIN32_TRIPLE i686-w64-mingw32)
endif()
find_program(MEXPLUGINS_WIN32_DLLTOOL ${MEXPLUGINS_WIN32_TRIPLE}-dlltool REQUIRED)
find_program(MEXPLUGINS_WIN32_OBJDUMP ${MEXPLUGINS_WIN32_TRIPLE}-objdump REQUIRED)
find_program(MEXPLUGINS_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(MEXPLUGINS_PYTHON3 python3 REQUIRED)

# A 32-bit MATLAB, when CMake finds one: the plug-ins are built for it as well (NAME_matlab).
find_package(Matlab QUIET COMPONENTS MX_LIBRARY)

# The import library made from `def`, once per build tree: its file in `out_lib`, the target
# that makes it in `out_target`.
function(mexplugins_win32_import_library def out_lib out_target)
  get_filename_component(def ${def} ABSOLUTE)
  get_filename_component(stem ${def} NAME_WE)
  string(REGEX REPLACE "^lib" "" base ${stem})
  set(lib ${MEXPLUGINS_WIN32_IMPORT_DIR}/lib${base}.a)
  set(target win32_import_${stem})
  if(NOT TARGET ${target})
    add_custom_command(
      OUTPUT ${lib}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${MEXPLUGINS_WIN32_IMPORT_DIR}
      COMMAND ${MEXPLUGINS_WIN32_DLLTOOL} --input-def ${def} --output-lib ${lib}
      DEPENDS ${def}
      COMMENT "Import library lib${base}.a from ${stem}.def"
      VERBATIM)
    add_custom_target(${target} DEPENDS ${lib})
  endif()
  set(${out_lib} ${lib} PARENT_SCOPE)
  set(${out_target} ${target} PARENT_SCOPE)
endfunction()

function(add_win32_plugin name)
  cmake_parse_arguments(PLUGIN "" "" "SOURCES;DEF_FILES;CLASS_DEF_FILES;MATLAB_CLASS_DEF_FILES;RESOURCES;INCLUDE_DIRS;SYSTEM_LIBRARIES"
                        ${ARGN})

  set(exports ${CMAKE_CURRENT_BINARY_DIR}/${name}_exports.def)
  file(WRITE ${exports} "EXPORTS\n    mexFunction\n")

  add_library(${name}_win32 MODULE ${PLUGIN_SOURCES} ${MEXPLUGINS_WIN32_DIR}/mex_version.rc ${PLUGIN_RESOURCES}
                                   ${exports})
  target_include_directories(${name}_win32 PRIVATE ${CMAKE_SOURCE_DIR}/host ${PLUGIN_INCLUDE_DIRS})
  target_compile_options(${name}_win32 PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:${MEXPLUGINS_WARNINGS} ${MEXPLUGINS_FP_FLAGS}>)
  target_link_options(${name}_win32 PRIVATE -static-libgcc -static-libstdc++ -static)
  set_target_properties(${name}_win32 PROPERTIES PREFIX "" SUFFIX ".mexw32" OUTPUT_NAME ${name}
                        LIBRARY_OUTPUT_DIRECTORY ${MEXPLUGINS_WIN32_PLUGIN_DIR})

  set(vendor_defs)
  foreach(def ${MEXPLUGINS_WIN32_DIR}/libmx.def ${MEXPLUGINS_WIN32_DIR}/libmex.def ${PLUGIN_DEF_FILES}
              ${PLUGIN_CLASS_DEF_FILES})
    mexplugins_win32_import_library(${def} lib target)
    target_link_libraries(${name}_win32 PRIVATE ${lib})
    add_dependencies(${name}_win32 ${target})
  endforeach()
  foreach(def ${PLUGIN_DEF_FILES})
    get_filename_component(abs ${def} ABSOLUTE)
    list(APPEND vendor_defs --vendor-def ${abs})
  endforeach()
  foreach(def ${PLUGIN_CLASS_DEF_FILES})
    get_filename_component(abs ${def} ABSOLUTE)
    list(APPEND vendor_defs --class-def ${abs})
  endforeach()
  target_link_libraries(${name}_win32 PRIVATE ${PLUGIN_SYSTEM_LIBRARIES})

  # The same sources for MATLAB's own libmx/libmex, linking the vendor libraries the same way,
  # with the help file beside the sources as the documentation.
  if(Matlab_FOUND)
    set(vendor_libs)
    set(vendor_targets)
    # Microsoft's compiler names class members as the vendor does: no aliases needed.
    if(NOT PLUGIN_MATLAB_CLASS_DEF_FILES)
      set(PLUGIN_MATLAB_CLASS_DEF_FILES ${PLUGIN_CLASS_DEF_FILES})
    endif()
    foreach(def ${PLUGIN_DEF_FILES} ${PLUGIN_MATLAB_CLASS_DEF_FILES})
      mexplugins_win32_import_library(${def} lib target)
      list(APPEND vendor_libs ${lib})
      list(APPEND vendor_targets ${target})
    endforeach()
    set(documentation)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}.m)
      set(documentation DOCUMENTATION ${CMAKE_CURRENT_SOURCE_DIR}/${name}.m)
    endif()
    matlab_add_mex(NAME ${name}_matlab SRC ${PLUGIN_SOURCES} OUTPUT_NAME ${name} ${documentation}
                   LINK_TO ${vendor_libs} ${PLUGIN_SYSTEM_LIBRARIES})
    add_dependencies(${name}_matlab ${vendor_targets})
    target_include_directories(${name}_matlab PRIVATE ${PLUGIN_INCLUDE_DIRS})
    target_compile_definitions(${name}_matlab PRIVATE MX_COMPAT_32)
    target_compile_options(${name}_matlab PRIVATE -include ${CMAKE_SOURCE_DIR}/host/realhost/mex_compat.h
                           ${MEXPLUGINS_FP_FLAGS})
  endif()

  set(allowed)
  foreach(lib ${PLUGIN_SYSTEM_LIBRARIES})
    list(APPEND allowed --allow-dll ${lib}.dll)
  endforeach()
  add_test(NAME ${name}_win32_inspect
           COMMAND ${MEXPLUGINS_PYTHON3} ${MEXPLUGINS_WIN32_DIR}/inspect_plugin.py
                   --objdump ${MEXPLUGINS_WIN32_OBJDUMP}
                   --host-def ${MEXPLUGINS_WIN32_DIR}/libmx.def --host-def ${MEXPLUGINS_WIN32_DIR}/libmex.def
                   ${vendor_defs} ${allowed} --resources ${MEXPLUGINS_WIN32_DIR}/mex_version.rc
                   $<TARGET_FILE:${name}_win32>)
endfunction()
