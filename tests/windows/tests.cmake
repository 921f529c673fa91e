# The e2e cases and the fault matrix for the Windows build, run with
# qv16jtag.exe under wine (see "The Windows tests" in README.md):
#   win_pipe_<case>, win_pipe_fault_<row>  `open sim` starts qv16sim.exe, which
#                                          serves its named pipe;
#   win_com_<case>, win_com_fault_<row>    `open sim` gets a COM port that wine
#                                          maps to a native qv16sim's
#                                          pseudo-terminal (the Win32 serial
#                                          path), for the cases that open the
#                                          USB adapter.
# Cases that test a POSIX-only property name it in a file "posix-only" and
# are left out.
set(QV16_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(QV16_JTAG_EXE $<TARGET_FILE:qv16jtag>)
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/windows/qv16jtag-wine.in QV16_WRAPPER)
string(CONFIGURE "${QV16_WRAPPER}" QV16_WRAPPER @ONLY)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/qv16jtag-wine CONTENT "${QV16_WRAPPER}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(QV16_NATIVE_SIM "" CACHE FILEPATH "the native build's qv16sim, for the COM port runs")
add_executable(qv16sim_com ${CMAKE_CURRENT_SOURCE_DIR}/windows/com_sim_shim.cpp)
set(QV16_WRAPPER ${CMAKE_BINARY_DIR}/qv16jtag-wine)
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/windows/qv16jtag-wine-com.in QV16_COM_WRAPPER)
string(CONFIGURE "${QV16_COM_WRAPPER}" QV16_COM_WRAPPER @ONLY)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/qv16jtag-wine-com CONTENT "${QV16_COM_WRAPPER}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(QV16_WIN_COM_ENV
  "QV16JTAG=${CMAKE_BINARY_DIR}/qv16jtag-wine-com"
  "QV16SIM=$<TARGET_FILE:qv16sim_com>"
  "QV16_E2E_OS=windows"
  "QV16_SOURCE_DIR=${CMAKE_SOURCE_DIR}")

set(QV16_WIN_PIPE_ENV
  "QV16JTAG=${CMAKE_BINARY_DIR}/qv16jtag-wine"
  "QV16SIM=$<TARGET_FILE:qv16sim>"
  "QV16_E2E_OS=windows"
  "QV16_SOURCE_DIR=${CMAKE_SOURCE_DIR}")

include(${CMAKE_CURRENT_SOURCE_DIR}/e2e/register_case.cmake)
file(GLOB E2E_CASES CONFIGURE_DEPENDS LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/e2e/cases/*)
foreach(dir ${E2E_CASES})
  qv16_add_e2e_case(PREFIX win_pipe_ DIR ${dir} ENV ${QV16_WIN_PIPE_ENV} RUNS pipe_runs)
  if(NOT pipe_runs OR NOT QV16_NATIVE_SIM)
    continue()
  endif()
  # Over a COM port: the cases that open the USB adapter. The others would
  # run exactly as above; the parallel cable's cases never touch a COM port.
  # A case skipped above for want of its tools is not listed a second time.
  file(GLOB inputs ${dir}/*.jtag ${dir}/stdin ${dir}/env)
  set(opens_usb FALSE)
  foreach(input ${inputs})
    file(STRINGS ${input} opens REGEX "^open ")
    file(STRINGS ${input} cable REGEX "sim-pp|^JTAG_PORT_ADDR=0")
    if(opens AND NOT cable)
      set(opens_usb TRUE)
    endif()
  endforeach()
  if(opens_usb)
    qv16_add_e2e_case(PREFIX win_com_ DIR ${dir} ENV ${QV16_WIN_COM_ENV})
  endif()
endforeach()

# What this build leaves out is named by a test of its own, reported Skipped:
# the POSIX-only cases and unit programs, which the native build runs, and,
# without QV16_NATIVE_SIM, every COM port run.
set(posix_only ${QV16_POSIX_ONLY_TESTS})
foreach(dir ${E2E_CASES})
  if(EXISTS ${dir}/posix-only)
    get_filename_component(name ${dir} NAME)
    list(APPEND posix_only ${name})
  endif()
endforeach()
string(REPLACE ";" ", " posix_only "${posix_only}")
add_test(NAME win_posix_only COMMAND sh -c "echo 'skipped: POSIX-only, run by the native build: ${posix_only}'; exit 77")
set_tests_properties(win_posix_only PROPERTIES SKIP_RETURN_CODE 77)
if(NOT QV16_NATIVE_SIM)
  add_test(NAME win_com_runs COMMAND sh -c "echo 'skipped: no QV16_NATIVE_SIM (the native qv16sim), so no COM port runs'; exit 77")
  set_tests_properties(win_com_runs PROPERTIES SKIP_RETURN_CODE 77)
endif()

foreach(row ${QV16_FAULT_ROWS})
  qv16_add_fault_row(PREFIX win_pipe_fault_ ROW ${row} ENV ${QV16_WIN_PIPE_ENV})
  if(QV16_NATIVE_SIM)
    qv16_add_fault_row(PREFIX win_com_fault_ ROW ${row} ENV ${QV16_WIN_COM_ENV})
  endif()
endforeach()

# examples/production.jtag with JTAG_PORT_ADDR=COM5, COM5 mapped to a native qv16sim.
if(QV16_NATIVE_SIM)
  add_test(NAME win_com5_production
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/com5_production.sh ${QV16_WRAPPER}
                   ${QV16_NATIVE_SIM} ${QV16_WINE_PREFIX})
  set_tests_properties(win_com5_production PROPERTIES TIMEOUT 300
                       ENVIRONMENT "QV16_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endif()

# qv16jtag.exe --gang: four stations on `sim` ports, one on a port that
# answers nothing, then four good ones (tests/e2e/gang_test.sh).
add_test(NAME win_gang COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/gang_test.sh)
set_tests_properties(win_gang PROPERTIES TIMEOUT 300 ENVIRONMENT "${QV16_WIN_PIPE_ENV}")

# make package-windows's zip: its files, README.txt's line ends, stripped
# programs with their version resource, the unpacked qv16jtag.exe under wine.
add_test(NAME win_package_zip
         COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/windows/zip_test.py ${CMAKE_BINARY_DIR} ${PROJECT_VERSION}
                 ${QV16_WINDOWS_ARCH} ${CMAKE_CPACK_COMMAND} ${QV16_WINE} ${CMAKE_SOURCE_DIR})
set_tests_properties(win_package_zip PROPERTIES TIMEOUT 300)

# Ctrl-C under wine: qv16_ctrl_c.exe gives qv16jtag.exe a console and sends it
# CTRL_C_EVENT during a long prog_file, as tests/interactive does on POSIX;
# one test per case_NAME function of tests/windows/ctrl_c_cases.py.
add_executable(qv16_ctrl_c ${CMAKE_CURRENT_SOURCE_DIR}/windows/ctrl_c_sender.cpp)
# Another run holding a counter's or the records file's lock, for the cases of a wait for it.
add_executable(qv16_lock_holder ${CMAKE_CURRENT_SOURCE_DIR}/windows/lock_holder.cpp)
target_link_libraries(qv16_lock_holder PRIVATE qv16_platform)
set(CTRL_C_CASES_PY ${CMAKE_CURRENT_SOURCE_DIR}/windows/ctrl_c_cases.py)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CTRL_C_CASES_PY})
file(STRINGS ${CTRL_C_CASES_PY} CTRL_C_CASES REGEX "^def case_")
foreach(line ${CTRL_C_CASES})
  string(REGEX MATCH "^def case_([a-z0-9_]+)" unused "${line}")
  add_test(NAME win_${CMAKE_MATCH_1} COMMAND python3 ${CTRL_C_CASES_PY} ${CMAKE_MATCH_1})
  set_tests_properties(win_${CMAKE_MATCH_1} PROPERTIES TIMEOUT 300 ENVIRONMENT
    "QV16_WINE=${QV16_WINE};QV16_WINE_PREFIX=${QV16_WINE_PREFIX};QV16_CTRL_C=$<TARGET_FILE:qv16_ctrl_c>;QV16JTAG_EXE=${QV16_JTAG_EXE};QV16_LOCK_HOLDER=$<TARGET_FILE:qv16_lock_holder>")
endforeach()

# The I/O-port driver library each build loads: port_driver_test.exe opens a
# base address with folders of fake libraries (fake_port_driver.cpp, built in
# this build's word size under the names the tool looks for) on the PATH
# (WINEPATH), or as the current folder, which must not count.
add_executable(port_driver_test ${CMAKE_CURRENT_SOURCE_DIR}/windows/port_driver_test.cpp)
target_link_libraries(port_driver_test PRIVATE qv16_platform GTest::gtest GTest::gtest_main)
set(QV16_DRIVER_DIR ${CMAKE_CURRENT_BINARY_DIR}/port-drivers)
function(qv16_fake_driver folder name)
  add_library(fake_${folder}_${name} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/windows/fake_port_driver.cpp)
  set_target_properties(fake_${folder}_${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name}
                        RUNTIME_OUTPUT_DIRECTORY ${QV16_DRIVER_DIR}/${folder})
  # Undecorated names (Out32, not Out32@8), and no runtime DLL beside it.
  target_link_options(fake_${folder}_${name} PRIVATE -Wl,--kill-at -static)
  add_dependencies(port_driver_test fake_${folder}_${name})
endfunction()
qv16_fake_driver(both inpout32)
qv16_fake_driver(both inpoutx64)
qv16_fake_driver(x64 inpoutx64)
qv16_fake_driver(only32 inpout32)
file(MAKE_DIRECTORY ${QV16_DRIVER_DIR}/empty)

# Case, folder on the PATH, current folder, library a 64-bit and a 32-bit build load.
function(qv16_driver_case name path cwd load64 load32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(load ${load64})
  else()
    set(load ${load32})
  endif()
  add_test(NAME win_port_driver_${name} COMMAND port_driver_test WORKING_DIRECTORY ${QV16_DRIVER_DIR}/${cwd})
  set_tests_properties(win_port_driver_${name} PROPERTIES TIMEOUT 120
    ENVIRONMENT "QV16_EXPECT_DRIVER=${load};WINEPATH=Z:${QV16_DRIVER_DIR}/${path}")
endfunction()
qv16_driver_case(both         both   empty inpoutx64.dll inpout32.dll)
qv16_driver_case(x64_only     x64    empty inpoutx64.dll none)
qv16_driver_case(32_only      only32 empty inpout32.dll  inpout32.dll)
qv16_driver_case(none         empty  empty none          none)
qv16_driver_case(current_only empty  both  none          none)

# qv16sim.exe --help into an output that fails every write must exit 1 (the
# C runtime may have written, and failed, before the final flush).
# Without /dev/full the test cannot run here and says so (skipped, 77).
add_test(NAME win_sim_help_write_error
         COMMAND bash -c "[ -w /dev/full ] || { echo 'skipped: no /dev/full'; exit 77; }; \"$0\" \"$1\" --help > /dev/full 2> /dev/null; [ $? = 1 ]"
                 ${QV16_WINE} $<TARGET_FILE:qv16sim>)
set_tests_properties(win_sim_help_write_error PROPERTIES SKIP_RETURN_CODE 77)

# The debugger server under wine: LLDB (native) connects to qv16jtag.exe's
# Winsock server, sets a breakpoint, runs to it and detaches; a second
# debugger is refused while the first goes on; the flash journal in the local
# application data folder restores a segment after the chip lost its supply
# (a SIGKILL of qv16jtag.exe takes its simulator with it, flash unsaved).
include(${CMAKE_CURRENT_SOURCE_DIR}/debug/tools.cmake)
foreach(case breakpoint_detach second_debugger_refused journal_after_power_loss)
  add_test(NAME win_gdb_${case} COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/debug/gdb_cases.py ${case})
  set_tests_properties(win_gdb_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 ENVIRONMENT
    "${QV16_WIN_PIPE_ENV};${QV16_DEBUG_ENV};QV16_OBJCOPY=${QV16_OBJCOPY}")
endforeach()
