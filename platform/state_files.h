// Small files the tool keeps for itself from one run to the next, in the
// user's state folder: $XDG_STATE_HOME/qv16jtag, or ~/.local/state/qv16jtag
// when that is unset, on POSIX; qv16jtag in the local application data
// folder (LOCALAPPDATA) on Windows. The folder is made on the first write.
// A file is written whole or not at all (a temporary, synced, then moved into
// its place), so that a crash or a power loss leaves the old file or the new
// one, never a part.
#pragma once
#include <cstddef>

constexpr size_t STATE_PATH_SIZE = 1024;

// The folder's path into out[STATE_PATH_SIZE]. 0; -1 when the system names no
// such folder (no HOME, no LOCALAPPDATA) or the path does not fit.
int state_folder(char* out);
// Writes `size` bytes as the file `name` in the folder (made when missing),
// durably. 0; -1 (errno).
int state_write(const char* name, const void* data, size_t size);
// Reads the file `name` into buffer[room]: the count read, or -1 when it does
// not open or does not fit.
long state_read(const char* name, char* buffer, size_t room);
// Removes the file `name`. 0, also when there was none; -1 (errno).
int state_remove(const char* name);
// Calls `each` for every file of the folder whose name begins with `prefix`
// (temporaries of unfinished writes left out); nothing when there is no
// folder. The count of files named.
int state_list(const char* prefix, void (*each)(const char* name, void* context), void* context);
// A number that tells this process from every other one running now (the
// process id): for the names of files each process keeps apart.
unsigned long state_process_tag();

// ---- each system's (state_files_posix.cpp, state_files_win32.cpp) -------------------
// The folder's path into out[STATE_PATH_SIZE]; with `make` it is made first,
// with every missing folder on the way. 0 / -1.
int               state_folder_at(char* out, bool make);
extern const char STATE_SEPARATOR;   // between a folder and a name in a path

// ---- the same on every system (state_files.cpp) -------------------------------------
// The path of the file `name` in the folder into out[STATE_PATH_SIZE]; with
// `make` the folder is made first. 0 / -1.
int state_path(const char* name, bool make, char* out);
// True for the temporary of a write under way (or cut short): never listed.
bool state_temporary(const char* name);
