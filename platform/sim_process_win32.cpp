// Starting and ending the bundled simulator on Windows: CreateProcess of
// qv16sim.exe with the options split on white space, each quoted for the
// child's command-line parser, and the child's standard output on a pipe from
// which the name of its line (a named pipe) is read. The child runs in a job
// object that ends it when the job's last handle closes, that is when the tool
// stops it or dies, so it never outlives the tool.
#include "platform/sim_process.h"
#include "platform/clock.h"
#include "platform/child_win32.h"
#include "platform/command_line_win32.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <windows.h>

constexpr int   SIM_START_TIMEOUT_MS = 10000;   // until the line name must be there
constexpr int   SIM_EXIT_GRACE_MS    = 1000;    // for leaving by itself once its line has closed
constexpr DWORD POLL_STEP_MS         = 2;       // an anonymous pipe cannot be waited on

static char   start_error[MAX_PATH + 96];
static HANDLE child_process = nullptr;
static HANDLE child_stdout  = nullptr;   // read end of the child's standard output
static HANDLE child_job     = nullptr;

static void set_error(const char* format, const char* program, const char* detail = "") {
    std::snprintf(start_error, sizeof start_error, format, program, detail);
}

// Why CreateProcess refused to start `program`.
static void explain_create_failure(DWORD error, const char* program) {
    char detail[32];
    std::snprintf(detail, sizeof detail, "Windows error %lu", error);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        set_error("simulator %s not found", program);
    else if (error == ERROR_BAD_EXE_FORMAT || error == ERROR_ACCESS_DENIED || error == ERROR_EXE_MACHINE_TYPE_MISMATCH)
        set_error("simulator %s is not executable (%s)", program, detail);
    else
        set_error("simulator %s cannot be started (%s)", program, detail);
}

// Splits on white space; quotes have no meaning (as on every system).
static void append_options(std::string* line, const char* options) {
    for (const char* p = options; p && *p;) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
        const char* start = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') ++p;
        if (p > start) command_line_append(line, start, size_t(p - start));
    }
}

// QV16SIM names the program; otherwise qv16sim.exe beside the running executable.
static int program_path(std::string* path) {
    const char* named = std::getenv("QV16SIM");
    if (named && *named) {
        *path = named;
        return 0;
    }
    char  self[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    if (n == 0 || n >= sizeof self) return -1;
    char* slash = std::strrchr(self, '\\');
    if (!slash) return -1;
    slash[1] = '\0';
    *path    = std::string(self) + "qv16sim.exe";
    return 0;
}

// A job that ends its processes when its last handle is closed.
static HANDLE make_job() {
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (!job) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

static HANDLE inheritable_copy(HANDLE h) {
    HANDLE copy = nullptr;
    if (!h || h == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

// Starts the child suspended, puts it into the job, then lets it run, so that
// it cannot start anything of its own outside the job.
static int create_child(std::string* command, HANDLE out_write) {
    HANDLE              err = inheritable_copy(GetStdHandle(STD_ERROR_HANDLE));
    STARTUPINFOA        si  = child_startup(out_write, err);
    PROCESS_INFORMATION pi{};
    BOOL                ok    = FALSE;
    DWORD               error = 0;
    // Wine under load has been seen to refuse a start once with
    // ERROR_INTERNAL_ERROR; a second try then works.
    for (int attempt = 0; attempt < 2 && !ok; ++attempt) {
        ok    = CreateProcessA(nullptr, command->data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED | CREATE_NO_WINDOW,
                               nullptr, nullptr, &si, &pi);
        error = ok ? 0 : GetLastError();
        if (error != ERROR_INTERNAL_ERROR) break;
    }
    child_startup_end(&si);
    if (err) CloseHandle(err);
    if (!ok) {
        SetLastError(error);
        return -1;
    }
    // Where the tool itself runs in a job that allows no other, the child stays
    // outside: it still ends when its line closes, and sim_process_stop ends it.
    if (child_job && !AssignProcessToJobObject(child_job, pi.hProcess)) {
        CloseHandle(child_job);
        child_job = nullptr;
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    child_process = pi.hProcess;
    return 0;
}

enum LineResult { LINE_READ, LINE_ENDED, LINE_TIMED_OUT, LINE_TOO_LONG };

// Reads the first line of the child's output: a LineResult.
static int read_first_line(char* line, size_t size) {
    size_t        len = 0;
    const int64_t end = clock_monotonic_ms() + SIM_START_TIMEOUT_MS;
    for (;;) {
        DWORD avail = 0;
        if (!PeekNamedPipe(child_stdout, nullptr, 0, nullptr, &avail, nullptr)) return LINE_ENDED;   // it exited
        if (avail == 0) {
            if (clock_monotonic_ms() >= end) return LINE_TIMED_OUT;
            if (WaitForSingleObject(child_process, POLL_STEP_MS) == WAIT_OBJECT_0 &&
                (!PeekNamedPipe(child_stdout, nullptr, 0, nullptr, &avail, nullptr) || avail == 0))
                return LINE_ENDED;
            continue;
        }
        char  c;
        DWORD n = 0;
        if (!ReadFile(child_stdout, &c, 1, &n, nullptr) || n != 1) return LINE_ENDED;
        if (c == '\n') break;
        if (len + 1 >= size) return LINE_TOO_LONG;
        line[len++] = c;
    }
    if (len > 0 && line[len - 1] == '\r') --len;
    line[len] = '\0';
    return len > 0 ? LINE_READ : LINE_ENDED;
}

static void stop_at_exit() { sim_process_stop(); }

int sim_process_start(const char* extra_options, char* line_name, size_t size) {
    static bool exit_hook = false;
    if (!exit_hook) exit_hook = std::atexit(stop_at_exit) == 0;
    sim_process_stop();
    start_error[0] = '\0';

    std::string program, command;
    if (program_path(&program) != 0) {
        set_error("simulator %s not found beside the running program", "qv16sim.exe");
        return -1;
    }
    command_line_append(&command, program.c_str(), program.size());
    append_options(&command, std::getenv("QV16SIM_OPTIONS"));
    append_options(&command, extra_options);

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE              out_read = nullptr, out_write = nullptr;
    if (!CreatePipe(&out_read, &out_write, &inherit, 0)) {
        explain_create_failure(GetLastError(), program.c_str());
        return -1;
    }
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);   // only the write end goes to the child
    child_job          = make_job();
    int   started      = create_child(&command, out_write);
    DWORD create_error = GetLastError();
    CloseHandle(out_write);
    child_stdout = out_read;
    if (started != 0) {
        explain_create_failure(create_error, program.c_str());
        sim_process_stop();
        return -1;
    }
    int line = read_first_line(line_name, size);
    if (line != LINE_READ) {
        if (line == LINE_TIMED_OUT)
            set_error("simulator %s gave no line name within 10 s", program.c_str());
        else if (line == LINE_TOO_LONG)
            set_error("simulator %s printed no line name that fits", program.c_str());
        else
            set_error("simulator %s ended before it was ready", program.c_str());
        TerminateProcess(child_process, 1);
        sim_process_stop();
        return -1;
    }
    return 0;
}

// Reads and drops what the child still prints, so that it never blocks on a full pipe.
static void drain_output() {
    DWORD avail = 0;
    char  scratch[256];
    while (child_stdout && PeekNamedPipe(child_stdout, nullptr, 0, nullptr, &avail, nullptr) && avail > 0) {
        DWORD n = 0;
        if (!ReadFile(child_stdout, scratch, sizeof scratch, &n, nullptr) || n == 0) break;
    }
}

const char* sim_process_error() { return start_error; }

void sim_process_stop() {
    if (child_process) {
        const int64_t end = clock_monotonic_ms() + SIM_EXIT_GRACE_MS;
        for (;;) {
            drain_output();
            if (WaitForSingleObject(child_process, POLL_STEP_MS * 5) == WAIT_OBJECT_0) break;
            if (clock_monotonic_ms() >= end) {
                TerminateProcess(child_process, 1);
                WaitForSingleObject(child_process, INFINITE);
                break;
            }
        }
        CloseHandle(child_process);
        child_process = nullptr;
    }
    if (child_stdout) CloseHandle(child_stdout);
    child_stdout = nullptr;
    if (child_job) CloseHandle(child_job);
    child_job = nullptr;
}
