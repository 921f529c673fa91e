// Fuzz target for the ELF reader and the detection of ELF files: the input is
// the contents of a program file. readElfFile is compared with a small model
// of what a loader takes from the file (result, segments, their bytes);
// DetectFileType must call every input that begins with the ELF magic ELF or
// refuse it, and never read such a file as text. Any disagreement aborts.
#include "diag/diagnostics.h"
#include "files/files.h"
#include "library/msp430.h"
#include "tests/fuzz/fuzz_input_file.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

// ---- the input as a file (tests/fuzz/fuzz_input_file.h) ----

static char input_path[] = "/tmp/qv16-fuzz-elf-XXXXXX";

static void check(bool ok) {
    if (!ok) abort();
}

// ---- model of the file ----------------------------------------------------------------

struct Segment {
    uint32_t             address;
    std::vector<uint8_t> bytes;
    bool                 operator==(const Segment&) const = default;
};

static uint32_t u16(const uint8_t* p) { return p[0] | p[1] << 8; }
static uint32_t u32(const uint8_t* p) { return u16(p) | u16(p + 2) << 16; }

static bool model_magic(const uint8_t* data, size_t size) {
    return size >= 4 && data[0] == 0x7F && data[1] == 'E' && data[2] == 'L' && data[3] == 'F';
}

// A 32-bit little-endian MSP430 executable, as far as the first 20 bytes go.
static bool model_fits(const uint8_t* data, size_t size) {
    if (size > 4 && data[4] != 1) return false;
    if (size > 5 && data[5] != 1) return false;
    return size < 20 || (u16(data + 16) == 2 && u16(data + 18) == 105);
}

// Result readElfFile must give (0 or -1) and, on success, the segments in
// program-header order; a file without a loadable segment with bytes fails.
static int model_file(const uint8_t* data, size_t size, std::vector<Segment>* segments) {
    if (size < 52 || !model_magic(data, size) || !model_fits(data, 20)) return -1;
    uint64_t table = u32(data + 28), entry = u16(data + 42), count = u16(data + 44);
    if (count == 0) return -1;
    if (entry < 32 || table + entry * count > size) return -1;
    std::vector<bool> taken(0x10000);
    for (uint64_t i = 0; i < count; i++) {
        const uint8_t* h      = data + table + i * entry;
        uint64_t       offset = u32(h + 4), address = u32(h + 12), length = u32(h + 16);
        if (u32(h) != 1 || length == 0) continue;
        if (length > u32(h + 20) || offset + length > size || address + length > 0x10000) return -1;
        for (uint64_t a = address; a < address + length; a++) {
            if (taken[a]) return -1;
            taken[a] = true;
        }
        segments->push_back(
            {static_cast<uint32_t>(address), std::vector<uint8_t>(data + offset, data + offset + length)});
    }
    return segments->empty() ? -1 : 0;
}

// The list from its last segment to its first, checked node by node; returned
// in file order.
static std::vector<Segment> list_contents(size_t max_nodes) {
    std::vector<Segment> segments;
    for (const MemSegment* s = segment_list; s; s = s->next) {
        check(segments.size() < max_nodes);   // no cycle, no nodes from nowhere
        check(s->address <= 0xFFFF && s->address + s->length <= 0x10000);
        check((s->length == 0) == (s->data == nullptr));
        segments.insert(segments.begin(), {s->address, std::vector<uint8_t>(s->data, s->data + s->length)});
    }
    return segments;
}

// ---- the target ------------------------------------------------------------------------

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    debug_level = 0;
    write_fuzz_input_file(input_path, data, size);

    if (model_magic(data, size)) {
        last_error = 0;
        int kind   = DetectFileType(input_path);
        if (model_fits(data, size))
            check(kind == FILE_TYPE_ELF);
        else
            check(kind == -1 && last_error == ERR_FILE_TYPE);
    }

    std::vector<Segment> expected;
    int                  expected_result = model_file(data, size, &expected);
    int                  result          = readElfFile(input_path);
    check(result == expected_result);
    std::vector<Segment> got = list_contents(size + 2);
    if (result == 0) check(got == expected);
    freeSegmentList();
    check(segment_list == nullptr);
    return 0;
}
