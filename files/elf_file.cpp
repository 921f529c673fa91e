// ELF: reading the loadable segments of a compiler's output file into the
// segment list, and the detection's check that an ELF file is meant for this
// target. Only the ELF header and the program headers are read, as a loader
// does; the section table is not needed.
//
// A 32-bit little-endian file: the ELF header (52 bytes) at offset 0 names the
// program header table (e_phoff, e_phentsize, e_phnum); each program header of
// type PT_LOAD says where its file bytes lie (p_offset, p_filesz) and at which
// physical address (p_paddr) they belong. For initialised data that is its
// load address in flash, not its run address in RAM (p_vaddr). Example, a
// header of 32 bytes as written by the linker for code at 0x8000:
//   01 00 00 00  00 10 00 00  00 80 00 00  00 80 00 00  22 00 00 00  22 00 00 00  05 00 00 00  00 10 00 00
//   PT_LOAD      offset 0x1000 vaddr 0x8000 paddr 0x8000 filesz 0x22  memsz 0x22  flags R+X    align 0x1000
#include "files/files.h"
#include "files/segments.h"
#include "diag/diagnostics.h"
#include <cstring>

// Identification bytes and header fields used here.
constexpr uint8_t  ELF_MAGIC[4] = {0x7F, 'E', 'L', 'F'};
constexpr size_t   EI_CLASS = 4, EI_DATA = 5;
constexpr uint8_t  ELFCLASS32 = 1, ELFCLASS64 = 2;
constexpr uint8_t  ELFDATA2LSB = 1, ELFDATA2MSB = 2;
constexpr size_t   E_TYPE = 16, E_MACHINE = 18, E_PHOFF = 28, E_PHENTSIZE = 42, E_PHNUM = 44;
constexpr size_t   ELF_HEADER_SIZE = 52;
constexpr uint16_t ET_REL = 1, ET_EXEC = 2, ET_DYN = 3, ET_CORE = 4;
constexpr uint16_t EM_MSP430 = 105;
// Program header fields.
constexpr size_t   P_TYPE = 0, P_OFFSET = 4, P_PADDR = 12, P_FILESZ = 16, P_MEMSZ = 20;
constexpr size_t   PROGRAM_HEADER_SIZE = 32;
constexpr uint32_t PT_LOAD             = 1;

constexpr uint64_t ADDRESS_SPACE = 0x10000;

static uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
static uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
static uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

bool isElfMagic(const uint8_t* head, size_t count) {
    return count >= sizeof ELF_MAGIC && memcmp(head, ELF_MAGIC, sizeof ELF_MAGIC) == 0;
}

// ---- what the file is -------------------------------------------------------------------

static const char* className(uint8_t value, char* number) {
    if (value == ELFCLASS32) return "32-bit";
    if (value == ELFCLASS64) return "64-bit";
    snprintf(number, 16, "class %u", value);
    return number;
}

static const char* byteOrderName(uint8_t value, char* number) {
    if (value == ELFDATA2LSB) return "little-endian";
    if (value == ELFDATA2MSB) return "big-endian";
    snprintf(number, 16, "byte order %u", value);
    return number;
}

static const char* machineName(uint16_t value, char* number) {
    if (value == EM_MSP430) return "MSP430";
    snprintf(number, 16, "machine %u", value);
    return number;
}

static const char* typeName(uint16_t value, char* number) {
    switch (value) {
    case ET_REL: return "relocatable object";
    case ET_EXEC: return "executable";
    case ET_DYN: return "shared object";
    case ET_CORE: return "core file";
    default: snprintf(number, 16, "type %u", value); return number;
    }
}

// The fields in the file's own byte order, as far as the file has them; the
// line names only the fields the file has.
int elfHeadCheck(const uint8_t* head, size_t count) {
    bool    hasClass = count > EI_CLASS, hasOrder = count > EI_DATA, hasFields = count >= ELF_HEAD_BYTES;
    uint8_t elfClass                  = hasClass ? head[EI_CLASS] : ELFCLASS32;
    uint8_t order                     = hasOrder ? head[EI_DATA] : ELFDATA2LSB;
    uint16_t (*get16)(const uint8_t*) = order == ELFDATA2MSB ? be16 : le16;
    uint16_t type                     = hasFields ? get16(head + E_TYPE) : ET_EXEC;
    uint16_t machine                  = hasFields ? get16(head + E_MACHINE) : EM_MSP430;
    if (elfClass == ELFCLASS32 && order == ELFDATA2LSB && type == ET_EXEC && machine == EM_MSP430) return 0;
    char numbers[4][16], what[96];
    snprintf(what, sizeof what, "%s, %s", className(elfClass, numbers[0]), byteOrderName(order, numbers[1]));
    if (hasFields) {
        size_t used = strlen(what);
        snprintf(what + used, sizeof what - used, ", %s, %s", machineName(machine, numbers[2]),
                 typeName(type, numbers[3]));
    }
    dbg_print(1, "ERROR: Not a 32-bit little-endian MSP430 executable: ELF file, %s !\n", what);
    return -1;
}

// ---- reading ----------------------------------------------------------------------------

// Reads `size` bytes at `offset`; 0, or -1 when they are not all there.
static int readAt(FILE* file, uint64_t offset, uint8_t* bytes, size_t size) {
    if (offset > 0x7FFFFFFF || fseek(file, static_cast<long>(offset), SEEK_SET) != 0) return -1;
    return fread(bytes, 1, size, file) == size ? 0 : -1;
}

static int64_t fileSize(FILE* file) {
    if (fseek(file, 0, SEEK_END) != 0) return -1;
    return ftell(file);
}

// Addresses that a segment of this file already holds: overlapping segments
// would leave it to the order of programming which byte the target keeps.
static uint8_t taken[ADDRESS_SPACE / 8];

static bool takeAddresses(uint32_t address, uint32_t length) {
    for (uint32_t a = address; a < address + length; a++)
        if (taken[a / 8] & (1u << (a % 8))) return false;
    for (uint32_t a = address; a < address + length; a++) taken[a / 8] |= static_cast<uint8_t>(1u << (a % 8));
    return true;
}

// Copies `length` file bytes at `offset` into a new segment at `address`.
static int storeSegment(FILE* file, uint32_t offset, uint32_t address, uint32_t length) {
    if (openSegment(address) != 0) return -1;
    if (fseek(file, static_cast<long>(offset), SEEK_SET) != 0) return -1;
    uint8_t chunk[4096];
    for (uint32_t done = 0; done < length;) {
        size_t want = length - done < sizeof chunk ? length - done : sizeof chunk;
        if (fread(chunk, 1, want, file) != want) return -1;
        for (size_t i = 0; i < want; i++)
            if (appendSegmentByte(chunk[i]) != 0) return -1;
        done += static_cast<uint32_t>(want);
    }
    return closeSegment();
}

// One program header: a loadable segment with file bytes becomes a segment.
static int loadProgramHeader(FILE* file, const uint8_t* header, int64_t size) {
    if (le32(header + P_TYPE) != PT_LOAD) return 0;
    uint32_t offset = le32(header + P_OFFSET), address = le32(header + P_PADDR);
    uint32_t length = le32(header + P_FILESZ), memoryLength = le32(header + P_MEMSZ);
    if (length == 0) return 0;   // nothing to program (uninitialised data)
    if (length > memoryLength) return -1;
    if (static_cast<uint64_t>(offset) + length > static_cast<uint64_t>(size)) return -1;
    if (static_cast<uint64_t>(address) + length > ADDRESS_SPACE) return -1;
    if (!takeAddresses(address, length)) return -1;
    return storeSegment(file, offset, address, length);
}

// A file without one byte to load would program and verify nothing: a PASS
// for no work, most likely for the wrong file (an object without code).
static int noBytesToLoad() {
    dbg_print(1, "ERROR: ELF file has no loadable segment with bytes !\n");
    return -1;
}

int readElfStream(FILE* file) {
    freeSegmentList();
    memset(taken, 0, sizeof taken);
    uint8_t header[ELF_HEADER_SIZE];
    int64_t size = fileSize(file);
    if (size < 0 || readAt(file, 0, header, sizeof header) != 0) return -1;
    if (!isElfMagic(header, sizeof header) || elfHeadCheck(header, ELF_HEAD_BYTES) != 0) return -1;
    uint64_t tableOffset = le32(header + E_PHOFF);
    uint16_t entrySize = le16(header + E_PHENTSIZE), entries = le16(header + E_PHNUM);
    if (entries == 0) return noBytesToLoad();
    if (entrySize < PROGRAM_HEADER_SIZE) return -1;
    if (tableOffset + static_cast<uint64_t>(entrySize) * entries > static_cast<uint64_t>(size)) return -1;
    for (uint32_t i = 0; i < entries; i++) {
        uint8_t programHeader[PROGRAM_HEADER_SIZE];
        if (readAt(file, tableOffset + static_cast<uint64_t>(i) * entrySize, programHeader, sizeof programHeader) != 0)
            return -1;
        if (loadProgramHeader(file, programHeader, size) != 0) return -1;
    }
    return segment_list ? 0 : noBytesToLoad();
}

int readElfFile(const char* path) { return readSegmentFile(path, readElfStream); }
