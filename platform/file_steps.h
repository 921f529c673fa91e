// Steps that the file services of this folder (shared_file, output_file) take
// alike, written once: a temporary file put in the place of the file it
// replaces, or removed. For platform/ only; the layers above call the services.
#pragma once
#include <cstdio>
#include <string>

// ---- each system's (file_steps_posix.cpp, file_steps_win32.cpp) ---------------------

// The folder that holds `path` ("." when it names none).
std::string file_folder_of(const std::string& path);
// Has what was written to `stream` (flushed before) reach the disk. 0, or -1 (errno).
int file_sync(FILE* stream);
// Renames `from` over `to` in one step, replacing the file there. 0, or -1
// (errno; `held_errno` when another process's open of one of them forbids it,
// which only Windows tells apart).
int file_move_over(const char* from, const char* to, int held_errno);
// Removes the file at `path`; errno is kept.
void file_remove(const char* path);
// Fills `bytes` from the system's random source without waiting for it: false
// when it cannot (shared_file_posix.cpp, shared_file_win32.cpp).
bool system_random(void* bytes, size_t size);

// ---- the same on every system (file_steps.cpp) -------------------------------------

// Ends a replacement once the temporary file is written and closed: `ok` when
// all of that went right (else `err` is its errno). Then `temp` is renamed over
// `target`; when anything failed, `temp` is removed, so no temporary is left.
// 0, or -1 (errno: `err`, or the rename's).
int file_put_in_place(bool ok, int err, const char* temp, const char* target, int held_errno);
// Waits for a lock that `try_lock` tries to take without waiting (1 taken, 0
// held by another process, -1 failed with errno), trying again every few
// milliseconds for up to `wait_ms` (LOCK_WAIT_ENDLESS: no bound). 0 taken;
// -1 with errno: ETIMEDOUT when the time passed, EINTR when a request to stop
// is pending (it stays pending), or try_lock's.
int file_wait_for_lock(int (*try_lock)(void* handle), void* handle, int wait_ms);

// ---- output_file's, each system's (output_file_posix.cpp, output_file_win32.cpp) -----

// A stream on a new temporary file in the folder of the file `path` leads to,
// named in *temporary, and that file in *target; or, for a character device, on
// the device itself (*temporary left empty). Null unless *status is
// OUTPUT_OPENED; no temporary is left then.
FILE* output_replace_open(const char* path, int* status, std::string* target, std::string* temporary);
