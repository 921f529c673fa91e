// qv16jtag: console tool to bring up, test and program QV16 chips over JTAG.
// Usage: qv16jtag [-f script] (qv16jtag --help); see console.h for the flow.
#include "console/console.h"

int main(int argc, char** argv) { return console_main(argc, argv); }
