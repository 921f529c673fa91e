// Placeholder handlers until this group is built.
#include "console/handlers.h"

int cmd_prog_file() { return CMD_NOT_IMPLEMENTED; }
int cmd_read_file() { return CMD_NOT_IMPLEMENTED; }
int cmd_verify_file() { return CMD_NOT_IMPLEMENTED; }
