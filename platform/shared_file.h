// Files that several runs on one PC share at the same time: a file of lines
// that each run appends whole lines to, and a small file that is read and
// replaced under an exclusive lock (the serial number counter). Also the
// host's name, which tells the runs of several PCs apart in a shared file.
#pragma once
#include <cstddef>

// ---- appending whole lines ------------------------------------------------------

struct AppendFile;   // an open file that is only ever appended to

// Opens `path` for appending, creating it when missing; never truncates it.
// Null when it does not open (errno says why), also at once for a FIFO that
// no one reads. Not inherited by child processes.
AppendFile* append_file_open(const char* path);
// Appends the `size` bytes at the file's end as one piece: under an exclusive
// lock on the whole file, so that the pieces of several processes never mix.
// When not all of it can be written (a full disk) the file is cut back to its
// length before, so no half piece is left. 0, or -1 (errno says why).
int  append_file_write(AppendFile* file, const char* data, size_t size);
void append_file_close(AppendFile* file);

// ---- exclusive lock and replacement ----------------------------------------------

struct FileLock;   // an exclusive lock held on a lock file

// Takes an exclusive lock on the file at `path` (created when missing, never
// removed), waiting as long as another process holds it. The lock ends with
// file_lock_release or with the process, however it ends. Null when the lock
// file cannot be created or locked (errno says why).
FileLock* file_lock_take(const char* path);
void      file_lock_release(FileLock* lock);

// Replaces the file at `path` by the `size` bytes at once: writes them to
// `temp_path` (created or emptied), has them reach the disk, and renames it
// over `path`, keeping the old file's permissions where the system has them.
// At every moment `path` holds either its old or its new contents, whole. 0,
// or -1 (errno says why; `path` is then unchanged).
int file_replace(const char* path, const char* temp_path, const char* data, size_t size);

// ---- the host ---------------------------------------------------------------------

// This computer's name ("" when it has none); a static buffer.
const char* host_name();
