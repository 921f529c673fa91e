// Trace files in a shared temporary folder: created private to the user, never
// through a symbolic link planted at their path, and held by one process at a
// time so that two runs never write into the same file.
#pragma once
#include <cstdio>

// Outcome of log_file_open_held.
enum LogFileStatus {
    LOG_FILE_OPENED      = 0,    // the stream is ours; the hold lasts until it is closed
    LOG_FILE_HELD        = 1,    // another process holds the file (left untouched)
    LOG_FILE_FOREIGN     = 2,    // the file belongs to another user (left untouched)
    LOG_FILE_NOT_REGULAR = 3,    // something other than a plain file is at the path
    LOG_FILE_FAILED      = -1,   // cannot be created or opened: errno says why
};

// Opens `path` for writing and holds it exclusively: creates it (mode 0600) or
// takes the existing regular file of this user, emptied only once the hold is
// had. Refuses to follow a symbolic link at the path (LOG_FILE_FAILED, ELOOP)
// and never blocks on a FIFO. The stream is close-on-exec. Null unless
// *status is LOG_FILE_OPENED.
FILE* log_file_open_held(const char* path, int* status);
// The system's temporary folder, for when no folder is configured.
const char* log_file_temp_folder();
// This process's id, for a file name of its own.
long log_file_process_id();
