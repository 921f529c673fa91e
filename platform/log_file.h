// Trace files in a shared temporary folder: created private to the user and
// never through a symbolic link planted at their path.
#pragma once
#include <cstdio>

// Creates or truncates `path` for writing (mode 0600 when created, close-on-exec),
// refusing to follow a symbolic link at the path. Null on failure (errno set).
FILE* log_file_create(const char* path);
// The system's temporary folder, for when no folder is configured.
const char* log_file_temp_folder();
