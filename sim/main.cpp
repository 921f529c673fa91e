// qv16sim: the simulated USB JTAG adapter (or parallel cable) with the target
// chip behind it, served on a line whose name is printed first: a
// pseudo-terminal's slave path on POSIX, a named pipe on Windows.
#include <cstdio>
#include <cstring>
#include <memory>

#include "chip/version.h"
#include "sim/sim.h"

// Carries one simulated run from the command line to the exit status. main sets up the chip,
// attaches either the firmware or the cable to it and to the server, and lets server_run move
// bytes until the run ends. finish then writes the flash image and the statistics, trying the
// second even if the first fails. Exit status 2 means bad options or a bad flash image, 1 a
// failure of the line or of an output file.
static int finish(const SimOptions& o, SimChip* chip, const SimFirmware* fw, const SimCable* cb,
                  const SimServerStats* st) {
    int status = 0;
    chip_sync(chip);
    if (o.flash_file && chip_save_flash(chip, o.flash_file) != 0) {
        fprintf(stderr, "qv16sim: cannot save the flash image to %s\n", o.flash_file);
        status = 1;
    }
    if (o.stats_file && sim_write_stats(o.stats_file, chip, fw, cb, st) != 0) {
        fprintf(stderr, "qv16sim: cannot write %s\n", o.stats_file);
        status = 1;
    }
    return status;
}

int main(int argc, char** argv) {
    SimOptions o;
    char       err[256];
    if (sim_parse_options(argc, argv, &o, err, sizeof err) != 0) {
        fprintf(stderr, "qv16sim: %s. Try 'qv16sim --help'.\n", err);
        return 2;
    }
    if (o.help || o.version) {
        o.help ? fputs(sim_help_text(), stdout) : printf("qv16sim %s\n", QV16_VERSION);
        // A write that failed before the flush (Windows' C runtime writes a
        // full buffer at once) shows only in the stream's error flag.
        return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
    }
    auto chip = std::make_unique<SimChip>();
    chip_init(chip.get(), &o);
    if (o.flash_file && chip_load_flash(chip.get(), o.flash_file) < 0) {
        fprintf(stderr, "qv16sim: %s is not a flash image of %u bytes\n", o.flash_file,
                unsigned(SIM_MAIN_SIZE + SIM_INFO_SIZE));
        return 2;
    }

    auto      fw = std::make_unique<SimFirmware>();
    SimCable  cable;
    SimServer server{};
    server.latency_us    = o.latency_us;
    server.packet_bytes  = o.packet_bytes;
    server.packet_gap_us = o.packet_gap_us;
    server_catch_stop(&server);
    if (o.parallel) {
        cable_init(&cable, chip.get(), &o.faults);
        server.cable = &cable;
    } else {
        firmware_init(fw.get(), chip.get(), &o.faults);
        server.firmware  = fw.get();
        server.usb_model = &o.usb_model;
    }
    if (server_open(&server) != 0) {
        perror("qv16sim: line");
        return 1;
    }
    printf("%s\n", server.path);
    fflush(stdout);

    const int r = server_run(&server);
    server_close(&server);
    if (r < 0) perror("qv16sim: line");
    const int status = finish(o, chip.get(), server.firmware, server.cable, &server.stats);
    return r < 0 ? 1 : status;
}
