// Running copies of a program on POSIX: fork and execve with the environment
// built beforehand, so that the child only changes folder, moves its streams
// and execs. Each child leads a process group of its own, out of the
// terminal's foreground group: a person's Ctrl-C reaches the parent alone,
// which passes it on once to each child (two Ctrl-Cs at once would end a
// child without its cleanup). PR_SET_PDEATHSIG gives a child the same SIGINT
// when the parent dies.
#include "platform/process.h"
#include "platform/clock.h"
#include "platform/interrupt.h"
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

constexpr int WAIT_STEP_MS = 10;

static pid_t children[PROCESS_MAX];   // by id; 0 once ended and reaped
static int   started = 0;
static char  start_error[PATH_MAX + 96];

static bool same_name(const char* entry, const char* assignment) {
    const char* eq = std::strchr(assignment, '=');
    size_t      n  = eq ? size_t(eq - assignment) : std::strlen(assignment);
    return std::strncmp(entry, assignment, n) == 0 && entry[n] == '=';
}

// This environment with every NAME of `extra` replaced by its entry there.
static std::vector<std::string> child_environment(const char* const* extra) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        bool replaced = false;
        for (const char* const* x = extra; x && *x && !replaced; ++x) replaced = same_name(*e, *x);
        if (!replaced) env.emplace_back(*e);
    }
    for (const char* const* x = extra; x && *x; ++x) env.emplace_back(*x);
    return env;
}

[[noreturn]] static void exec_child(const ProcessSpec* job, char* const* argv, char* const* envp, int out_fd,
                                    int error_fd, pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGINT);
    if (getppid() != parent) _exit(126);   // the parent died before the tie was made
    setpgid(0, 0);
    signal(SIGTTOU, SIG_IGN);
    int err = 0;
    if (chdir(job->folder) != 0) err = errno;
    int null_fd = open("/dev/null", O_RDONLY);
    if (!err && (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0 || dup2(out_fd, STDOUT_FILENO) < 0 ||
                 dup2(out_fd, STDERR_FILENO) < 0))
        err = errno;
    if (!err) execve(job->program, argv, envp);
    if (!err) err = errno;
    (void)!write(error_fd, &err, sizeof err);
    _exit(127);
}

// Waits for the exec of a forked child: 0 when it ran, else the child's errno.
static int exec_result(int error_fd) {
    int     err = 0;
    ssize_t n;
    do n = read(error_fd, &err, sizeof err);
    while (n < 0 && errno == EINTR);
    return n == ssize_t(sizeof err) ? err : 0;
}

int process_start(const ProcessSpec* job) {
    start_error[0] = '\0';
    if (started >= PROCESS_MAX) {
        std::snprintf(start_error, sizeof start_error, "more than %d processes", PROCESS_MAX);
        return -1;
    }
    std::vector<std::string> env = child_environment(job->env);
    std::vector<char*>       envp, argv;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    argv.push_back(const_cast<char*>(job->program));
    for (const char* const* a = job->args; a && *a; ++a) argv.push_back(const_cast<char*>(*a));
    argv.push_back(nullptr);

    int out_fd = open(job->output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (out_fd < 0) {
        std::snprintf(start_error, sizeof start_error, "%s: %s", job->output, std::strerror(errno));
        return -1;
    }
    int err_pipe[2];
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        std::snprintf(start_error, sizeof start_error, "%s", std::strerror(errno));
        close(out_fd);
        return -1;
    }
    pid_t parent = getpid();
    pid_t pid    = fork();
    if (pid == 0) exec_child(job, argv.data(), envp.data(), out_fd, err_pipe[1], parent);
    int fork_errno = errno;
    close(out_fd);
    close(err_pipe[1]);
    if (pid < 0) {
        close(err_pipe[0]);
        std::snprintf(start_error, sizeof start_error, "%s", std::strerror(fork_errno));
        return -1;
    }
    setpgid(pid, pid);   // as the child does: the group exists before any signal
    int err = exec_result(err_pipe[0]);
    close(err_pipe[0]);
    if (err != 0) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        std::snprintf(start_error, sizeof start_error, "%s in %s: %s", job->program, job->folder, std::strerror(err));
        return -1;
    }
    children[started] = pid;
    return started++;
}

static int status_of(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return 1;
}

int process_wait_any(int timeout_ms, int* status) {
    const int64_t end = clock_monotonic_ms() + timeout_ms;
    for (;;) {
        bool running = false;
        for (int id = 0; id < started; ++id) {
            if (children[id] <= 0) continue;
            int   ws = 0;
            pid_t r  = waitpid(children[id], &ws, WNOHANG);
            if (r == 0) {
                running = true;
                continue;
            }
            if (r < 0 && errno == EINTR) {
                running = true;
                continue;
            }
            children[id] = 0;
            *status      = r < 0 ? 1 : status_of(ws);
            return id;
        }
        int64_t left = end - clock_monotonic_ms();
        if (!running || left <= 0) return -1;
        clock_sleep_ms(uint32_t(left < WAIT_STEP_MS ? left : WAIT_STEP_MS));
    }
}

void process_interrupt(int id, int request) {
    int sig = request == INTERRUPT_TERMINATE ? SIGTERM : request == INTERRUPT_HANGUP ? SIGHUP : SIGINT;
    if (id >= 0 && id < started && children[id] > 0) kill(children[id], sig);
}

const char* process_error() { return start_error; }

int process_self_path(char* path, size_t size) {
    ssize_t n = readlink("/proc/self/exe", path, size - 1);
    if (n <= 0 || size_t(n) >= size - 1) return -1;
    path[n] = '\0';
    return 0;
}
