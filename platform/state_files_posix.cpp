// The state folder on POSIX: $XDG_STATE_HOME/qv16jtag, else
// $HOME/.local/state/qv16jtag; readdir(3) for the list.
#include "platform/state_files.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

// The folder, and with `make` every missing folder on the way to it (private to the user).
int state_folder_at(char* out, bool make) {
    const char* xdg  = getenv("XDG_STATE_HOME");
    const char* home = getenv("HOME");
    int         n    = 0;
    if (xdg && xdg[0] == '/')   // a relative one is to be ignored, as the base directory rules have it
        n = snprintf(out, STATE_PATH_SIZE, "%s/qv16jtag", xdg);
    else if (home && home[0])
        n = snprintf(out, STATE_PATH_SIZE, "%s/.local/state/qv16jtag", home);
    else
        return -1;
    if (n < 0 || size_t(n) >= STATE_PATH_SIZE) return -1;
    if (!make) return 0;
    for (char* p = out + 1; *p; p++) {
        if (*p != '/') continue;
        *p = '\0';
        int r = mkdir(out, 0700);
        *p    = '/';
        if (r != 0 && errno != EEXIST) return -1;
    }
    return mkdir(out, 0700) == 0 || errno == EEXIST ? 0 : -1;
}

const char STATE_SEPARATOR = '/';

int state_list(const char* prefix, void (*each)(const char* name, void* context), void* context) {
    char dir[STATE_PATH_SIZE];
    if (state_folder_at(dir, false) != 0) return 0;
    DIR* d = opendir(dir);
    if (!d) return 0;
    int    count  = 0;
    size_t length = strlen(prefix);
    while (dirent* e = readdir(d)) {
        if (strncmp(e->d_name, prefix, length) != 0 || state_temporary(e->d_name)) continue;
        each(e->d_name, context);
        count++;
    }
    closedir(d);
    return count;
}

unsigned long state_process_tag() { return static_cast<unsigned long>(getpid()); }
