// Placeholder handlers until this group is built.
#include "console/handlers.h"

int cmd_rmem() { return CMD_NOT_IMPLEMENTED; }
int cmd_wmem() { return CMD_NOT_IMPLEMENTED; }
int cmd_rmemb() { return CMD_NOT_IMPLEMENTED; }
int cmd_wmemb() { return CMD_NOT_IMPLEMENTED; }
int cmd_erase_main() { return CMD_NOT_IMPLEMENTED; }
int cmd_erase_mpage() { return CMD_NOT_IMPLEMENTED; }
int cmd_erase_ipage() { return CMD_NOT_IMPLEMENTED; }
