# The e2e cases and the fault matrix for the Windows build, run with
# qv16jtag.exe under wine (see tests/windows/README.md):
#   win_pipe_<case>, win_pipe_fault_<row>  `open sim` starts qv16sim.exe, which
#                                          serves its named pipe;
# Cases that test a POSIX-only property name it in a file "posix-only" and
# are left out.
set(QV16_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(QV16_JTAG_EXE $<TARGET_FILE:qv16jtag>)
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/windows/qv16jtag-wine.in QV16_WRAPPER)
string(CONFIGURE "${QV16_WRAPPER}" QV16_WRAPPER @ONLY)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/qv16jtag-wine CONTENT "${QV16_WRAPPER}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(QV16_WIN_PIPE_ENV
  "QV16JTAG=${CMAKE_BINARY_DIR}/qv16jtag-wine"
  "QV16SIM=$<TARGET_FILE:qv16sim>"
  "QV16_E2E_OS=windows"
  "QV16_SOURCE_DIR=${CMAKE_SOURCE_DIR}")

file(GLOB E2E_CASES CONFIGURE_DEPENDS LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/e2e/cases/*)
foreach(dir ${E2E_CASES})
  if(IS_DIRECTORY ${dir} AND NOT EXISTS ${dir}/posix-only)
    get_filename_component(name ${dir} NAME)
    add_test(NAME win_pipe_${name} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_case.sh ${dir})
    set_tests_properties(win_pipe_${name} PROPERTIES TIMEOUT 300 ENVIRONMENT "${QV16_WIN_PIPE_ENV}")
  endif()
endforeach()

set(FAULT_MATRIX ${CMAKE_CURRENT_SOURCE_DIR}/e2e/fault_matrix.sh)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${FAULT_MATRIX})
file(STRINGS ${FAULT_MATRIX} FAULT_ROWS REGEX "^row ")
foreach(row ${FAULT_ROWS})
  string(REGEX MATCH "^row +([A-Za-z0-9_]+)" unused "${row}")
  add_test(NAME win_pipe_fault_${CMAKE_MATCH_1} COMMAND bash ${FAULT_MATRIX} ${CMAKE_MATCH_1})
  set_tests_properties(win_pipe_fault_${CMAKE_MATCH_1} PROPERTIES TIMEOUT 300 ENVIRONMENT "${QV16_WIN_PIPE_ENV}")
endforeach()
