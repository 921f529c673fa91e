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
    return 0;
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
    GdbServerOptions options = {LOOPBACK, GDB_DEFAULT_PORT, monitor_line};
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
    return gdb_server_run(&options);
}
