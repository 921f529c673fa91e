// The segment list of a program file, the open segment that a reader fills,
// opening a program file, and the line reading and trimming that the text
// readers share.
#include "files/files.h"
#include "files/segments.h"
#include <cstdlib>
#include <cstring>
#include <filesystem>

MemSegment* segment_list = nullptr;

static MemSegment* open_segment = nullptr;
static uint8_t     segment_buffer[SEGMENT_BUFFER_SIZE];
static uint32_t    segment_bytes = 0;

// A NUL inside a line would end it early for the string functions and hide the
// rest; it is replaced by a character that no record or data line accepts, so
// such a line is refused instead of half read.
constexpr char NUL_STAND_IN = '\x7f';

void freeSegmentList() {
    while (segment_list) {
        MemSegment* next = segment_list->next;
        free(segment_list->data);
        free(segment_list);
        segment_list = next;
    }
    open_segment  = nullptr;
    segment_bytes = 0;
}

int readTextLine(FILE* file, char* line) {
    int  n   = 0, c;
    bool any = false;
    while ((c = getc(file)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (c == '\r') {   // CR LF, or a CR alone as older tools end their lines
            int next = getc(file);
            if (next != '\n' && next != EOF) ungetc(next, file);
            break;
        }
        if (n < LINE_BUFFER_SIZE - 1) {
            line[n++] = c == '\0' ? NUL_STAND_IN : static_cast<char>(c);
        } else if (c != ' ') {
            line[n] = '\0';
            return LINE_TOO_LONG;   // the rest is never read: the file is refused
        }
    }
    line[n] = '\0';
    if (ferror(file)) return -1;
    return any ? 1 : 0;
}

// The status is taken before anything is opened: opening a FIFO without a
// writer would block, and opening one with a writer would take its data.
FILE* openProgramFile(const char* path, int* reason) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        *reason = std::filesystem::exists(path, error) ? PROGRAM_FILE_NOT_REGULAR : PROGRAM_FILE_MISSING;
        return nullptr;
    }
    FILE* file = fopen(path, "rb");
    *reason    = file ? 0 : PROGRAM_FILE_MISSING;
    return file;
}

const char* programFileKindText(const char* path) {
    std::error_code error;
    switch (std::filesystem::status(path, error).type()) {
    case std::filesystem::file_type::directory: return "a folder";
    case std::filesystem::file_type::fifo: return "a FIFO";
    case std::filesystem::file_type::character: return "a character device";
    case std::filesystem::file_type::block: return "a block device";
    case std::filesystem::file_type::socket: return "a socket";
    default: return "another kind of file";
    }
}

int readSegmentFile(const char* path, int (*readLines)(FILE* file)) {
    freeSegmentList();
    int   reason;
    FILE* file = openProgramFile(path, &reason);
    if (!file) return -1;
    int result = readLines(file);
    fclose(file);
    return result;
}

char* trimLine(char* line) {
    while (*line == ' ') line++;
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n' || line[n - 1] == ' ')) n--;
    line[n] = '\0';
    return line;
}

int closeSegment() {
    if (!open_segment) return 0;
    MemSegment* node = open_segment;
    open_segment     = nullptr;
    if (segment_bytes > 0) {
        node->data = static_cast<uint8_t*>(malloc(segment_bytes));
        if (!node->data) return -1;
        memcpy(node->data, segment_buffer, segment_bytes);
        node->length = segment_bytes;
    }
    segment_bytes = 0;
    return 0;
}

int openSegment(uint32_t address) {
    if (closeSegment() != 0) return -1;
    MemSegment* node = static_cast<MemSegment*>(calloc(1, sizeof(MemSegment)));
    if (!node) return -1;
    node->address = address;
    node->next    = segment_list;
    segment_list  = node;
    open_segment  = node;
    return 0;
}

bool segmentIsOpen() { return open_segment != nullptr; }

uint32_t segmentNextAddress() { return open_segment ? open_segment->address + segment_bytes : 0; }

int appendSegmentByte(uint8_t value) {
    // A segment never reaches past the 16-bit address space.
    if (!open_segment || segment_bytes >= SEGMENT_BUFFER_SIZE || segmentNextAddress() > 0xFFFF) return -1;
    segment_buffer[segment_bytes++] = value;
    return 0;
}
