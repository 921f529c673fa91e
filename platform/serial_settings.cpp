// The settings text of the serial line ("115200,n,8,1": baud, parity, data bits,
// stop bits), read alike on every system.
#include "platform/serial.h"
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

// Speeds the settings text may name: those every system's serial driver takes.
static const long KNOWN_BAUDS[] = {9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};

static int parse_field(const char*& p, long* value) {
    char* end = nullptr;
    *value    = std::strtol(p, &end, 10);
    if (end == p) return -1;
    p = end;
    return 0;
}

static bool known_baud(long baud) {
    for (long known : KNOWN_BAUDS)
        if (known == baud) return true;
    return false;
}

int serial_build_settings(const char* text, SerialSettings* out) {
    SerialSettings s{};
    long           data = 0, stop = 0;
    const char*    p  = text;
    bool           ok = p && parse_field(p, &s.baud) == 0 && *p++ == ',' && *p != '\0' && std::strchr("nNeEoO", *p);
    if (ok) {
        s.parity = char(std::tolower(static_cast<unsigned char>(*p++)));
        ok       = *p++ == ',' && parse_field(p, &data) == 0 && *p++ == ',' && parse_field(p, &stop) == 0 && *p == '\0';
    }
    if (!ok || !known_baud(s.baud) || data < 5 || data > 8 || (stop != 1 && stop != 2)) {
        errno = EINVAL;
        return -1;
    }
    s.data_bits = int(data);
    s.stop_bits = int(stop);
    *out        = s;
    return 0;
}
