// Fuzz target for the Intel HEX reader: the input is the contents of a program
// file. It is read with readHexFile and compared with a small model of the
// format (result, bytes and their addresses); every line also goes through
// trimLine and parseHexRecord on its own. Any disagreement aborts.
#include "diag/diagnostics.h"
#include "files/files.h"
#include "tests/fuzz/fuzz_input_file.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

// ---- the input as a file (tests/fuzz/fuzz_input_file.h) ----

static char input_path[] = "/tmp/qv16-fuzz-hex-XXXXXX";

static void check(bool ok) {
    if (!ok) abort();
}

// ---- model of the file ----------------------------------------------------------------

using Stream = std::vector<std::pair<uint32_t, uint8_t>>;   // (address, byte) in file order

// Lines as the reader sees them: the text before each line end (a line feed,
// CR LF or a CR alone), a NUL standing for a character that no record
// accepts. A line whose text does not fit the line buffer (LINE_BUFFER_SIZE - 1
// characters, blanks past them not counted) is cut to that and marked too long.
struct Piece {
    std::string text;
    bool        too_long;
};

static std::vector<Piece> model_pieces(const uint8_t* data, size_t size) {
    std::vector<Piece> pieces;
    size_t             pos = 0;
    while (pos < size) {
        Piece piece{"", false};
        while (pos < size && data[pos] != '\n' && data[pos] != '\r') {
            char c = static_cast<char>(data[pos++]);
            if (piece.text.size() < static_cast<size_t>(LINE_BUFFER_SIZE - 1))
                piece.text += c == '\0' ? '\x7f' : c;
            else if (c != ' ')
                piece.too_long = true;
        }
        if (pos < size) {   // the line end
            bool cr = data[pos++] == '\r';
            if (cr && pos < size && data[pos] == '\n') pos++;
        }
        pieces.push_back(piece);
    }
    return pieces;
}

// Leading blanks, and trailing CR, LF and blanks, removed.
static std::string model_trim(const std::string& piece) {
    size_t      first = piece.find_first_not_of(' ');
    std::string text  = first == std::string::npos ? "" : piece.substr(first);
    while (!text.empty() && strchr("\r\n ", text.back())) text.pop_back();
    return text;
}

static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// ":" and pairs of digits: count, address (2), type, data, checksum; the count
// matches, the bytes sum to 0 and the type is 0..5.
static bool model_record(const std::string& line, std::vector<uint8_t>* bytes) {
    bytes->clear();
    if (line.size() < 11 || line[0] != ':' || line.size() % 2 == 0) return false;
    unsigned sum = 0;
    for (size_t i = 1; i < line.size(); i += 2) {
        int high = hex_digit(line[i]), low = hex_digit(line[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes->push_back(static_cast<uint8_t>(high * 16 + low));
        sum += bytes->back();
    }
    return (*bytes)[0] + 5u == bytes->size() && sum % 256 == 0 && (*bytes)[3] <= 5;
}

// Result readHexFile must give (0, -1, 3 or 31) and, on success, the bytes read.
// An empty `line` marked too long stands for a line too long.
static int model_file(const std::vector<std::string>& lines, const std::vector<bool>& too_long, Stream* stream) {
    uint32_t             base = 0;
    std::vector<uint8_t> r;
    for (size_t n = 0; n < lines.size(); n++) {
        const std::string& line = lines[n];
        if (too_long[n]) return HEX_FILE_INVALID_RECORD;
        if (line.empty()) continue;
        if (!model_record(line, &r)) return HEX_FILE_INVALID_RECORD;
        uint32_t count = r[0], address = static_cast<uint32_t>(r[1] << 8 | r[2]);
        switch (r[3]) {
        case 0:   // a record whose bytes run past 0xFFFF is refused whole
            if (base + address > 0xFFFF || base + address + count > 0x10000) return HEX_FILE_PAST_END;
            for (uint32_t i = 0; i < count; i++) stream->push_back({base + address + i, r[4 + i]});
            break;
        case 1: return 0;
        case 2:
            if (count != 2) return -1;
            base = static_cast<uint32_t>(r[4] << 8 | r[5]) * 16;
            if (base > 0xFFFF) return -1;
            break;
        case 4:
            if (count != 2 || r[4] != 0 || r[5] != 0) return -1;
            break;
        default: break;
        }
    }
    return -1;
}

// ---- checks on the reader's own functions ----------------------------------------------

// trimLine and parseHexRecord on every line agree with the model; returns the
// trimmed lines.
static std::vector<std::string> check_lines(const std::vector<Piece>& pieces) {
    static char              line[LINE_BUFFER_SIZE];
    static uint8_t           record[RECORD_BUFFER_SIZE];
    std::vector<std::string> lines;
    std::vector<uint8_t>     expected;
    for (const Piece& piece : pieces) {
        memcpy(line, piece.text.c_str(), piece.text.size() + 1);
        std::string text = model_trim(piece.text);
        check(text == trimLine(line));
        lines.push_back(text);
        if (text.empty()) continue;
        bool valid = model_record(text, &expected);
        check((parseHexRecord(text.c_str(), record) == 0) == valid);
        if (valid) check(memcmp(record, expected.data(), expected.size()) == 0);
    }
    return lines;
}

// Walks the list from its last segment to its first; checks every node and
// returns the bytes in file order.
static Stream list_contents(size_t max_nodes) {
    std::vector<const MemSegment*> nodes;
    for (const MemSegment* s = segment_list; s; s = s->next) {
        check(nodes.size() < max_nodes);   // no cycle, no nodes from nowhere
        check(s->address <= 0xFFFF && s->address + s->length <= 0x10000);
        check((s->length == 0) == (s->data == nullptr));
        nodes.push_back(s);
    }
    Stream            stream;
    const MemSegment* previous = nullptr;
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        const MemSegment* s = *it;
        // A byte that follows on from the segment before belongs to it.
        if (previous) check(s->address != previous->address + previous->length);
        for (uint32_t i = 0; i < s->length; i++) stream.push_back({s->address + i, s->data[i]});
        previous = s;
    }
    return stream;
}

// ---- mutation: records that still add up ------------------------------------------------

// Random changes almost never leave a record with a matching count and
// checksum, so half of the mutated inputs have both set right again on every
// line that is ":" and whole pairs of digits; the addresses, types and data the
// fuzzer chose then reach the reader. Replay builds have no libFuzzer and
// never call this.
extern "C" __attribute__((weak)) size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

static void put_hex_byte(uint8_t* at, uint8_t value) {
    at[0] = static_cast<uint8_t>("0123456789ABCDEF"[value >> 4]);
    at[1] = static_cast<uint8_t>("0123456789ABCDEF"[value & 0xF]);
}

// Digits of one record line: data[begin..end-1] after the ":".
static void repair_record(uint8_t* data, size_t begin, size_t end) {
    size_t digits = 0;
    while (begin + digits < end && hex_digit(static_cast<char>(data[begin + digits])) >= 0) digits++;
    if (digits % 2 != 0 || digits < 2 * 5 || digits > 2 * (255 + 5)) return;
    size_t bytes = digits / 2;
    put_hex_byte(data + begin, static_cast<uint8_t>(bytes - 5));
    unsigned sum = 0;
    for (size_t i = 0; i + 1 < bytes; i++)
        sum += static_cast<unsigned>(hex_digit(static_cast<char>(data[begin + 2 * i])) * 16 +
                                     hex_digit(static_cast<char>(data[begin + 2 * i + 1])));
    put_hex_byte(data + begin + digits - 2, static_cast<uint8_t>(-sum));
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned seed) {
    size = LLVMFuzzerMutate(data, size, max_size);
    if (seed % 2 == 0) return size;
    for (size_t start = 0; start < size;) {
        size_t end = start;
        while (end < size && data[end] != '\n') end++;
        size_t colon = start;
        while (colon < end && data[colon] == ' ') colon++;
        if (colon < end && data[colon] == ':') repair_record(data, colon + 1, end);
        start = end + 1;
    }
    return size;
}

// ---- the target ------------------------------------------------------------------------

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    debug_level = 0;
    write_fuzz_input_file(input_path, data, size);
    std::vector<Piece>       pieces = model_pieces(data, size);
    std::vector<std::string> lines  = check_lines(pieces);
    std::vector<bool>        too_long;
    for (const Piece& piece : pieces) too_long.push_back(piece.too_long);

    Stream expected;
    int    expected_result = model_file(lines, too_long, &expected);
    int    result          = readHexFile(input_path);
    check(result == expected_result);
    Stream got = list_contents(size + 2);
    if (result == 0) check(got == expected);
    freeSegmentList();
    check(segment_list == nullptr);
    return 0;
}
