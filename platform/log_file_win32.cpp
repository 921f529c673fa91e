// Trace files on Windows. The file is opened without following a reparse point
// (FILE_FLAG_OPEN_REPARSE_POINT): a symbolic link or junction planted at the
// path in a shared folder is then the object opened, is recognised by its
// attributes and refused before anything is written. A file created here gets
// a DACL that grants access to its owner only. The hold is the share mode: the
// handle lets others read but not write, so a second run's open fails with a
// sharing violation until the file is closed or the process ends.
#include "platform/log_file.h"
#include "platform/file_steps_win32.h"
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

// Owner only: protected DACL with one ACE, full access for the owner.
static const char OWNER_ONLY_SDDL[] = "D:P(A;;FA;;;OW)";

// Not truncated at open: the file may be another run's, which must keep it whole.
static HANDLE open_no_follow(const char* path) {
    SECURITY_ATTRIBUTES  sa{sizeof sa, nullptr, FALSE};   // not inherited by children
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorA(OWNER_ONLY_SDDL, SDDL_REVISION_1, &sd, nullptr))
        sa.lpSecurityDescriptor = sd;
    HANDLE h     = CreateFileA(path, GENERIC_WRITE | READ_CONTROL, FILE_SHARE_READ, &sa, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD  error = GetLastError();
    if (sd) LocalFree(sd);
    SetLastError(error);
    return h;
}

// The token's user and its default owner of new objects (an elevated
// administrator's files belong to the Administrators group).
static bool owned_by_us(PSID owner) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return true;   // cannot tell: ours
    alignas(8) unsigned char user[256], default_owner[256];
    DWORD                    n     = 0;
    bool                     known = GetTokenInformation(token, TokenUser, user, sizeof user, &n) &&
                 GetTokenInformation(token, TokenOwner, default_owner, sizeof default_owner, &n);
    CloseHandle(token);
    if (!known) return true;
    return EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user)->User.Sid) ||
           EqualSid(owner, reinterpret_cast<TOKEN_OWNER*>(default_owner)->Owner);
}

static int check_file(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return LOG_FILE_FAILED;
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
        GetFileType(h) != FILE_TYPE_DISK)
        return LOG_FILE_NOT_REGULAR;
    PSID                 owner = nullptr;
    PSECURITY_DESCRIPTOR sd    = nullptr;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd) ==
        ERROR_SUCCESS) {
        bool ours = !owner || owned_by_us(owner);
        LocalFree(sd);
        if (!ours) return LOG_FILE_FOREIGN;
    }
    return LOG_FILE_OPENED;
}

FILE* log_file_open_held(const char* path, int* status) {
    *status  = LOG_FILE_FAILED;
    HANDLE h = open_no_follow(path);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION) *status = LOG_FILE_HELD;
        file_set_errno(error, EBUSY);
        return nullptr;
    }
    int verdict = check_file(h);
    if (verdict == LOG_FILE_OPENED && !SetEndOfFile(h)) {
        file_set_errno(GetLastError(), EBUSY);
        verdict = LOG_FILE_FAILED;
    }
    if (verdict != LOG_FILE_OPENED) {
        int err = errno;
        CloseHandle(h);
        errno   = err;
        *status = verdict;
        return nullptr;
    }
    FILE* f = file_stream_on(h, _O_WRONLY, "wb");
    if (f) *status = LOG_FILE_OPENED;
    return f;
}

const char* log_file_temp_folder() {
    static char folder[MAX_PATH + 1];
    DWORD       n = GetTempPathA(sizeof folder, folder);
    if (n == 0 || n >= sizeof folder) return ".";
    // The caller adds its own separator.
    if (n > 1 && (folder[n - 1] == '\\' || folder[n - 1] == '/')) folder[n - 1] = '\0';
    return folder;
}

long log_file_process_id() { return long(GetCurrentProcessId()); }
