// qv16_ctrl_c.exe: presses Ctrl-C for the Windows tests. It starts the
// program given after "--" with CREATE_NO_WINDOW, so that wine gives it a
// console of its own without a window (the console wine gives a program
// started outside a terminal carries no Ctrl-C), its standard output and error
// going to OUTPUT. For each SIGN-FILE SIGN-TEXT pair in turn it waits until the
// file holds the text, then sends CTRL_C_EVENT on that console, to which it
// has attached itself (ignoring the event). Wine 8 delivers only CTRL_C_EVENT
// and only within one process group: it refuses CTRL_BREAK_EVENT, and a
// program started with CREATE_NEW_PROCESS_GROUP ignores Ctrl-C, as on Windows.
// After each Ctrl-C it prints "pressed N". At the end it prints the program's
// exit status and how many of the processes it had started (the simulator)
// are still there once it has ended.
// Usage: qv16_ctrl_c.exe OUTPUT SIGN-FILE SIGN-TEXT [SIGN-FILE SIGN-TEXT ...] -- PROGRAM [ARG ...]
// Exit status: 0 when every sign came and the program ended within the
// bounds; 1 when not; 2 on a usage or start error.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <windows.h>

#include <tlhelp32.h>   // after windows.h, whose types it uses

constexpr DWORD SIGN_TIMEOUT_MS = 60000;   // for each sign, and for the end after the last Ctrl-C
constexpr DWORD CHILDREN_END_MS = 10000;   // for the program's own children once it has ended
constexpr DWORD POLL_STEP_MS    = 2;

static BOOL WINAPI ignore_ctrl_c(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

static bool file_holds(const char* path, const char* text) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::string content;
    char        buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) content.append(buffer, n);
    std::fclose(f);
    return content.find(text) != std::string::npos;
}

// Waits until `path` holds `text`: false when the program ends first or the bound passes.
static bool wait_for_sign(HANDLE program, const char* path, const char* text) {
    const ULONGLONG end = GetTickCount64() + SIGN_TIMEOUT_MS;
    while (!file_holds(path, text)) {
        if (WaitForSingleObject(program, POLL_STEP_MS) == WAIT_OBJECT_0 && !file_holds(path, text)) {
            std::printf("qv16_ctrl_c: the program ended before %s held \"%s\"\n", path, text);
            return false;
        }
        if (GetTickCount64() >= end) {
            std::printf("qv16_ctrl_c: %s did not hold \"%s\" within %lu s\n", path, text, SIGN_TIMEOUT_MS / 1000);
            return false;
        }
    }
    return true;
}

static ULONGLONG created_at(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (ULONGLONG(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// Handles of the processes `parent` has started and that still run, but for
// the host of its console, which wine starts on its behalf. A process whose
// parent's number is `parent` but that is older than it was started by an
// earlier process of that number (wine hands numbers out again at once, and
// the other tests' programs run beside this one): it is none of ours.
static std::vector<HANDLE> children_of(HANDLE parent_process, DWORD parent) {
    std::vector<HANDLE> found;
    const ULONGLONG     parent_created = created_at(parent_process);
    HANDLE              snapshot       = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (entry.th32ParentProcessID != parent || _stricmp(entry.szExeFile, "conhost.exe") == 0) continue;
        HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (!h) continue;
        ULONGLONG created = created_at(h);
        if (created != 0 && created < parent_created) {
            CloseHandle(h);
            continue;
        }
        found.push_back(h);
    }
    CloseHandle(snapshot);
    return found;
}

static int still_running(const std::vector<HANDLE>& processes) {
    int             running = 0;
    const ULONGLONG end     = GetTickCount64() + CHILDREN_END_MS;
    for (HANDLE h : processes) {
        ULONGLONG now = GetTickCount64();
        if (WaitForSingleObject(h, now < end ? DWORD(end - now) : 0) != WAIT_OBJECT_0) ++running;
        CloseHandle(h);
    }
    return running;
}

// The command line of argv[first..], each argument quoted for the C runtime's parser.
static std::string command_line(int argc, char** argv, int first) {
    std::string line;
    for (int i = first; i < argc; ++i) {
        if (i > first) line += ' ';
        if (argv[i][0] != '\0' && !std::strpbrk(argv[i], " \t\"")) {
            line += argv[i];
            continue;
        }
        line += '"';
        size_t backslashes = 0;
        for (const char* p = argv[i]; *p; ++p) {
            if (*p == '\\') {
                ++backslashes;
                continue;
            }
            line.append(*p == '"' ? 2 * backslashes + 1 : backslashes, '\\');
            backslashes = 0;
            line += *p;
        }
        line.append(2 * backslashes, '\\');
        line += '"';
    }
    return line;
}

static bool start(const char* output, std::string command, PROCESS_INFORMATION* pi) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileA(output, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE in =
        CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE || in == INVALID_HANDLE_VALUE) return false;
    STARTUPINFOA si{};
    si.cb         = sizeof si;
    si.dwFlags    = STARTF_USESTDHANDLES;
    si.hStdInput  = in;
    si.hStdOutput = out;
    si.hStdError  = out;
    BOOL ok =
        CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, pi);
    CloseHandle(out);
    CloseHandle(in);
    return ok != 0;
}

// Called once the program runs (by the first sign), when wine has made its console.
static bool attach_console(DWORD program) {
    FreeConsole();
    if (!AttachConsole(program)) return false;
    return SetConsoleCtrlHandler(ignore_ctrl_c, TRUE) != 0;
}

// One Ctrl-C after each sign of argv[first..last); false when a sign did not
// come or the event could not be sent. `children` gets the program's children
// as they are at the first sign.
static bool press_at_signs(const PROCESS_INFORMATION& pi, char** argv, int first, int last,
                           std::vector<HANDLE>* children) {
    for (int i = first; i < last; i += 2) {
        if (!wait_for_sign(pi.hProcess, argv[i], argv[i + 1])) return false;
        if (i == first) {
            *children = children_of(pi.hProcess, pi.dwProcessId);
            if (!attach_console(pi.dwProcessId)) {
                std::printf("qv16_ctrl_c: cannot attach to the program's console (Windows error %lu)\n",
                            GetLastError());
                return false;
            }
        }
        if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
            std::printf("qv16_ctrl_c: GenerateConsoleCtrlEvent failed (Windows error %lu)\n", GetLastError());
            return false;
        }
        std::printf("pressed %d\n", (i - first) / 2 + 1);   // a sign for whoever waits to press the next
        std::fflush(stdout);
    }
    return true;
}

int main(int argc, char** argv) {
    int dashes = 2;
    while (dashes < argc && std::strcmp(argv[dashes], "--") != 0) ++dashes;
    if (dashes == 2 || dashes >= argc - 1 || (dashes - 2) % 2 != 0) {
        std::fprintf(stderr, "usage: qv16_ctrl_c OUTPUT SIGN-FILE SIGN-TEXT [...] -- PROGRAM [ARG ...]\n");
        return 2;
    }
    PROCESS_INFORMATION pi{};
    if (!start(argv[1], command_line(argc, argv, dashes + 1), &pi)) {
        std::fprintf(stderr, "qv16_ctrl_c: %s cannot be started (Windows error %lu)\n", argv[dashes + 1],
                     GetLastError());
        return 2;
    }
    CloseHandle(pi.hThread);
    std::vector<HANDLE> children;
    bool                pressed = press_at_signs(pi, argv, 2, dashes, &children);
    if (WaitForSingleObject(pi.hProcess, SIGN_TIMEOUT_MS) != WAIT_OBJECT_0) {
        std::printf("qv16_ctrl_c: the program did not end within %lu s\n", SIGN_TIMEOUT_MS / 1000);
        TerminateProcess(pi.hProcess, 1);
        return 1;
    }
    FreeConsole();   // the console's host ends with its last process
    DWORD status = 0;
    GetExitCodeProcess(pi.hProcess, &status);
    std::printf("exit status %lu\nchildren %zu, running %d\n", status, children.size(), still_running(children));
    return pressed ? 0 : 1;
}
