// The hardware-time model of the USB line (qv16sim --usb-model RTT_US,BYTES_PER_S):
// the chip's virtual time advances by one round trip per exchange and by the
// transfer time of every line byte, both ways, so that a released CPU sees the
// time between the host's polls that it would see behind a real adapter.
// Called by the pseudo-terminal server; the parallel line has no model.
#pragma once
#include <cstdint>

struct SimChip;

struct SimUsbModel {
    uint64_t rtt_ns      = 0;   // one round trip of the host and the adapter
    uint64_t bytes_per_s = 0;   // line rate, each direction; 0 when the model is off
    uint64_t bytes       = 0;   // line bytes accounted so far
    uint64_t exchanges   = 0;   // exchanges accounted so far
    uint64_t added_ns    = 0;   // virtual time the model has added
};

// "RTT_US,BYTES_PER_S", both decimal, the rate at least 1: true and `m` set up.
bool usb_model_parse(const char* text, SimUsbModel* m);
bool usb_model_on(const SimUsbModel* m);
// `n` more bytes crossed the line: the chip's time advances by their transfer time.
void usb_model_bytes(SimUsbModel* m, SimChip* c, uint64_t n);
// The firmware has counted `exchanges` exchanges in all: one round trip for each new one.
void usb_model_exchanges(SimUsbModel* m, SimChip* c, uint64_t exchanges);
