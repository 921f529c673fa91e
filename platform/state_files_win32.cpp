// The state folder on Windows: qv16jtag in the local application data folder
// (LOCALAPPDATA, which every user session sets); FindFirstFileA for the list.
#include "platform/state_files.h"
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int state_folder_at(char* out, bool make) {
    const char* env = getenv("LOCALAPPDATA");
    if (!env || !env[0]) return -1;
    int n = snprintf(out, STATE_PATH_SIZE, "%s\\qv16jtag", env);   // too long: refused, not cut
    if (n < 0 || size_t(n) >= STATE_PATH_SIZE) return -1;
    if (!make) return 0;
    // Every missing folder on the way (the drive and what exists are passed over).
    for (char* p = out + 1; *p; p++) {
        if (*p != '\\' && *p != '/') continue;
        char c = *p;
        *p     = '\0';
        if (p[-1] != ':') CreateDirectoryA(out, nullptr);
        *p = c;
    }
    return CreateDirectoryA(out, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS ? 0 : -1;
}

const char STATE_SEPARATOR = '\\';

int state_list(const char* prefix, void (*each)(const char* name, void* context), void* context) {
    char dir[STATE_PATH_SIZE], pattern[STATE_PATH_SIZE + 8];
    if (state_folder_at(dir, false) != 0) return 0;
    snprintf(pattern, sizeof pattern, "%s\\%s*", dir, prefix);
    WIN32_FIND_DATAA found;
    HANDLE           h = FindFirstFileA(pattern, &found);
    if (h == INVALID_HANDLE_VALUE) return 0;
    int count = 0;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || state_temporary(found.cFileName)) continue;
        each(found.cFileName, context);
        count++;
    } while (FindNextFileA(h, &found));
    FindClose(h);
    return count;
}

unsigned long state_process_tag() { return static_cast<unsigned long>(GetCurrentProcessId()); }
