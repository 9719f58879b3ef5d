# cmake -DLIST_FILE=... -DPACKAGE_DIR=... -DPACKAGE_NAME=... -P make_package.cmake
# Copies the package's files into PACKAGE_DIR/PACKAGE_NAME, appends each function's tests to its
# help file, and packs the folder into PACKAGE_DIR/PACKAGE_NAME.tar.gz.
include(${LIST_FILE})
set(root ${PACKAGE_DIR}/${PACKAGE_NAME})
file(REMOVE_RECURSE ${root})

list(LENGTH package_files count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET package_files ${i} from)
  list(GET package_files ${j} to)
  configure_file(${from} ${root}/${to} COPYONLY)
endforeach()

list(LENGTH package_tests count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET package_tests ${i} dest)
  list(GET package_tests ${j} tst)
  file(READ ${tst} tests)
  file(APPEND ${root}/${dest} "\n${tests}")
endforeach()

file(REMOVE ${PACKAGE_DIR}/${PACKAGE_NAME}.tar.gz)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf ${PACKAGE_NAME}.tar.gz ${PACKAGE_NAME}
                WORKING_DIRECTORY ${PACKAGE_DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "tar failed: ${result}")
endif()
