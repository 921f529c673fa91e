// Serial numbers: the next one taken from a counter file that the stations of
// one PC share (or from JTAG_SERIAL, a number scanned from a label), written
// little-endian into the board and read back.
//
// A number is taken before it is written: under the counter's lock the file
// is read and replaced by the next number (temporary file, rename), and only
// then does the board see it. A run killed at any moment therefore leaves the
// counter at the number before or after its own, never hands a number out
// twice, and at worst leaves a gap. A number whose write FAILs is void: the
// counter is past it already, and the record says so. Each new number has its
// record before the board sees it, so a board killed during its write can
// still be traced.
#include "production/production.h"
#include "production/board.h"
#include "production/pieces.h"
#include "cpu/devices.h"
#include "diag/diagnostics.h"
#include "library/msp430.h"
#include "platform/shared_file.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

constexpr size_t SERIAL_FILE_NAME_SIZE = 256;   // up to 255 characters
constexpr size_t COUNTER_FILE_MAX      = 64;    // more than a counter line ever needs
constexpr size_t COUNTER_PATH_SIZE     = 4096;  // the counter's own path, links followed

static char serial_file[SERIAL_FILE_NAME_SIZE];

static bool     has_serial, has_void;
static uint64_t board_serial, void_serial;

void board_set_serial(uint64_t serial) {
    has_serial   = true;
    board_serial = serial;
}

void board_void_serial(uint64_t serial) {
    has_void    = true;
    void_serial = serial;
}

bool board_take_void_serial(uint64_t* serial) {
    if (!has_void) return false;
    has_void = false;
    *serial  = void_serial;
    return true;
}

void board_reset_serial() { has_serial = has_void = false; }

bool serial_of_board(uint64_t* serial) {
    if (has_serial) *serial = board_serial;
    return has_serial;
}

int serial_set_file(const char* path) {
    if (!path || !*path) {
        dbg_print(1, "ERROR: serial_file: no file name !\n");
        return -1;
    }
    snprintf(serial_file, sizeof serial_file, "%s", path);
    return 0;
}

// ---- taking a number --------------------------------------------------------------

static bool fits(uint64_t number, int bytes) { return number <= (bytes == 2 ? 0xFFFFu : 0xFFFFFFFFu); }

static int refuse_unfit(uint64_t number, int bytes) {
    dbg_print(1, "ERROR: prog_serial: serial %llu does not fit in %d bytes !\n", (unsigned long long)number, bytes);
    return -1;
}

static int take_from_label(const char* label, int bytes, uint64_t* number) {
    CounterForm form;
    if (counter_parse(label, strlen(label), number, &form) != 0) {
        char shown[128];
        dbg_print(1, "ERROR: prog_serial: JTAG_SERIAL \"%s\" is no serial number !\n",
                  dbg_printable(label, shown, sizeof shown));
        return -1;
    }
    return fits(*number, bytes) ? 0 : refuse_unfit(*number, bytes);
}

// The serial file could not be opened or looked at (errno says why).
static void report_unopened() {
    dbg_print(1, "ERROR: prog_serial: cannot open serial file \"%s\": %s !\n", serial_file, strerror(errno));
}

// Reads the counter line; 0, or -1 reported.
static int read_counter(const char* counter, uint64_t* value, CounterForm* form) {
    FILE* f = fopen(counter, "rb");
    if (!f) {
        report_unopened();
        return -1;
    }
    char   text[COUNTER_FILE_MAX + 1];
    size_t n = fread(text, 1, sizeof text, f);
    fclose(f);
    if (n > COUNTER_FILE_MAX || counter_parse(text, n, value, form) != 0) {
        dbg_print(1, "ERROR: prog_serial: serial file \"%s\" holds no number (one line, decimal or 0x hex) !\n",
                  serial_file);
        return -1;
    }
    return 0;
}

// The counter's number, with the file advanced past it; under the lock.
// A counter that a rename would not advance for every name of it (a hard
// link), or that this user may not write, is refused before a number is read.
static int take_locked(const char* counter, int bytes, uint64_t* number) {
    if (file_replaceable(counter) != 0) {
        if (errno == EMLINK)
            dbg_print(1,
                      "ERROR: prog_serial: serial file \"%s\" has more than one hard link, which would part at the "
                      "first number; keep one file (a symbolic link may lead to it) !\n",
                      serial_file);
        else if (errno == EACCES)
            dbg_print(1, "ERROR: prog_serial: serial file \"%s\" may not be written by this user; no number taken !\n",
                      serial_file);
        else
            report_unopened();
        return -1;
    }
    CounterForm form;
    if (read_counter(counter, number, &form) != 0) return -1;
    if (!fits(*number, bytes)) return refuse_unfit(*number, bytes);
    std::string next = counter_line(*number + 1, form);
    std::string temp = std::string(counter) + ".tmp";
    if (file_replace(counter, temp.c_str(), next.data(), next.size()) != 0) {
        dbg_print(1, "ERROR: prog_serial: cannot advance serial file \"%s\": %s !\n", serial_file, strerror(errno));
        return -1;
    }
    return 0;
}

// The counter's lock, waited for as long as another run holds it: a wait of
// more than a second says so, and a request to stop ends it. Null when it is
// not had (reported).
static FileLock* lock_counter(const std::string& lock_path) {
    FileLock* lock = file_lock_take(lock_path.c_str(), LOCK_NOTICE_MS);
    if (!lock && errno == ETIMEDOUT) {
        dbg_print(1, "prog_serial: waiting for the lock \"%s\" of serial file \"%s\", which another run holds ...\n",
                  lock_path.c_str(), serial_file);
        lock = file_lock_take(lock_path.c_str(), LOCK_WAIT_ENDLESS);
    }
    if (!lock && errno == EINTR)
        dbg_print(1, "ERROR: prog_serial: stopped waiting for the lock \"%s\"; no number taken !\n", lock_path.c_str());
    else if (!lock)
        dbg_print(1, "ERROR: prog_serial: cannot lock \"%s\": %s !\n", lock_path.c_str(), strerror(errno));
    return lock;
}

// The lock and the temporary lie beside the counter file itself, a symbolic
// link followed, so that the stations that reach it by other paths share them.
static int take_from_counter(int bytes, uint64_t* number) {
    if (!serial_file[0]) {
        dbg_print(1, "ERROR: prog_serial: no serial_file named and no JTAG_SERIAL set !\n");
        return -1;
    }
    char counter[COUNTER_PATH_SIZE];
    if (file_resolve(serial_file, counter, sizeof counter) != 0) {
        report_unopened();
        return -1;
    }
    FileLock* lock = lock_counter(std::string(counter) + ".lock");
    if (!lock) return -1;
    int r = take_locked(counter, bytes, number);
    file_lock_release(lock);
    return r;
}

// The board's serial again when it has one; else JTAG_SERIAL, else the counter.
static int take_number(int bytes, uint64_t* number) {
    if (serial_of_board(number)) return fits(*number, bytes) ? 0 : refuse_unfit(*number, bytes);
    const char* label = getenv("JTAG_SERIAL");
    if (label && *label) return take_from_label(label, bytes, number);
    return take_from_counter(bytes, number);
}

// ---- writing it -------------------------------------------------------------------

static int write_and_read_back(uint32_t address, const uint8_t* bytes, int count) {
    uint8_t written[4], read[4];
    memcpy(written, bytes, size_t(count));
    if (MSP430_Memory(int32_t(address), written, count, RW_WRITE) != 0) return -1;
    if (MSP430_Memory(int32_t(address), read, count, RW_READ) != 0) return -1;
    return memcmp(read, bytes, size_t(count)) == 0 ? 0 : -1;
}

int serial_program(uint32_t address, int bytes) {
    if (bytes != 2 && bytes != 4) {
        dbg_print(1, "ERROR: prog_serial: %d bytes: a serial takes 2 or 4 !\n", bytes);
        return -1;
    }
    // What would make every write fail is refused before a number is used up.
    if (current_device == 0) {
        dbg_print(1, "ERROR: prog_serial: no device identified !\n");
        return -1;
    }
    if (address + uint32_t(bytes) > 0x10000) {
        dbg_print(1, "ERROR: prog_serial: 0x%x and %d bytes reach past 0xffff !\n", address, bytes);
        return -1;
    }
    // Only RAM and flash keep a serial: the peripheral registers below RAM and
    // the gaps between the memory areas are refused as well.
    if (isDefaultArea(sMemAreaPointerByArea(address, uint32_t(bytes)))) {
        dbg_print(1, "ERROR: prog_serial: 0x%04x and %d bytes are not all in RAM or flash !\n", address, bytes);
        return -1;
    }
    uint64_t number;
    bool     again = serial_of_board(&number);   // the board keeps the serial it has
    if (take_number(bytes, &number) != 0) return -1;
    if (!again && !records_serial_taken(number)) {
        board_void_serial(number);
        dbg_print(1, "ERROR: prog_serial: serial %llu has no record, so it is not written; it is void !\n",
                  (unsigned long long)number);
        return -1;
    }
    dbg_print(3, "prog_serial: serial %llu taken\n", (unsigned long long)number);   // its record is written
    uint8_t le[4];
    for (int i = 0; i < 4; i++) le[i] = uint8_t(number >> (8 * i));
    if (write_and_read_back(address, le, bytes) != 0) {
        if (!again) board_void_serial(number);
        dbg_print(1, "ERROR: prog_serial: serial %llu (0x%0*llx) not written at 0x%04x%s !\n",
                  (unsigned long long)number, 2 * bytes, (unsigned long long)number, address,
                  again ? "" : ", it is void");
        return -1;
    }
    board_set_serial(number);
    dbg_print(0, "Serial number %llu (0x%0*llx) at 0x%04x\n", (unsigned long long)number, 2 * bytes,
              (unsigned long long)number, address);
    return 0;
}
