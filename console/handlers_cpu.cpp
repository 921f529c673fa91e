// Placeholder handlers until this group is built.
#include "console/handlers.h"

uint8_t* ident_record = nullptr;

int cmd_ident() { return CMD_NOT_IMPLEMENTED; }
int cmd_set_ident() { return CMD_NOT_IMPLEMENTED; }
int cmd_get_ident() { return CMD_NOT_IMPLEMENTED; }
int cmd_sel_cpu() { return CMD_NOT_IMPLEMENTED; }
int cmd_puc_reset() { return CMD_NOT_IMPLEMENTED; }
int cmd_sync_cpu() { return CMD_NOT_IMPLEMENTED; }
int cmd_run() { return CMD_NOT_IMPLEMENTED; }
int cmd_rregs() { return CMD_NOT_IMPLEMENTED; }
int cmd_rreg() { return CMD_NOT_IMPLEMENTED; }
int cmd_wreg() { return CMD_NOT_IMPLEMENTED; }
int cmd_rhwregs() { return CMD_NOT_IMPLEMENTED; }
int cmd_rhwreg() { return CMD_NOT_IMPLEMENTED; }
int cmd_whwreg() { return CMD_NOT_IMPLEMENTED; }
int cmd_rmab() { return CMD_NOT_IMPLEMENTED; }
