// Running copies of a program on Windows: CreateProcess with a command line
// quoted for the child's parser, an environment block built from ours, the
// working folder, and an inheritable file as standard output and error. The
// children stay on this process's console, so a person's Ctrl-C reaches each
// of them as it reaches this one.
#include "platform/process.h"
#include "platform/child_win32.h"
#include "platform/command_line_win32.h"
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <windows.h>

static HANDLE children[PROCESS_MAX];   // by id; null once ended
static int    started = 0;
static char   start_error[MAX_PATH + 96];

// Names compare without case on Windows.
static bool same_name(const std::string& entry, const char* assignment) {
    const char* eq = std::strchr(assignment, '=');
    size_t      n  = eq ? size_t(eq - assignment) : std::strlen(assignment);
    return entry.size() > n && entry[n] == '=' && _strnicmp(entry.c_str(), assignment, n) == 0;
}

static std::string upper_name(const std::string& entry) {
    std::string name = entry.substr(0, entry.find('=', 1));
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// Our environment with every NAME of `extra` replaced, as the sorted block
// CreateProcess takes: "NAME=VALUE\0" entries and one more "\0".
static std::string child_environment(const char* const* extra) {
    std::vector<std::string> env;
    char*                    block = GetEnvironmentStringsA();
    for (const char* e = block; e && *e; e += std::strlen(e) + 1) {
        std::string entry(e);
        bool        replaced = false;
        for (const char* const* x = extra; x && *x && !replaced; ++x) replaced = same_name(entry, *x);
        if (!replaced) env.push_back(entry);
    }
    if (block) FreeEnvironmentStringsA(block);
    for (const char* const* x = extra; x && *x; ++x) env.emplace_back(*x);
    std::stable_sort(env.begin(), env.end(),
                     [](const std::string& a, const std::string& b) { return upper_name(a) < upper_name(b); });
    std::string out;
    for (const std::string& e : env) out.append(e).push_back('\0');
    out.push_back('\0');
    return out;
}

static void set_error(const char* what, const char* name, DWORD error) {
    std::snprintf(start_error, sizeof start_error, "%s %s: Windows error %lu", what, name, error);
}

int process_start(const ProcessSpec* job) {
    start_error[0] = '\0';
    if (started >= PROCESS_MAX) {
        std::snprintf(start_error, sizeof start_error, "more than %d processes", PROCESS_MAX);
        return -1;
    }
    std::string command;
    command_line_append(&command, job->program, std::strlen(job->program));
    for (const char* const* a = job->args; a && *a; ++a) command_line_append(&command, *a, std::strlen(*a));
    std::string env = child_environment(job->env);

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE              out = CreateFileA(job->output, GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        set_error("cannot create", job->output, GetLastError());
        return -1;
    }
    STARTUPINFOA        si = child_startup(out, out);
    PROCESS_INFORMATION pi{};
    BOOL  ok = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, env.data(), job->folder, &si, &pi);
    DWORD error = ok ? 0 : GetLastError();
    CloseHandle(out);
    child_startup_end(&si);
    if (!ok) {
        set_error("cannot start", job->program, error);
        return -1;
    }
    CloseHandle(pi.hThread);
    children[started] = pi.hProcess;
    return started++;
}

int process_wait_any(int timeout_ms, int* status) {
    HANDLE handles[PROCESS_MAX];
    int    ids[PROCESS_MAX];
    DWORD  n = 0;
    for (int id = 0; id < started; ++id) {
        if (!children[id]) continue;
        handles[n] = children[id];
        ids[n++]   = id;
    }
    if (n == 0) return -1;
    DWORD r = WaitForMultipleObjects(n, handles, FALSE, DWORD(timeout_ms));
    if (r >= WAIT_OBJECT_0 + n) return -1;
    int   id   = ids[r - WAIT_OBJECT_0];
    DWORD code = 1;
    GetExitCodeProcess(children[id], &code);
    CloseHandle(children[id]);
    children[id] = nullptr;
    *status      = int(code);
    return id;
}

void process_interrupt(int, int) {}

const char* process_error() { return start_error; }

int process_self_path(char* path, size_t size) {
    DWORD n = GetModuleFileNameA(nullptr, path, DWORD(size));
    return n == 0 || n >= size ? -1 : 0;
}
