// Placeholder handlers until this group is built.
#include "console/handlers.h"

int cmd_open() { return CMD_NOT_IMPLEMENTED; }
int cmd_close() { return 0; }   // nothing to close yet
int cmd_tap_reset() { return CMD_NOT_IMPLEMENTED; }
int cmd_tst_reset() { return CMD_NOT_IMPLEMENTED; }
int cmd_rst_reset() { return CMD_NOT_IMPLEMENTED; }
int cmd_ir() { return CMD_NOT_IMPLEMENTED; }
int cmd_dr() { return CMD_NOT_IMPLEMENTED; }
int cmd_msleep() { return CMD_NOT_IMPLEMENTED; }
int cmd_set_pin() { return CMD_NOT_IMPLEMENTED; }
int cmd_get_pin() { return CMD_NOT_IMPLEMENTED; }
