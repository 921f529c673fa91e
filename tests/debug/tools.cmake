# The tools the debugger cases need beside LLDB 19 (which they find
# themselves): clang 19 and lld 19 for the program, lldb-dap-19 for the
# editor's case. Passed to gdb_cases.py as QV16_DEBUG_ENV; a case whose tool
# is missing is skipped.
include_guard(GLOBAL)
find_program(QV16_DEBUG_CC NAMES clang-19)
find_program(QV16_DEBUG_LLD NAMES ld.lld-19)
find_program(QV16_LLDB_DAP NAMES lldb-dap-19)
set(QV16_DEBUG_ENV "QV16_DEBUG_CC=${QV16_DEBUG_CC};QV16_DEBUG_LLD=${QV16_DEBUG_LLD};QV16_LLDB_DAP=${QV16_LLDB_DAP}")
