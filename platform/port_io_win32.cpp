// Port I/O on Windows: the back ends that touch the system, one table each
// (platform/port_io_backend.h): direct I/O-port access through an I/O-port
// driver's library; and the line of the simulated cable, qv16sim's named pipe,
// over which platform/port_io_sim.cpp speaks the cable's protocol.
// A user program on Windows NT cannot reach I/O ports by itself: where an
// I/O-port driver is installed, its library (the common inpout32.dll, or for a
// 64-bit program inpoutx64.dll) is loaded at run time by name, from the
// program's folder, the system's or the PATH, never the current folder, and
// its Inp32/Out32 calls are used; nothing of it is shipped or linked. Without
// it a base address does not open. Parallel-port device paths (/dev/parportN)
// do not exist here.
#include "platform/port_io_backend.h"
#include "platform/serial.h"
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>
#include <windows.h>

namespace {

// ---- direct port access through the I/O-port driver's library ---------------------

// Its calls take the port number and the value as shorts.
typedef void(__stdcall* Out32Call)(short port, short value);
typedef short(__stdcall* Inp32Call)(short port);

// The library for this program's word size: a 32-bit program loads the 32-bit
// library; a 64-bit one the 64-bit library, then the 32-bit name, which some
// installations give the 64-bit library too.
#ifdef _WIN64
const char* const DRIVER_LIBRARIES[] = {"inpoutx64.dll", "inpout32.dll"};
const char* const DRIVER_MISSING =
    "I/O port access needs an I/O-port driver (inpoutx64.dll or inpout32.dll), and none is installed";
#else
const char* const DRIVER_LIBRARIES[] = {"inpout32.dll"};
const char* const DRIVER_MISSING =
    "I/O port access needs an I/O-port driver (inpout32.dll), and none is installed";
#endif

HMODULE   driver_library = nullptr;
Out32Call driver_out     = nullptr;
Inp32Call driver_in      = nullptr;

template <typename Call>
Call library_call(HMODULE lib, const char* name) {
    return reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
}

// The folders a driver library is taken from, in order: the program's own, the
// system folder, then the PATH's folders that are absolute. Never the current
// folder, which is whatever folder a script was started in: a library of that
// name found there would run in the tool (and Windows' own search may look
// there).
std::vector<std::string> driver_folders() {
    std::vector<std::string> folders;
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    if (n > 0 && n < sizeof path) {
        std::string exe(path, n);
        size_t cut = exe.find_last_of("\\/");
        if (cut != std::string::npos && cut > 0) folders.push_back(exe.substr(0, cut));
    }
    n = GetSystemDirectoryA(path, sizeof path);
    if (n > 0 && n < sizeof path) folders.emplace_back(path, n);
    const char* env = std::getenv("PATH");
    std::string list = env ? env : "";
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        std::string folder = list.substr(start, end - start);
        start = end + 1;
        if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"')
            folder = folder.substr(1, folder.size() - 2);
        const bool drive = folder.size() >= 3 && std::isalpha(uint8_t(folder[0])) && folder[1] == ':' &&
                           (folder[2] == '\\' || folder[2] == '/');
        const bool share = folder.size() >= 3 && folder.compare(0, 2, "\\\\") == 0;
        if (drive || share) folders.push_back(folder);
    }
    return folders;
}

// Loaded once and kept: true when the driver's calls are there. A library of
// another word size, or without the calls, is passed over for the next.
bool load_driver() {
    if (driver_library) return true;
    const std::vector<std::string> folders = driver_folders();
    for (const char* name : DRIVER_LIBRARIES) {
        for (const std::string& folder : folders) {
            const char last = folder.back();
            const std::string file = folder + (last == '\\' || last == '/' ? "" : "\\") + name;
            const DWORD attributes = GetFileAttributesA(file.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
            // Its own dependencies from its folder, as for a library found by name.
            HMODULE lib = LoadLibraryExA(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
            if (!lib) continue;
            driver_out = library_call<Out32Call>(lib, "Out32");
            driver_in  = library_call<Inp32Call>(lib, "Inp32");
            if (driver_out && driver_in) {
                driver_library = lib;
                return true;
            }
            FreeLibrary(lib);
        }
    }
    driver_out = nullptr;
    driver_in  = nullptr;
    return false;
}

}   // namespace

int port_io_direct_grant(uint32_t, uint32_t) {
    if (load_driver()) return 0;
    port_io_note_open_error(DRIVER_MISSING);
    return -1;
}
void    port_io_direct_out(uint32_t port, uint8_t value) { driver_out(short(port), short(value)); }
uint8_t port_io_direct_in(uint32_t port) { return uint8_t(driver_in(short(port))); }
void    port_io_direct_release(uint32_t, uint32_t) {}   // the driver stays loaded for a later open

// No parallel-port device driver with paths exists on Windows.
const PortIoBackend* port_io_system_open_device(const char*) {
    port_io_note_open_error("no such device");
    return nullptr;
}

// ---- the simulated cable's line ------------------------------------------------------

namespace {

SerialPort* sim_line = nullptr;   // the simulated cable's named pipe

// Moves `count` bytes on the line, each transfer bounded by SIM_LINE_TIMEOUT_MS
// without progress. False when the line fails or stays silent.
bool line_transfer(SerialDirection direction, uint8_t* bytes, size_t count) {
    while (count > 0) {
        SerialIo io;
        if (serial_start(sim_line, &io, direction, bytes, count) != 0) return false;
        for (;;) {
            int r = serial_poll(sim_line, &io);
            if (r < 0) return false;
            if (r == 1) break;
            if (serial_wait(sim_line, &io, nullptr, SIM_LINE_TIMEOUT_MS) <= 0) {
                serial_cancel(sim_line, &io);
                break;
            }
        }
        if (io.done == 0) return false;   // nothing moved for SIM_LINE_TIMEOUT_MS: a dead simulator
        bytes += io.done;
        count -= io.done;
    }
    return true;
}

}   // namespace

int port_io_sim_line_open(const char* name) {
    sim_line = serial_open(name);
    if (sim_line && serial_set_read_timeout(sim_line, SIM_LINE_TIMEOUT_MS) == 0) return 0;
    serial_close(sim_line);
    sim_line = nullptr;
    return -1;
}

void port_io_sim_line_close() {
    serial_close(sim_line);
    sim_line = nullptr;
}

// A write only reads the bytes it is given.
bool port_io_sim_line_write(const uint8_t* bytes, size_t count) {
    return line_transfer(SERIAL_WRITE, const_cast<uint8_t*>(bytes), count);
}

bool port_io_sim_line_read(uint8_t* bytes, size_t count) { return line_transfer(SERIAL_READ, bytes, count); }
