// File operations of the library: load a program file of either kind into the
// segment list, write it into the target, verify the target against it, and
// save target memory as an Intel HEX file. The target is reached only through
// MSP430_Memory and MSP430_VerifyMem.
#include "files/files.h"
#include "files/segments.h"
#include "diag/diagnostics.h"
#include "diag/progress.h"
#include "library/msp430.h"
#include "platform/output_file.h"
#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <vector>

constexpr int FILE_NAME_BUFFER_SIZE = 256;
// Values of the parameters traced by MSP430_ProgramFile: it neither erases nor
// verifies on its own (MSP430_Memory verifies every write).
constexpr uint32_t PROGRAM_ERASE_TYPE = 1, PROGRAM_VERIFY_MEM = 1;

// Copies a file name into an operation's own buffer, cut to 255 characters.
static void copyFileName(char* buffer, const char* fileName) {
    strncpy(buffer, fileName, FILE_NAME_BUFFER_SIZE - 1);
    buffer[FILE_NAME_BUFFER_SIZE - 1] = '\0';
}

static bool overlapsArea(const MemSegment* s, const sMemArea* area) {
    return s->address < uint32_t(area->start) + area->size && s->address + s->length > area->start;
}

// The data bytes of the loaded file, all segments together.
static uint32_t segmentBytes() {
    uint32_t total = 0;
    for (const MemSegment* s = segment_list; s; s = s->next) total += s->length;
    return total;
}

static FileCounts file_counts;

// A flash segment to erase: its start, the erase type of its array, its size.
struct TouchedPage {
    uint16_t start;
    int32_t  eraseType;
    uint16_t size;
};

FileCounts last_file_counts() { return file_counts; }

static uint32_t segmentCount() {
    uint32_t n = 0;
    for (const MemSegment* s = segment_list; s; s = s->next) n += s->length != 0;
    return n;
}

// Runs `apply` on every segment of the loaded file in list order (once
// joined: from the highest address down), skipping segments without bytes;
// the first failure ends the run. With `ramFirst` the segments in RAM go
// first: the funclets that program and verify flash run in RAM and would
// overwrite the bytes a file gives there before they were compared.
static int32_t eachSegment(int32_t (*apply)(const MemSegment* segment), bool ramFirst) {
    progress_total(segmentBytes());
    const sMemArea* ram = ramFirst ? sMemAreaPointerByType(AREA_TYPE_RAM) : nullptr;
    for (int pass = ram ? 0 : 1; pass < 2; ++pass) {
        for (const MemSegment* s = segment_list; s; s = s->next) {
            if (s->length == 0 || (ram && overlapsArea(s, ram) != (pass == 0))) continue;
            if (apply(s) != 0) return -1;
        }
    }
    return lib_ok();
}

// eachSegment, and the list emptied either way.
static int32_t applyToSegments(int32_t (*apply)(const MemSegment* segment), bool ramFirst) {
    int32_t result = eachSegment(apply, ramFirst);
    freeSegmentList();
    return result;
}

// The lowest run of bytes of the loaded file that lies where the chip has no
// memory: true with its first and last address. Written there, the bytes
// would go nowhere, and with no way to verify them a PASS would lie.
static bool firstDataWithoutMemory(uint32_t* first, uint32_t* last) {
    bool found = false;
    for (const MemSegment* s = segment_list; s; s = s->next) {
        uint32_t end = s->address + s->length;
        uint32_t a   = s->address;
        while (a < end && isChipMemory(a)) ++a;
        if (a == end || (found && a > *first)) continue;
        *first = a;
        while (a + 1 < end && !isChipMemory(a + 1)) ++a;
        *last = a;
        found = true;
    }
    return found;
}

// Refuses a loaded file with bytes where the chip has no memory (error 27),
// before anything reaches the target.
static int32_t refuseDataWithoutMemory() {
    uint32_t first = 0, last = 0;
    if (!firstDataWithoutMemory(&first, &last)) return 0;
    dbg_print(1, "ERROR: program file has data at 0x%04x-0x%04x, where the chip has no memory !\n", unsigned(first),
              unsigned(last));
    return lib_fail(ERR_FILE_DATA);
}

// Loads a file for programming or verification: read, then ordered by address
// with touching segments joined, so that the target sees each run of bytes once.
static int32_t loadJoined(const char* path) {
    file_counts = {};
    if (MSP430_load(path) != 0) return -1;
    uint32_t at     = 0;
    int      joined = joinSegments(&at);
    if (joined == 1) {
        dbg_print(1, "ERROR: program file gives different data for address 0x%04x !\n", unsigned(at));
        return lib_fail(ERR_FILE_DATA);
    }
    if (joined != 0) return lib_fail(ERR_FILE_IO);
    file_counts = {segmentBytes(), segmentCount(), 0};
    return lib_ok();
}

static int32_t programSegment(const MemSegment* s) {
    return MSP430_Memory(static_cast<int32_t>(s->address), s->data, static_cast<int32_t>(s->length), RW_WRITE);
}

static int32_t verifySegment(const MemSegment* s) {
    return MSP430_VerifyMem(static_cast<int32_t>(s->address), static_cast<int32_t>(s->length), s->data);
}

// Reads the open file with the reader of its kind, from its start.
static int readProgramStream(FILE* file, int kind) {
    rewind(file);
    switch (kind) {
    case FILE_TYPE_TI_TXT: return readTxtStream(file);
    case FILE_TYPE_ELF: return readElfStream(file);
    default: return readHexStream(file);
    }
}

static const char* kindText(int kind) {
    switch (kind) {
    case FILE_TYPE_TI_TXT: return "TI-TXT";
    case FILE_TYPE_ELF: return "ELF";
    default: return "Intel HEX";
    }
}

// A raw binary holds bytes no text file does: a NUL or another control
// character in its first bytes.
static bool looksBinary(FILE* file) {
    unsigned char head[512];
    rewind(file);
    size_t n = fread(head, 1, sizeof head, file);
    for (size_t i = 0; i < n; i++)
        if (head[i] < 0x20 && head[i] != '\t' && head[i] != '\n' && head[i] != '\r' && head[i] != '\f' &&
            head[i] != 0x1A)
            return true;
    return false;
}

// A file of no kind the tool reads (not an ELF file of the wrong machine,
// which has said what it is): what it is not, and for a raw binary, which
// holds no address, what to do.
static void hintUnknownKind(FILE* file, const char* fileName) {
    uint8_t head[4];
    rewind(file);
    if (isElfMagic(head, fread(head, 1, sizeof head, file))) return;
    if (looksBinary(file))
        dbg_hint(1, "ERROR: \"%s\" is not Intel HEX, TI-TXT or ELF but a raw binary, which holds no address: "
                    "convert it to Intel HEX at its load address !\n",
                 fileName);
    else
        dbg_hint(1, "ERROR: \"%s\" is not Intel HEX, TI-TXT or ELF: its first line begins with neither ':' nor "
                    "'@' !\n",
                 fileName);
}

int32_t MSP430_load(const char* fileName) {
    lib_trace_call("_MSP430_load");
    lib_trace_param("_MSP430_load", "iFileType", 0);
    if (!fileName) return lib_fail(ERR_PARAMETER);
    int   reason;
    FILE* file = openProgramFile(fileName, &reason);
    if (!file) {
        if (reason == PROGRAM_FILE_NOT_REGULAR)
            dbg_print(1, "ERROR: Program file \"%s\" is %s, not a regular file !\n", fileName,
                      programFileKindText(fileName));
        return lib_fail(ERR_FILE_OPEN);
    }
    int kind = detectFileKind(file);
    if (kind < 0 && last_error == ERR_FILE_TYPE) hintUnknownKind(file, fileName);
    int result = kind < 0 ? 0 : readProgramStream(file, kind);
    fclose(file);
    if (kind < 0) return -1;   // the detection has set and reported its error
    if (result != 0) return lib_fail(result == -1 ? ERR_FILE_IO : result);
    // A file without one data byte would program and verify nothing: a PASS
    // for no work, most likely for the wrong file. The readers take such a
    // file as complete and empty; the load refuses it, as the ELF reader does.
    if (segmentBytes() == 0) {
        dbg_print(1, "ERROR: %s file holds no data !\n", kindText(kind));
        return lib_fail(ERR_FILE_IO);
    }
    return lib_ok();
}

int32_t MSP430_ProgramFile(const char* fileName) {
    const char* name = "_MSP430_ProgramFile@12";
    lib_trace_call(name);
    lib_trace_param(name, "eraseType", PROGRAM_ERASE_TYPE);
    lib_trace_param(name, "verifyMem", PROGRAM_VERIFY_MEM);
    if (current_device == 0) return lib_fail(ERR_UNKNOWN_DEVICE);
    if (!fileName) {
        dbg_print(1, "MSP430_ProgramFile: Parameter error !\n");
        return lib_fail(ERR_PARAMETER);
    }
    char path[FILE_NAME_BUFFER_SIZE];
    copyFileName(path, fileName);
    if (loadJoined(path) != 0) {
        dbg_print(1, "MSP430_ProgramFile: File load error !\n");
        freeSegmentList();
        return -1;
    }
    if (refuseDataWithoutMemory() != 0) {
        freeSegmentList();
        return -1;
    }
    return applyToSegments(programSegment, false);
}

int32_t MSP430_VerifyFile(const char* fileName) {
    lib_trace_call("_MSP430_VerifyFile@4");
    if (!fileName) return lib_fail(ERR_PARAMETER);
    char path[FILE_NAME_BUFFER_SIZE];
    copyFileName(path, fileName);
    // Without a device the chip's memory is unknown; the verification fails with error 5.
    if (loadJoined(path) != 0 || (current_device != 0 && refuseDataWithoutMemory() != 0)) {
        freeSegmentList();
        return -1;
    }
    return applyToSegments(verifySegment, true);
}

// An output file that did not open for want of its folder: the line names it.
static void hintMissingFolder(const char* path) {
    std::error_code       ec;
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty() || std::filesystem::is_directory(folder, ec)) return;
    dbg_hint(1, "ERROR: folder \"%s\" for \"%s\" %s !\n", folder.string().c_str(), path,
             std::filesystem::exists(folder, ec) ? "is no folder" : "does not exist: create it first");
}

int32_t MSP430_ReadOutFile(int32_t address, int32_t bytes, const char* fileName) {
    const char* name = "_MSP430_ReadOutFile@16";
    lib_trace_call(name);
    lib_trace_param(name, "address", static_cast<uint32_t>(address));
    lib_trace_param(name, "bytes", static_cast<uint32_t>(bytes));
    lib_trace_param(name, "iFileType", FILE_TYPE_INTEL_HEX);
    if (!fileName || bytes < 0) return lib_fail(ERR_PARAMETER);
    char path[FILE_NAME_BUFFER_SIZE];
    copyFileName(path, fileName);
    // A FIFO would hang the write until a reader comes, a folder takes no file:
    // refused before the target is read.
    if (output_path_refused(path)) {
        dbg_print(1, "ERROR: Output file \"%s\" is %s, not a regular file or a character device !\n", path,
                  output_kind_text(path));
        return lib_fail(ERR_FILE_OPEN);
    }
    // One byte at least, so that an empty read still hands over a buffer.
    uint8_t* buffer = static_cast<uint8_t*>(malloc(static_cast<size_t>(bytes) + 1));
    if (!buffer) return lib_fail(ERR_READ_MEMORY);
    if (MSP430_Memory(address, buffer, bytes, RW_READ) != 0) {
        free(buffer);
        return -1;
    }
    // The target has been read before the file is created.
    if (openHexFile(path) != 0) {
        hintMissingFolder(path);
        free(buffer);
        return lib_fail(ERR_FILE_IO);
    }
    writeHexRecords(static_cast<uint32_t>(address), static_cast<uint32_t>(bytes) / 2, buffer);
    int closed = closeHexFile();
    free(buffer);
    return closed == 0 ? lib_ok() : lib_fail(ERR_FILE_IO);
}

// ---- program: erase what the file touches, write, verify -----------------------------

// The start of every flash segment (page) of main and information flash that
// the loaded file's data touches, in address order, each once.
static std::vector<TouchedPage> touchedPages() {
    std::vector<TouchedPage> pages;
    const int32_t            types[][2] = {{AREA_TYPE_MAIN, ERASE_MAIN_PAGE}, {AREA_TYPE_INFO, ERASE_INFO_PAGE}};
    for (const auto& type : types) {
        const sMemArea* area  = sMemAreaPointerByType(type[0]);
        uint32_t        page  = pageSizeOfType(type[0]);
        uint32_t        start = area->start, end = start + area->size;
        for (const MemSegment* s = segment_list; s; s = s->next) {
            uint32_t first = s->address > start ? s->address : start;
            uint32_t last  = s->address + s->length < end ? s->address + s->length : end;
            for (uint32_t a = start + (first - start) / page * page; a < last; a += page)
                pages.push_back({uint16_t(a), type[1], uint16_t(page)});
        }
    }
    std::sort(pages.begin(), pages.end(), [](const TouchedPage& a, const TouchedPage& b) { return a.start < b.start; });
    pages.erase(std::unique(pages.begin(), pages.end(),
                            [](const TouchedPage& a, const TouchedPage& b) { return a.start == b.start; }),
                pages.end());
    return pages;
}

static int32_t eraseTouchedPages() {
    std::vector<TouchedPage> pages = touchedPages();
    for (const TouchedPage& p : pages)
        if (MSP430_Erase(p.eraseType, p.start, p.size) != 0) return -1;
    file_counts.segments = uint32_t(pages.size());
    return 0;
}

int32_t program_erased_file(const char* fileName) {
    dbg_print(3, "Function program_erased_file called\n");
    if (current_device == 0) return lib_fail(ERR_UNKNOWN_DEVICE);
    if (!fileName) return lib_fail(ERR_PARAMETER);
    char path[FILE_NAME_BUFFER_SIZE];
    copyFileName(path, fileName);
    int32_t result = loadJoined(path) != 0 || refuseDataWithoutMemory() != 0 || eraseTouchedPages() != 0 ||
                             eachSegment(programSegment, false) != 0 || eachSegment(verifySegment, true) != 0
                         ? -1
                         : lib_ok();
    freeSegmentList();
    return result;
}
