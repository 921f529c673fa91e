// Starting and ending the bundled simulator on POSIX: fork and exec with the
// options split on white space (no shell), the child's standard output on a
// pipe from which the pseudo-terminal path is read. The child is tied to us by
// PR_SET_PDEATHSIG and stopped at exit, so it never outlives the tool. It leads
// a process group of its own, and every signal that ends it goes to the whole
// group, so that a simulator started through a wrapper script leaves nothing
// behind either. A SIGCHLD handler reaps it the moment it ends.
#include "platform/sim_process.h"
#include "platform/clock.h"
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

constexpr int    SIM_START_TIMEOUT_MS = 10000;   // until the pty path line must be there
constexpr int    SIM_EXIT_GRACE_MS    = 1000;    // for leaving by itself, then after SIGTERM
constexpr int    MAX_SIM_ARGS         = 128;
constexpr size_t SIM_ARG_TEXT         = 8192;

// Read by the SIGCHLD handler.
static volatile sig_atomic_t child_pid    = -1;
static volatile sig_atomic_t child_reaped = 0;
static int                   child_stdout = -1;   // read end of the child's standard output
static char                  start_error[PATH_MAX + 96];

enum LineResult { LINE_READ = 0, LINE_ENDED = -1, LINE_TIMED_OUT = -2, LINE_TOO_LONG = -3 };

struct SimCommand {
    char   text[SIM_ARG_TEXT];
    char*  argv[MAX_SIM_ARGS + 1];
    int    argc;
    size_t used;
};

static int add_argument(SimCommand* cmd, const char* s, size_t n) {
    if (cmd->argc >= MAX_SIM_ARGS || cmd->used + n + 1 > SIM_ARG_TEXT) return -1;
    char* dst = cmd->text + cmd->used;
    std::memcpy(dst, s, n);
    dst[n] = '\0';
    cmd->used += n + 1;
    cmd->argv[cmd->argc++] = dst;
    cmd->argv[cmd->argc]   = nullptr;
    return 0;
}

// Splits on white space; quotes have no meaning.
static int add_options(SimCommand* cmd, const char* options) {
    for (const char* p = options; p && *p;) {
        while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
        const char* start = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\n') ++p;
        if (p > start && add_argument(cmd, start, size_t(p - start)) != 0) return -1;
    }
    return 0;
}

// QV16SIM names the program; otherwise qv16sim beside the running executable.
static int program_path(char* path, size_t size) {
    const char* named = std::getenv("QV16SIM");
    if (named && *named) return std::snprintf(path, size, "%s", named) < int(size) ? 0 : -1;
    char    self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return -1;
    self[n]     = '\0';
    char* slash = std::strrchr(self, '/');
    if (!slash) return -1;
    *slash = '\0';
    return std::snprintf(path, size, "%s/qv16sim", self) < int(size) ? 0 : -1;
}

// Reaps the simulator as soon as it ends, so that a killed one is no zombie
// until the next open or close. Only our child is waited for: other children
// of the program are not ours to reap.
static void on_child_signal(int) {
    int   saved = errno;
    pid_t pid   = child_pid;
    if (pid > 0 && !child_reaped && waitpid(pid, nullptr, WNOHANG) == pid) child_reaped = 1;
    errno = saved;
}

// Installed once, and only where nobody else handles SIGCHLD.
static void reap_on_child_signal() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction old {};
    if (sigaction(SIGCHLD, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) return;
    struct sigaction act {};
    act.sa_handler = on_child_signal;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &act, nullptr);
}

// Ends the child's whole process group (the child leads it).
static void signal_group(int sig) {
    if (child_pid > 0) kill(-pid_t(child_pid), sig);
}

[[noreturn]] static void exec_child(const SimCommand* cmd, int out_fd, int error_fd, pid_t parent) {
    // SIGTERM, not SIGKILL: the simulator then still saves its --flash image
    // and --stats file when the tool dies.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(126);   // the parent died before the tie was made
    // A group of its own: Ctrl-C at the terminal reaches the tool alone, which
    // then still closes the connection (supply off) before the simulator ends.
    setpgid(0, 0);
    // Out of the terminal's foreground group: a message to the terminal must
    // not stop the simulator.
    signal(SIGTTOU, SIG_IGN);
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
    dup2(out_fd, STDOUT_FILENO);
    execv(cmd->argv[0], cmd->argv);
    int err = errno;   // tells the parent why; the pipe closes unread on a successful exec
    (void)!write(error_fd, &err, sizeof err);
    _exit(127);
}

static void set_error(const char* format, const char* program, const char* detail = "") {
    std::snprintf(start_error, sizeof start_error, format, program, detail);
}

// Why a started child gave no pseudo-terminal path: the exec's error when it
// never ran (read from the error pipe), else `line_result`.
static void explain_failed_start(int error_fd, int line_result, const char* program) {
    int     err = 0;
    ssize_t n;
    do n = read(error_fd, &err, sizeof err);
    while (n < 0 && errno == EINTR);
    if (n == ssize_t(sizeof err)) {
        if (err == ENOENT)
            set_error("simulator %s not found", program);
        else if (err == EACCES || err == ENOEXEC || err == EPERM)
            set_error("simulator %s is not executable (%s)", program, std::strerror(err));
        else
            set_error("simulator %s cannot be started (%s)", program, std::strerror(err));
    } else if (line_result == LINE_TIMED_OUT) {
        set_error("simulator %s gave no pseudo-terminal within 10 s", program);
    } else if (line_result == LINE_TOO_LONG) {
        set_error("simulator %s printed no pseudo-terminal path that fits", program);
    } else {
        set_error("simulator %s ended before it was ready", program);
    }
}

// Reads the first line of the child's output: a LineResult.
static int read_first_line(int fd, char* line, size_t size) {
    size_t        len = 0;
    const int64_t end = clock_monotonic_ms() + SIM_START_TIMEOUT_MS;
    for (;;) {
        int64_t left = end - clock_monotonic_ms();
        if (left <= 0) return LINE_TIMED_OUT;
        pollfd pfd{fd, POLLIN, 0};
        int    r = poll(&pfd, 1, int(left));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) return LINE_TIMED_OUT;
        if (r < 0) return LINE_ENDED;
        char    c;
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return LINE_ENDED;
        if (c == '\n') break;
        if (len + 1 >= size) return LINE_TOO_LONG;
        line[len++] = c;
    }
    if (len > 0 && line[len - 1] == '\r') --len;
    line[len] = '\0';
    return len > 0 ? LINE_READ : LINE_ENDED;
}

// Waits up to `ms` for the child to end, discarding whatever else it prints.
static bool wait_for_exit(int ms) {
    const int64_t end = clock_monotonic_ms() + ms;
    for (;;) {
        if (child_reaped) return true;
        pid_t r = waitpid(pid_t(child_pid), nullptr, WNOHANG);
        if (r == child_pid || (r < 0 && errno == ECHILD)) return true;
        int64_t left = end - clock_monotonic_ms();
        if (left <= 0) return false;
        if (child_stdout < 0) {
            clock_sleep_ms(2);
            continue;
        }
        pollfd pfd{child_stdout, POLLIN, 0};
        if (poll(&pfd, 1, int(left < 20 ? left : 20)) > 0) {
            char scratch[256];
            if (read(child_stdout, scratch, sizeof scratch) <= 0) {
                close(child_stdout);   // the child closed its output, usually by exiting
                child_stdout = -1;
            }
        }
    }
}

static void stop_at_exit() { sim_process_stop(); }

int sim_process_start(const char* extra_options, char* pty_path, size_t size) {
    static bool exit_hook = false;
    if (!exit_hook) exit_hook = std::atexit(stop_at_exit) == 0;
    sim_process_stop();
    reap_on_child_signal();
    start_error[0] = '\0';

    static SimCommand cmd;
    cmd.argc = 0;
    cmd.used = 0;
    char program[PATH_MAX];
    if (program_path(program, sizeof program) != 0) {
        set_error("simulator %s not found beside the running program", "qv16sim");
        return -1;
    }
    if (add_argument(&cmd, program, std::strlen(program)) != 0 ||
        add_options(&cmd, std::getenv("QV16SIM_OPTIONS")) != 0 || add_options(&cmd, extra_options) != 0) {
        set_error("simulator %s: too many options", program);
        return -1;
    }

    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        set_error("simulator %s cannot be started (%s)", program, std::strerror(errno));
        return -1;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        set_error("simulator %s cannot be started (%s)", program, std::strerror(errno));
        close(out[0]);
        close(out[1]);
        return -1;
    }
    pid_t parent = getpid();
    child_reaped = 0;
    pid_t pid    = fork();
    if (pid < 0) {
        set_error("simulator %s cannot be started (%s)", program, std::strerror(errno));
        for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
        return -1;
    }
    if (pid == 0) exec_child(&cmd, out[1], err[1], parent);
    setpgid(pid, pid);   // as the child does: whichever runs first, the group exists before any signal
    close(out[1]);
    close(err[1]);
    child_pid    = pid;
    child_stdout = out[0];
    int line     = read_first_line(child_stdout, pty_path, size);
    if (line != LINE_READ) {
        signal_group(SIGKILL);
        explain_failed_start(err[0], line, program);
        close(err[0]);
        sim_process_stop();
        return -1;
    }
    close(err[0]);
    return 0;
}

const char* sim_process_error() { return start_error; }

void sim_process_stop() {
    if (child_pid <= 0) return;
    if (!wait_for_exit(SIM_EXIT_GRACE_MS)) {
        signal_group(SIGTERM);
        if (!wait_for_exit(SIM_EXIT_GRACE_MS)) {
            signal_group(SIGKILL);
            while (!child_reaped && waitpid(pid_t(child_pid), nullptr, 0) < 0 && errno == EINTR) {}
        }
    }
    // What the child started may outlive it (a wrapper script's simulator):
    // the rest of its group ends with it.
    signal_group(SIGTERM);
    if (child_stdout >= 0) close(child_stdout);
    child_stdout = -1;
    child_pid    = -1;
}
