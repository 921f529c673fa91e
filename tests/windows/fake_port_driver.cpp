// A stand-in for an I/O-port driver's library, for the driver tests of the
// Windows build (port_driver_test.cpp): the Out32/Inp32 calls the tool uses,
// undecorated and __stdcall as such libraries export them, working on 64 KiB of
// pretend I/O space instead of the ports. Built once per library name the tool
// looks for (inpout32.dll, inpoutx64.dll) in the word size of the build.
#include <cstdint>

namespace {
uint8_t  io_space[0x10000];
unsigned accesses = 0;   // Out32 and Inp32 calls so far
}   // namespace

extern "C" {

__declspec(dllexport) void __stdcall Out32(short port, short value) {
    io_space[uint16_t(port)] = uint8_t(value);
    ++accesses;
}

// A port reads what was last written to it, plus its own address's low byte,
// so that a read of the wrong port, or a lost argument, shows.
__declspec(dllexport) short __stdcall Inp32(short port) {
    ++accesses;
    return short(uint8_t(io_space[uint16_t(port)] + uint8_t(port)));
}

__declspec(dllexport) unsigned FakeDriverAccesses() { return accesses; }
__declspec(dllexport) unsigned FakeDriverPort(unsigned port) { return io_space[port & 0xFFFF]; }
}
