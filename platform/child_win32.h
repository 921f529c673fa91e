// What the services of this folder that start a child process (process,
// sim_process) set up alike on Windows. For platform/*_win32.cpp only.
#pragma once
#include <windows.h>

// The start-up of a child whose standard output and error are `out` and `err`
// and whose input is NUL, opened inheritable here (INVALID_HANDLE_VALUE when
// it does not open): close it with child_startup_end once the child started.
STARTUPINFOA child_startup(HANDLE out, HANDLE err);
void         child_startup_end(STARTUPINFOA* si);
