// Handler of the debugger command: gdb_server serves the GDB remote protocol
// to one debugger over the current device (debug/gdb_server.h); its monitor
// commands run as console lines.
#include "console/handlers.h"
#include "console/command_table.h"
#include "console/console.h"
#include "debug/gdb_server.h"
#include "diag/diagnostics.h"
#include "library/msp430.h"
#include <cstdlib>
#include <cstring>

constexpr char LOOPBACK[] = "127.0.0.1";

// A monitor command: one console line, with its PASS/FAIL banner.
static int monitor_line(char* line) {
    char text[LINE_SIZE];
    snprintf(text, sizeof text, "%s", line);
    parse_and_execute(text);
    cpu_let_run = false;   // the session stops the CPU after every monitor command
    return 0;
}

// What the monitor runs: commands that act on the target and print. Refused
// there: whatever opens, reads or writes a host file (a port without
// authentication must not reach the user's files), and whatever would end the
// session's hold on the target, nest a server, or change the device it serves.
// clang-format off
static const char* const MONITOR_COMMANDS[] = {
    "help",      "print",     "debug",     "msleep",
    "tap_reset", "tst_reset", "rst_reset", "puc_reset", "ir",      "dr",      "set_pin", "get_pin",
    "get_ident", "sync_cpu",  "run",
    "rregs",     "rreg",      "wreg",      "rhwregs",   "rhwreg",  "whwreg",
    "rmab",      "rmem",      "wmem",      "rmemb",     "wmemb",
    "erase_main", "erase_mpage", "erase_ipage",
};
// clang-format on

// The line is split as the console splits it, so that the command judged is
// the one that would run (`"close"` is close). A line the console itself
// refuses (an unclosed quote) or one without words is let through: nothing of
// it runs. One longer than a console line is refused whole: no piece of it runs.
static bool monitor_takes(const char* line) {
    char copy[LINE_SIZE];
    if (strlen(line) >= sizeof copy) {
        dbg_print(1, "ERROR: gdb_server: a monitor command is at most %d characters long !\n", LINE_SIZE - 1);
        return false;
    }
    snprintf(copy, sizeof copy, "%s", line);
    char* words[WORD_SLOTS];
    int   count = split_words(copy, words);
    if (count <= 0) return true;
    for (const char* name : MONITOR_COMMANDS)
        if (strcmp(words[0], name) == 0) return true;
    char shown[64];
    dbg_print(1,
              "ERROR: gdb_server: the monitor does not run \"%s\": it runs only commands that act on the target "
              "and print, none that reads or writes a host file or ends the session !\n",
              dbg_printable(words[0], shown, sizeof shown));
    return false;
}

// The port: decimal, as debuggers and their users write it; none is 3333.
static int parse_port(const char* text, uint16_t* port) {
    *port = GDB_DEFAULT_PORT;
    if (text[0] == '\0') return 0;
    char* end   = nullptr;
    long  value = strtol(text, &end, 10);
    if (end == text || (*end != '\0' && strcmp(end, " ") != 0) || value < 0 || value > 65535) return -1;
    *port = uint16_t(value);
    return 0;
}

int cmd_gdb_server() {
    GdbServerOptions options = {LOOPBACK, GDB_DEFAULT_PORT, monitor_line, monitor_takes};
    if (parse_port(param[0].str, &options.port) != 0) {
        char   shown[64];
        size_t n = strlen(param[0].str);
        if (n > 0 && param[0].str[n - 1] == ' ') param[0].str[n - 1] = '\0';   // the blank the words were joined with
        dbg_print(1, "ERROR: gdb_server: \"%s\" is no port number (0 to 65535) !\n",
                  dbg_printable(param[0].str, shown, sizeof shown));
        return -1;
    }
    if (!library_open || current_device == 0) {
        dbg_print(1, "ERROR: gdb_server: no device: run open and ident first !\n");
        return -1;
    }
    const char* listen = getenv("JTAG_GDB_LISTEN");
    if (listen && listen[0]) {
        options.address = listen;
        if (strcmp(listen, LOOPBACK) != 0)
            dbg_print(1,
                      "WARNING: gdb_server: listening on %s: the server has no authentication, anyone who "
                      "reaches the port controls the target !\n",
                      listen);
    }
    // The session starts by stopping the CPU; a detach lets it run on.
    int result  = gdb_server_run(&options);
    cpu_let_run = gdb_server_left_running();
    return result;
}
