// Windows pieces that the file services of this folder share: the errno of a
// system error and a stdio stream on a handle. For platform/*_win32.cpp only.
#pragma once
#include <cstdio>
#include <windows.h>

// Sets errno for the system's `error`; `held_errno` for a sharing violation
// (another process's open forbids this one), which each service tells in its
// own way.
void file_set_errno(DWORD error, int held_errno);
// A stream on `h` opened with the C runtime's `flags` (binary added) in
// `mode`. Null when it cannot be had: `h` is closed then, errno says why.
FILE* file_stream_on(HANDLE h, int flags, const char* mode);
