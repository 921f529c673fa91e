// Fuzz target for the TI-TXT reader and the file type detection: the input is
// the contents of a program file (one that begins with the ELF magic is an ELF
// file to the detection). DetectFileType and readTxtFile are compared
// with a small model of the format (kind or error, result, segments and their
// bytes); every data line also goes through parseTxtDataLine on its own.
#include "diag/diagnostics.h"
#include "files/files.h"
#include "library/msp430.h"
#include "tests/fuzz/fuzz_input_file.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

// ---- the input as a file (tests/fuzz/fuzz_input_file.h) ----

static char input_path[] = "/tmp/qv16-fuzz-txt-XXXXXX";

static void check(bool ok) {
    if (!ok) abort();
}

// ---- model of the file ----------------------------------------------------------------

struct Segment {
    uint32_t             address;
    std::vector<uint8_t> bytes;
    bool                 operator==(const Segment&) const = default;
};

// Lines as the reader sees them: the text before each line end (a line feed,
// CR LF or a CR alone), a NUL standing for a character that no line accepts;
// the reader trims blanks and tabs at both ends, the detection only leading
// blanks. A line whose text does not fit the line buffer (LINE_BUFFER_SIZE - 1
// characters, blanks past them not counted) is marked too long; the detection
// still sees it whole.
struct Line {
    std::string text;    // as the reader has it: cut to the buffer
    std::string whole;   // as the detection sees it
    bool        too_long;
};

static std::string trimmed(std::string piece, const char* blanks) {
    size_t first = piece.find_first_not_of(blanks);
    piece        = first == std::string::npos ? "" : piece.substr(first);
    while (!piece.empty() && strchr(blanks, piece.back())) piece.pop_back();
    return piece;
}

static std::vector<Line> model_lines(const uint8_t* data, size_t size) {
    std::vector<Line> lines;
    size_t            pos = 0;
    while (pos < size) {
        std::string piece, whole;
        bool        too_long = false;
        while (pos < size && data[pos] != '\n' && data[pos] != '\r') {
            char c = static_cast<char>(data[pos++]);
            whole += c == '\0' ? '\x7f' : c;
            if (piece.size() < static_cast<size_t>(LINE_BUFFER_SIZE - 1))
                piece += c == '\0' ? '\x7f' : c;
            else if (c != ' ')
                too_long = true;
        }
        if (pos < size) {   // the line end
            bool cr = data[pos++] == '\r';
            if (cr && pos < size && data[pos] == '\n') pos++;
        }
        lines.push_back({trimmed(piece, " \t"), trimmed(whole, " "), too_long});
    }
    return lines;
}

// Kind by the first non-empty line, or the negated error number.
static int model_kind(const std::vector<Line>& lines) {
    for (const Line& l : lines) {
        const std::string& line = l.whole;
        if (line.empty()) continue;
        if (line[0] == '@') return FILE_TYPE_TI_TXT;
        if (line[0] == ':') return FILE_TYPE_INTEL_HEX;
        return -ERR_FILE_TYPE;
    }
    return -ERR_FILE_END;
}

static bool model_hex(const std::string& text, uint32_t* value) {
    *value = 0;
    for (char c : text) {
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0) return false;
        *value = *value * 16 + static_cast<uint32_t>(digit);
    }
    return true;
}

// 1 to 16 numbers of 1 or 2 hexadecimal digits, separated by blanks or tabs.
static bool model_data_line(const std::string& line, std::vector<uint8_t>* bytes) {
    bytes->clear();
    size_t pos = 0;
    while (pos < line.size()) {
        if (line[pos] == ' ' || line[pos] == '\t') {
            pos++;
            continue;
        }
        size_t end = line.find_first_of(" \t", pos);
        if (end == std::string::npos) end = line.size();
        uint32_t value;
        if (end - pos > 2 || bytes->size() == TXT_BYTES_PER_LINE) return false;
        if (!model_hex(line.substr(pos, end - pos), &value)) return false;
        bytes->push_back(static_cast<uint8_t>(value));
        pos = end;
    }
    return !bytes->empty();
}

// Ctrl-Z bytes (DOS tools' end-of-file mark) only.
static bool only_end_marks(const std::string& text) { return text.find_first_not_of('\x1a') == std::string::npos; }

static bool is_end_line(const std::string& line) {
    return !line.empty() && (line[0] == 'q' || line[0] == 'Q') && only_end_marks(line.substr(1));
}

// Result readTxtFile must give (0 or -1) and, on success, the segments in file order.
static int model_file(const std::vector<Line>& lines, std::vector<Segment>* segments) {
    bool                 ended = false, open = false;
    std::vector<uint8_t> bytes;
    for (const Line& l : lines) {
        const std::string& line = l.text;
        if (l.too_long) return -1;
        if (ended) {   // only empty lines and Ctrl-Z bytes after the end line
            if (!only_end_marks(line)) return -1;
            continue;
        }
        if (line.empty()) continue;
        if (is_end_line(line)) {
            ended = true;
            open  = false;
        } else if (line[0] == '@') {
            uint32_t address;
            if (line.size() > 5 || !model_hex(line.substr(1), &address)) return -1;
            segments->push_back({address, {}});
            open = true;
        } else {
            if (!open || !model_data_line(line, &bytes)) return -1;
            Segment& s = segments->back();
            if (s.address + s.bytes.size() + bytes.size() > 0x10000) return -1;
            s.bytes.insert(s.bytes.end(), bytes.begin(), bytes.end());
        }
    }
    return ended ? 0 : -1;
}

// ---- checks on the reader's own functions ----------------------------------------------

static void check_data_lines(const std::vector<Line>& lines) {
    std::vector<uint8_t> expected;
    uint8_t              bytes[TXT_BYTES_PER_LINE];
    for (const Line& l : lines) {
        const std::string& line = l.text;
        if (line.empty() || line[0] == '@' || is_end_line(line)) continue;
        uint32_t count = 0xFFFFFFFF;
        bool     valid = model_data_line(line, &expected);
        check((parseTxtDataLine(line.c_str(), bytes, &count) == 0) == valid);
        check(count <= TXT_BYTES_PER_LINE);
        if (valid) check(count == expected.size() && memcmp(bytes, expected.data(), count) == 0);
    }
}

// Walks the list from its last segment to its first; checks every node and
// returns the segments in file order.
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    debug_level = 0;
    write_fuzz_input_file(input_path, data, size);
    std::vector<Line> lines = model_lines(data, size);
    check_data_lines(lines);

    int kind     = model_kind(lines);
    last_error   = 0;
    int detected = DetectFileType(input_path);
    if (size >= 4 && memcmp(data,
                            "\x7f"
                            "ELF",
                            4) == 0) {
        // An ELF file whatever follows; whether its head is one of ours is the
        // ELF target's to check.
        check(detected == FILE_TYPE_ELF || (detected == -1 && last_error == ERR_FILE_TYPE));
    } else if (kind > 0) {
        check(detected == kind);
    } else {
        check(detected == -1 && last_error == -kind);
    }

    std::vector<Segment> expected;
    int                  expected_result = model_file(lines, &expected);
    int                  result          = readTxtFile(input_path);
    check(result == expected_result);
    std::vector<Segment> got = list_contents(size + 2);
    if (result == 0) check(got == expected);
    freeSegmentList();
    check(segment_list == nullptr);
    return 0;
}
