// Port I/O, the part every system shares: the one place that chooses a back
// end (the recording used by tests, or a port one of the back ends opens), the
// calls through its table, and the recording itself.
#include "platform/port_io.h"
#include "platform/port_io_backend.h"
#include <cstdio>
#include <vector>

namespace {

// No port open: writes do nothing, status reads return 0.
void    none_close() {}
void    none_write(uint8_t) {}
uint8_t none_read_status() { return 0; }

const PortIoBackend no_port = {
    .close          = none_close,
    .write_data     = none_write,
    .write_control  = none_write,
    .read_status    = none_read_status,
    .discard_status = nullptr,
    .flush          = nullptr,
};

// ---- recording, for tests --------------------------------------------------------

bool                    recording         = false;
bool                    recording_refuses = false;
std::vector<PortAccess> record_log;
std::vector<uint8_t>    record_status;
size_t                  record_next_status = 0;

void record(PortAccessKind kind, uint32_t value) { record_log.push_back({kind, value}); }

void    recorded_close() { record(PORT_CLOSE, 0); }
void    recorded_write_data(uint8_t value) { record(PORT_WRITE_DATA, value); }
void    recorded_write_control(uint8_t value) { record(PORT_WRITE_CONTROL, value); }
uint8_t recorded_status() {
    uint8_t status = record_next_status < record_status.size() ? record_status[record_next_status++] : 0;
    record(PORT_READ_STATUS, status);
    return status;
}

const PortIoBackend recorded_port = {
    .close          = recorded_close,
    .write_data     = recorded_write_data,
    .write_control  = recorded_write_control,
    .read_status    = recorded_status,
    .discard_status = nullptr,
    .flush          = nullptr,
};

// ---- the chosen back end -----------------------------------------------------------

const PortIoBackend* backend   = &no_port;
int                  link_lost = 0;
char                 open_error[160];   // why the last open failed

// Common start of every open: the earlier port goes, the link is fresh. True
// when recording, which stands in for the port itself.
bool begin_open(PortAccessKind kind, uint32_t value) {
    port_io_close();
    link_lost     = 0;
    open_error[0] = '\0';
    if (!recording) return false;
    record(kind, value);
    if (recording_refuses)
        port_io_note_open_error("refused");
    else
        backend = &recorded_port;
    return true;
}

// The port the system's file opened, or none.
int opened(const PortIoBackend* chosen) {
    if (!chosen) return -1;
    backend = chosen;
    return 0;
}

}   // namespace

void port_io_note_open_error(const char* reason) { std::snprintf(open_error, sizeof open_error, "%s", reason); }

const char* port_io_open_error() { return open_error; }

int port_io_open_device(const char* path) {
    if (begin_open(PORT_OPEN_DEVICE, 0)) return recording_refuses ? -1 : 0;
    return opened(port_io_system_open_device(path));
}

int port_io_open_direct(uint32_t base) {
    if (begin_open(PORT_OPEN_DIRECT, base)) return recording_refuses ? -1 : 0;
    return opened(port_io_system_open_direct(base));
}

int port_io_open_sim(int wires) {
    if (begin_open(PORT_OPEN_SIM, uint32_t(wires))) return recording_refuses ? -1 : 0;
    return opened(port_io_system_open_sim(wires));
}

void port_io_close() {
    backend->close();
    backend = &no_port;
}

void port_io_write_data(uint8_t value) { backend->write_data(value); }

void port_io_write_control(uint8_t value) { backend->write_control(value); }

uint8_t port_io_read_status() { return backend->read_status(); }

void port_io_discard_status() {
    if (!backend->discard_status) {
        backend->read_status();
        return;
    }
    backend->discard_status();
}

void port_io_flush() {
    if (backend->flush) backend->flush();
}

int port_io_link_lost() { return link_lost; }

void port_io_mark_link_lost() { link_lost = 1; }

void port_io_record_start(const uint8_t* status, size_t count, bool refuse_open) {
    recording = false;
    port_io_close();
    record_log.clear();
    record_status.assign(status, status ? status + count : status);
    record_next_status = 0;
    recording_refuses  = refuse_open;
    recording          = true;
}

void port_io_record_stop() {
    if (backend == &recorded_port) backend = &no_port;
    recording = false;
}

const PortAccess* port_io_record(size_t* count) {
    *count = record_log.size();
    return record_log.data();
}
