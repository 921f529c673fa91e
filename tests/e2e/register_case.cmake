# How a folder of tests/e2e/cases/ becomes a ctest test run by run_case.sh,
# and a row of the fault matrix one run by fault_matrix.sh: once in the
# native build (e2e_<case>, fault_<row>) and twice in the Windows build
# (win_pipe_..., win_com_...; see tests/windows/tests.cmake).
include_guard(GLOBAL)

set(QV16_RUN_CASE ${CMAKE_CURRENT_LIST_DIR}/run_case.sh)

# Cases that build a real MSP430 program at test time need clang with an
# MSP430 target, ld.lld and llvm-objcopy (their setup.sh gets them as
# QV16_MSP430_CC, QV16_LD_LLD, QV16_OBJCOPY); without them they are skipped.
set(QV16_MSP430_CASES files_elf_program)
find_program(QV16_MSP430_CC NAMES clang)
find_program(QV16_LD_LLD NAMES ld.lld)
find_program(QV16_OBJCOPY NAMES llvm-objcopy)
set(QV16_MSP430_MISSING "")
foreach(tool QV16_MSP430_CC QV16_LD_LLD QV16_OBJCOPY)
  if(NOT ${tool})
    string(REPLACE "QV16_MSP430_CC" "clang" what ${tool})
    string(REPLACE "QV16_LD_LLD" "ld.lld" what ${what})
    string(REPLACE "QV16_OBJCOPY" "llvm-objcopy" what ${what})
    list(APPEND QV16_MSP430_MISSING ${what})
  endif()
endforeach()
if(QV16_MSP430_CC)
  execute_process(COMMAND ${QV16_MSP430_CC} --target=msp430 -ffreestanding -c -x c /dev/null
                          -o ${CMAKE_CURRENT_BINARY_DIR}/msp430_probe.o
                  RESULT_VARIABLE probe OUTPUT_QUIET ERROR_QUIET)
  if(NOT probe EQUAL 0)
    list(APPEND QV16_MSP430_MISSING "MSP430 target in ${QV16_MSP430_CC}")
  endif()
endif()
if(QV16_MSP430_MISSING)
  string(REPLACE ";" ", " QV16_MSP430_MISSING "${QV16_MSP430_MISSING}")
  message(WARNING "No ${QV16_MSP430_MISSING}: the e2e cases ${QV16_MSP430_CASES} are skipped "
                  "(Debian: apt-get install clang lld llvm)")
endif()

# qv16_add_e2e_case(PREFIX <prefix> DIR <case folder> ENV <NAME=value>... [RUNS <var>])
# Adds the test <prefix><case>: run_case.sh on the folder with the environment
# ENV, plus the MSP430 tools for the cases that build with them. A case whose
# tools are missing becomes a test that says so and is reported Skipped. Left
# out: a path that is not a folder and, in the Windows build, a case that
# names a POSIX-only property in a file "posix-only". RUNS is set to TRUE
# when the case really runs (neither skipped nor left out).
function(qv16_add_e2e_case)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "PREFIX;DIR;RUNS" "ENV")
  if(arg_RUNS)
    set(${arg_RUNS} FALSE PARENT_SCOPE)
  endif()
  if(NOT IS_DIRECTORY ${arg_DIR} OR (WIN32 AND EXISTS ${arg_DIR}/posix-only))
    return()
  endif()
  get_filename_component(name ${arg_DIR} NAME)
  set(test ${arg_PREFIX}${name})
  set(env ${arg_ENV})
  if(name IN_LIST QV16_MSP430_CASES)
    if(QV16_MSP430_MISSING)
      add_test(NAME ${test} COMMAND sh -c "echo '${test} skipped: no ${QV16_MSP430_MISSING}'; exit 77")
      set_tests_properties(${test} PROPERTIES SKIP_RETURN_CODE 77)
      return()
    endif()
    list(APPEND env "QV16_MSP430_CC=${QV16_MSP430_CC}" "QV16_LD_LLD=${QV16_LD_LLD}" "QV16_OBJCOPY=${QV16_OBJCOPY}")
  endif()
  add_test(NAME ${test} COMMAND bash ${QV16_RUN_CASE} ${arg_DIR})
  # 77: the case's check.sh could not run all its checks here (it says why).
  set_tests_properties(${test} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 ENVIRONMENT "${env}")
  if(arg_RUNS)
    set(${arg_RUNS} TRUE PARENT_SCOPE)
  endif()
endfunction()

# The fault matrix's rows: the names of the table's `row` lines in
# fault_matrix.sh, read when CMake configures (and again when the table changes).
set(QV16_FAULT_MATRIX ${CMAKE_CURRENT_LIST_DIR}/fault_matrix.sh)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QV16_FAULT_MATRIX})
file(STRINGS ${QV16_FAULT_MATRIX} rows REGEX "^row ")
set(QV16_FAULT_ROWS "")
foreach(row ${rows})
  string(REGEX MATCH "^row +([A-Za-z0-9_]+)" unused "${row}")
  list(APPEND QV16_FAULT_ROWS ${CMAKE_MATCH_1})
endforeach()

# qv16_add_fault_row(PREFIX <prefix> ROW <row> ENV <NAME=value>...)
# Adds the test <prefix><row>: fault_matrix.sh on that row with the environment ENV.
function(qv16_add_fault_row)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "PREFIX;ROW" "ENV")
  add_test(NAME ${arg_PREFIX}${arg_ROW} COMMAND bash ${QV16_FAULT_MATRIX} ${arg_ROW})
  set_tests_properties(${arg_PREFIX}${arg_ROW} PROPERTIES TIMEOUT 300 ENVIRONMENT "${arg_ENV}")
endfunction()
