// Starting and ending the bundled simulator on POSIX: fork and exec with the
// options split on white space (no shell), the child's standard output on a
// pipe from which the pseudo-terminal path is read. The child is tied to us by
// PR_SET_PDEATHSIG and stopped at exit, so it never outlives the tool.
#include "platform/sim_process.h"
#include "platform/clock.h"
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

constexpr int SIM_START_TIMEOUT_MS = 10000;   // until the pty path line must be there
constexpr int SIM_EXIT_GRACE_MS    = 1000;    // for leaving by itself, then after SIGTERM
constexpr int MAX_SIM_ARGS         = 128;
constexpr size_t SIM_ARG_TEXT      = 8192;

static pid_t child_pid = -1;
static int   child_stdout = -1;   // read end of the child's standard output

struct SimCommand {
    char  text[SIM_ARG_TEXT];
    char* argv[MAX_SIM_ARGS + 1];
    int   argc;
    size_t used;
};

static int add_argument(SimCommand* cmd, const char* s, size_t n) {
    if (cmd->argc >= MAX_SIM_ARGS || cmd->used + n + 1 > SIM_ARG_TEXT) return -1;
    char* dst = cmd->text + cmd->used;
    std::memcpy(dst, s, n);
    dst[n] = '\0';
    cmd->used += n + 1;
    cmd->argv[cmd->argc++] = dst;
    cmd->argv[cmd->argc] = nullptr;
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
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return -1;
    self[n] = '\0';
    char* slash = std::strrchr(self, '/');
    if (!slash) return -1;
    *slash = '\0';
    return std::snprintf(path, size, "%s/qv16sim", self) < int(size) ? 0 : -1;
}

[[noreturn]] static void exec_child(const SimCommand* cmd, int out_fd, pid_t parent) {
    // SIGTERM, not SIGKILL: the simulator then still saves its --flash image
    // and --stats file when the tool dies.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(126);   // the parent died before the tie was made
    // A group of its own: Ctrl-C at the terminal reaches the tool alone, which
    // then still closes the connection (supply off) before the simulator ends.
    setpgid(0, 0);
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
    dup2(out_fd, STDOUT_FILENO);
    execv(cmd->argv[0], cmd->argv);
    _exit(127);
}

// Reads the first line of the child's output. 0, or -1 (exited, too long, too slow).
static int read_first_line(int fd, char* line, size_t size) {
    size_t len = 0;
    const int64_t end = clock_monotonic_ms() + SIM_START_TIMEOUT_MS;
    for (;;) {
        int64_t left = end - clock_monotonic_ms();
        if (left <= 0) return -1;
        pollfd pfd{fd, POLLIN, 0};
        int r = poll(&pfd, 1, int(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return -1;
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        if (c == '\n') break;
        if (len + 1 >= size) return -1;
        line[len++] = c;
    }
    if (len > 0 && line[len - 1] == '\r') --len;
    line[len] = '\0';
    return len > 0 ? 0 : -1;
}

// Waits up to `ms` for the child to end, discarding whatever else it prints.
static bool wait_for_exit(int ms) {
    const int64_t end = clock_monotonic_ms() + ms;
    for (;;) {
        pid_t r = waitpid(child_pid, nullptr, WNOHANG);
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

    static SimCommand cmd;
    cmd.argc = 0;
    cmd.used = 0;
    char program[PATH_MAX];
    if (program_path(program, sizeof program) != 0 || add_argument(&cmd, program, std::strlen(program)) != 0 ||
        add_options(&cmd, std::getenv("QV16SIM_OPTIONS")) != 0 || add_options(&cmd, extra_options) != 0)
        return -1;

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) exec_child(&cmd, fds[1], parent);
    close(fds[1]);
    child_pid = pid;
    child_stdout = fds[0];
    if (read_first_line(child_stdout, pty_path, size) != 0) {
        kill(child_pid, SIGKILL);
        sim_process_stop();
        return -1;
    }
    return 0;
}

void sim_process_stop() {
    if (child_pid <= 0) return;
    if (!wait_for_exit(SIM_EXIT_GRACE_MS)) {
        kill(child_pid, SIGTERM);
        if (!wait_for_exit(SIM_EXIT_GRACE_MS)) {
            kill(child_pid, SIGKILL);
            while (waitpid(child_pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    if (child_stdout >= 0) close(child_stdout);
    child_stdout = -1;
    child_pid = -1;
}
