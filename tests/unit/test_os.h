// What the unit tests need of the operating system beyond the standard
// library: environment variables, fresh temporary folders and files, and a
// stream over bytes in memory. One implementation per system (test_os_posix.cpp,
// test_os_win32.cpp), chosen by CMake like the platform files.
#pragma once
#include <cstdio>
#include <string>

// Sets `name` to `value` in this process's environment; a null value removes
// it. False when the environment cannot hold the value (Windows has no empty
// variables: setting "" removes the variable there).
bool test_setenv(const char* name, const char* value);
// Creates a new, empty folder in the system's temporary folder; its path ("" on failure).
std::string test_temp_folder(const char* stem);
// Creates a new, empty file in the system's temporary folder; its path ("" on failure).
std::string test_temp_file(const char* stem);
// Makes a FIFO at `path`; false where the system has none (Windows).
bool test_make_fifo(const std::string& path);
// Makes a request to stop pending as Ctrl-C does, once the handlers of
// platform/interrupt.h are installed; false where a test cannot (Windows,
// whose Ctrl-C needs a console).
bool test_raise_interrupt();
// Whether this user writes files whatever their permissions say (root).
bool test_may_write_any_file();
// The name of the system's null device ("/dev/null", "NUL").
const char* test_null_device();
// A stream that reads exactly `data`; closed with fclose.
FILE* test_memory_stream(const std::string& data);
