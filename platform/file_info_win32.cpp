// Stream facts on Windows: a terminal is a console, a folder and the identity
// of a file come from the handle behind the stream's descriptor.
#include "platform/file_info.h"
#include <io.h>
#include <windows.h>

static HANDLE handle_of(FILE* stream) {
    return stream ? reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))) : INVALID_HANDLE_VALUE;
}

bool file_is_terminal(FILE* stream) {
    DWORD  mode = 0;
    HANDLE h    = handle_of(stream);
    return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

bool file_is_folder(FILE* stream) {
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE                     h = handle_of(stream);
    return h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Pipes and consoles have no file identity: they count as different.
bool file_same(FILE* a, FILE* b) {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    HANDLE                     ha = handle_of(a), hb = handle_of(b);
    if (ha == INVALID_HANDLE_VALUE || hb == INVALID_HANDLE_VALUE) return false;
    if (!GetFileInformationByHandle(ha, &ia) || !GetFileInformationByHandle(hb, &ib)) return false;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
}
