// Serial port for the USB adapter: exclusive open, raw line settings from a
// settings text, and asynchronous reads and writes that can be polled, waited
// for and cancelled. Failing calls leave the platform error code in
// serial_last_error() (errno on POSIX).
#pragma once
#include <cstddef>
#include <cstdint>

struct SerialPort;   // one open device; owned by whoever opened it

struct SerialSettings {
    long baud;
    char parity;      // 'n', 'e' or 'o'
    int  data_bits;   // 5..8
    int  stop_bits;   // 1 or 2
};

// Opens the named device for reading and writing, exclusively (no other open
// may share it), existing devices only. "\\.\comN" names the N-th serial line.
// Null on failure.
SerialPort* serial_open(const char* name);
void        serial_close(SerialPort* port);   // null is ignored
// Reads the device's current line settings (fails on something that is no serial line).
int serial_get_settings(SerialPort* port);
// Parses a settings text such as "115200,n,8,1". 0, or -1 for a text it cannot use.
int serial_build_settings(const char* text, SerialSettings* out);
// Applies the settings in raw mode, without flow control. 0 / -1.
int serial_apply_settings(SerialPort* port, const SerialSettings* settings);
// Sets the read time-out: a read completes as soon as at least one byte is
// there, or with 0 bytes when none has come within `ms`. 0 / -1.
int serial_set_read_timeout(SerialPort* port, unsigned ms);
int serial_last_error();
// A short text for an error code of serial_last_error() after serial_open or
// serial_get_settings failed: "no such device", "held by another program",
// "permission denied", "not a serial port", else the system's own text.
const char* serial_error_text(int code);
// True when serial_open failed with `code` because the device does not exist.
bool serial_error_is_missing(int code);
// After serial_open(name) failed with `code`, when that is for lack of
// permission: writes what to do
// ("permission denied: /dev/ttyACM0 belongs to group dialout; add the user to
// it (usermod -aG dialout USER) and log in again") and returns 0; -1 when the
// system has no such advice (another failure, no group that grants the
// access, or Windows).
int serial_permission_advice(int code, const char* name, char* out, size_t size);
// True when `path` names a character device that is no parallel port (a tty
// under any name, such as a udev symlink /dev/qv16-station-1): a serial line
// for the USB adapter. Nothing is opened. Always false on Windows, where
// serial ports go by their COM names.
bool serial_is_device_path(const char* path);

// ---- asynchronous transfers -------------------------------------------------
enum SerialDirection { SERIAL_READ, SERIAL_WRITE };

// One read or write in flight. A write completes when all its bytes are out;
// a read when at least one byte has come, or with 0 bytes at the read time-out.
struct SerialIo {
    SerialDirection direction;
    uint8_t*        data;
    size_t          count;         // bytes asked for
    size_t          done;          // bytes transferred so far
    int64_t         deadline_ms;   // read time-out on the monotonic clock
    bool            in_flight;
    bool            complete;
};

// Starts a transfer (it may complete at once). 0, or -1 when it cannot be started.
int serial_start(SerialPort* port, SerialIo* io, SerialDirection direction, void* data, size_t count);
// Advances a transfer without waiting: 1 complete (io->done bytes), 0 still in
// flight, -1 failed (a hang-up is a failure).
int serial_poll(SerialPort* port, SerialIo* io);
// Waits until one of the transfers (either may be null or idle) may have
// completed, at most `timeout_ms`. 1 signalled, 0 timed out, -1 the wait failed.
int serial_wait(SerialPort* port, const SerialIo* a, const SerialIo* b, unsigned timeout_ms);
// Ends a transfer still in flight; io->done keeps what was transferred before.
void serial_cancel(SerialPort* port, SerialIo* io);
