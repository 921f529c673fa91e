// The state files' reads and writes, the same on every system: stdio over the
// path of each system's state_path, and the shared files' replacement.
#include "platform/state_files.h"
#include "platform/shared_file.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

constexpr char TEMPORARY[] = ".new";

int state_folder(char* out) { return state_folder_at(out, false); }

int state_path(const char* name, bool make, char* out) {
    char dir[STATE_PATH_SIZE];
    if (state_folder_at(dir, make) != 0) return -1;
    int n = snprintf(out, STATE_PATH_SIZE, "%s%c%s", dir, STATE_SEPARATOR, name);
    return n >= 0 && size_t(n) < STATE_PATH_SIZE ? 0 : -1;
}

bool state_temporary(const char* name) {
    size_t n = strlen(name), t = sizeof TEMPORARY - 1;
    return n >= t && strcmp(name + n - t, TEMPORARY) == 0;
}

// Written whole through the shared files' replacement: a temporary beside the
// file, synced, renamed over it, and the folder synced.
int state_write(const char* name, const void* data, size_t size) {
    char path[STATE_PATH_SIZE];
    if (state_path(name, true, path) != 0) return -1;
    std::string temp = std::string(path) + TEMPORARY;
    return file_replace(path, temp.c_str(), static_cast<const char*>(data), size);
}

long state_read(const char* name, char* buffer, size_t room) {
    char path[STATE_PATH_SIZE];
    if (state_path(name, false, path) != 0) return -1;
    FILE* f = fopen(path, "rb");
    if (!f) return -1;
    size_t n    = fread(buffer, 1, room, f);
    bool   more = n == room && fgetc(f) != EOF;
    fclose(f);
    return more ? -1 : long(n);
}

int state_remove(const char* name) {
    char path[STATE_PATH_SIZE];
    if (state_path(name, false, path) != 0) return -1;
    if (remove(path) != 0 && errno != ENOENT) return -1;
    return 0;
}
