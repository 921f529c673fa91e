// The ELF reader and the detection of ELF files, on small ELF images made here
// byte by byte: which loadable segments become segments of the list, and which
// files are refused with which error of the load.
#include "files/files.h"
#include "library/msp430.h"
#include "tests/unit/test_os.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A value copy of one list node, so that a whole list can be compared with == in one assertion and
// the copy outlives freeSegmentList().
struct Segment {
    uint32_t address;
    Bytes    bytes;
    bool     operator==(const Segment&) const = default;
};
using Segments = std::vector<Segment>;

// GoogleTest finds this function by argument-dependent lookup when an assertion fails, and prints
// for example "{0x8000, 16 bytes}". The switch back to std::dec keeps the size out of hexadecimal.
void PrintTo(const Segment& s, std::ostream* os) {
    *os << "{0x" << std::hex << s.address << ", " << std::dec << s.bytes.size() << " bytes}";
}

// Copies the global list from its head along `next`, so the order of the list is part of what the
// tests compare. An empty list gives an empty vector.
Segments listed() {
    Segments out;
    for (MemSegment* s = segment_list; s; s = s->next) out.push_back({s->address, Bytes(s->data, s->data + s->length)});
    return out;
}

// One program header and the file bytes it points to (placed after the
// table unless `offset` is given).
struct Program {
    uint32_t type  = 1;   // PT_LOAD
    uint32_t paddr = 0, vaddr = 0;
    Bytes    bytes;
    uint32_t memsz  = 0;    // 0: the number of file bytes
    // Signed and 64 bits wide, so that -1 stays apart from every 32-bit offset, 0 and 0x7FFFFFFF
    // among them.
    int64_t  offset = -1;   // -1: where the builder puts the bytes
    int64_t  filesz = -1;   // -1: the number of file bytes
};

// The defaults make a header the reader accepts: 32-bit class, little-endian, executable, machine
// 105 for the MSP430. A test of a refused header changes one of these fields.
struct Image {
    uint8_t              elfClass = 1, order = 1;
    uint16_t             type = 2, machine = 105;
    uint16_t             phentsize = 32;
    std::vector<Program> programs;
};

void put16(Bytes& b, size_t at, uint16_t v, bool big) {
    b[at + (big ? 1 : 0)] = static_cast<uint8_t>(v);
    b[at + (big ? 0 : 1)] = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The ELF header (52 bytes), the program header table right after it, then
// the segments' bytes in order.
Bytes build(const Image& image) {
    bool   big   = image.order == 2;
    // For the three entries of program() the data starts at 52 + 3 * 32 = 148.
    size_t table = 52, dataStart = table + image.phentsize * image.programs.size();
    Bytes  b(dataStart, 0);
    b[0] = 0x7F;
    b[1] = 'E';
    b[2] = 'L';
    b[3] = 'F';
    b[4] = image.elfClass;
    b[5] = image.order;
    b[6] = 1;
    // The fields sit at their ELF32 offsets: e_type 16, e_machine 18, e_version 20, e_phoff 28,
    // e_ehsize 40, e_phentsize 42 and e_phnum 44. What is not written, such as the entry point and
    // the section table, stays 0.
    put16(b, 16, image.type, big);
    put16(b, 18, image.machine, big);
    put32(b, 20, 1);
    put32(b, 28, static_cast<uint32_t>(table));
    put16(b, 40, 52, big);
    put16(b, 42, image.phentsize, big);
    put16(b, 44, static_cast<uint16_t>(image.programs.size()), big);
    for (size_t i = 0; i < image.programs.size(); i++) {
        const Program& p      = image.programs[i];
        size_t         at     = table + i * image.phentsize;
        // Read before the insert below, while b.size() is still the place where the bytes will
        // land. In program() the offsets are 148, 148 + 34 = 182 and 184, and the file ends at
        // 186.
        uint32_t       offset = p.offset >= 0 ? static_cast<uint32_t>(p.offset) : static_cast<uint32_t>(b.size());
        // The bytes go in before the entry is written. With entries of 16 bytes the third one, at
        // 52 + 32 = 84, is still written 32 bytes wide up to 116, beyond the 100 bytes of header
        // and table, and fits only because data has been appended by then. An explicit offset
        // appends nothing.
        if (p.offset < 0) b.insert(b.end(), p.bytes.begin(), p.bytes.end());
        uint32_t filesz = p.filesz >= 0 ? static_cast<uint32_t>(p.filesz) : static_cast<uint32_t>(p.bytes.size());
        put32(b, at + 0, p.type);
        put32(b, at + 4, offset);
        put32(b, at + 8, p.vaddr ? p.vaddr : p.paddr);
        put32(b, at + 12, p.paddr);
        put32(b, at + 16, filesz);
        // Falls back to the stated file size, not to the number of bytes, so a larger filesz
        // raises p_memsz with it and p_filesz <= p_memsz still holds.
        put32(b, at + 20, p.memsz ? p.memsz : filesz);
        put32(b, at + 24, 5);
        put32(b, at + 28, 2);
    }
    return b;
}

// The values wrap after 0xFF. counting(0x22, 0x40) runs from 0x40 to 0x61.
Bytes counting(size_t n, uint8_t first) {
    Bytes v(n);
    for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>(first + i);
    return v;
}

class ElfTest : public ::testing::Test {
protected:
    std::string dir;
    int         count = 0;
    void        SetUp() override {
        dir = test_temp_folder("qv16elf");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        // The list is global and outlives the test object, so segments left here would still be in
        // it when the next test starts.
        freeSegmentList();
        std::error_code error;
        std::filesystem::remove_all(dir, error);
        ASSERT_FALSE(error) << error.message();
    }
    // Puts the content into a new file and returns its path. Two calls with the same content give
    // two files, f0.elf and f1.elf, which stay until TearDown(). Binary mode keeps a 0x0A byte
    // from becoming CR LF on Windows.
    std::string file(const Bytes& content) {
        std::string path = dir + "/f" + std::to_string(count++) + ".elf";
        FILE*       f    = fopen(path.c_str(), "wb");
        fwrite(content.data(), 1, content.size(), f);
        fclose(f);
        return path;
    }
};

// Code at 0x8000, initialised data whose run address is in RAM but whose load
// address follows the code in flash, and the reset vector.
Image program() {
    Image image;
    // 0x8022 is 0x8000 + 0x22, the first address after the code. The tests expect the second
    // segment there and not at its vaddr 0x1C00.
    image.programs = {
        {.paddr = 0x8000, .bytes = counting(0x22, 0x40)},
        {.paddr = 0x8022, .vaddr = 0x1C00, .bytes = {0x5A, 0x5A}},
        {.paddr = 0xFFFE, .bytes = {0x00, 0x80}},
    };
    return image;
}

// ---- what is read -------------------------------------------------------------------------

TEST_F(ElfTest, LoadableSegmentsWithFileBytesBecomeSegmentsAtTheirPhysicalAddress) {
    struct Case {
        const char* name;
        Image       image;
        Segments    segments;
    };
    Image twoLoads;
    twoLoads.programs = {
        {.paddr = 0x8000, .bytes = counting(16, 0)},
        // .data and .bss in one segment: only the file bytes are programmed.
        {.paddr = 0x9000, .bytes = {1, 2, 3, 4}, .memsz = 0x100},
    };
    Image others;
    others.programs = {
        {.type = 6, .paddr = 0x1034, .bytes = counting(8, 0)},   // PT_PHDR: not loadable
        {.paddr = 0x1C02, .bytes = {}, .memsz = 2},              // .bss alone: no file bytes
        {.paddr = 0x8000, .bytes = {0xAA}},
        {.type = 0x6474E551, .paddr = 0, .bytes = {}},   // stack marker
        {.paddr = 0x20000, .bytes = {}, .memsz = 4},     // no bytes: the address does not matter
    };
    Image fullTop;
    // 0xFF00 + 0x100 is 0x10000, so the last byte lands on 0xFFFF, the highest address allowed.
    fullTop.programs = {{.paddr = 0xFF00, .bytes = counting(0x100, 0)}};
    Image wide      = program();
    // The second entry then starts at 52 + 40 = 92; a reader that stepped by a fixed 32 would look
    // for it at 84.
    wide.phentsize  = 40;   // entries wider than the 32 bytes read of each
    // clang-format off
    const Case cases[] = {
        {"two PT_LOAD segments, one with p_filesz < p_memsz", twoLoads,
         {{0x9000, {1, 2, 3, 4}}, {0x8000, counting(16, 0)}}},
        {"code, data at its load address, vector: listed from the last to the first", program(),
         {{0xFFFE, {0x00, 0x80}}, {0x8022, {0x5A, 0x5A}}, {0x8000, counting(0x22, 0x40)}}},
        {"other program headers and segments without file bytes are skipped", others, {{0x8000, {0xAA}}}},
        {"a segment ending exactly at 0xFFFF", fullTop, {{0xFF00, counting(0x100, 0)}}},
        {"program headers 40 bytes wide", wide,
         {{0xFFFE, {0x00, 0x80}}, {0x8022, {0x5A, 0x5A}}, {0x8000, counting(0x22, 0x40)}}},
    };
    // clang-format on
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Nothing frees the list between the cases, so a read also has to drop the segments of the
        // one before.
        EXPECT_EQ(readElfFile(file(build(k.image)).c_str()), 0);
        EXPECT_EQ(listed(), k.segments);
    }
}

// ---- what is refused ----------------------------------------------------------------------

TEST_F(ElfTest, BadFilesFailTheLoadWithTheirError) {
    struct Case {
        const char* name;
        Bytes       bytes;
        int         error;
    };
    Image wide                       = program();
    wide.elfClass                    = 2;
    Image big                        = program();
    big.order                        = 2;
    Image machine                    = program();
    machine.machine                  = 62;
    Image object                     = program();
    object.type                      = 1;
    Image pastEnd                    = program();
    // The header claims 0x2000 bytes from offset 148 in a file of 186 bytes.
    pastEnd.programs[0].filesz       = 0x2000;
    Image offsetPastEnd              = program();
    offsetPastEnd.programs[2].offset = 0x7FFFFFFF;
    Image pastTop;
    pastTop.programs = {{.paddr = 0xFFFE, .bytes = {1, 2, 3}}};
    Image highAddress;
    // Cut to 16 bits this address would be 0x8000 and look valid.
    highAddress.programs = {{.paddr = 0x18000, .bytes = {1}}};
    Image wrapping;
    // 0xFFFFFFFF + 2 is 1 in 32 bits, so a check of the 32-bit end address alone would find it
    // small.
    wrapping.programs = {{.paddr = 0xFFFFFFFF, .bytes = {1, 2}}};
    Image overlap;
    // The first segment covers 0x8000 to 0x800F, so one byte is shared.
    overlap.programs = {{.paddr = 0x8000, .bytes = counting(16, 0)}, {.paddr = 0x800F, .bytes = {1}}};
    Image same;
    same.programs = {{.paddr = 0x8000, .bytes = {1}}, {.paddr = 0x8000, .bytes = {1}}};
    Image moreFileThanMemory;
    moreFileThanMemory.programs = {{.paddr = 0x8000, .bytes = {1, 2}, .memsz = 1}};
    Image smallEntries          = program();
    smallEntries.phentsize      = 16;
    Bytes tablePastEnd          = build(program());
    // That is 92 bytes, while the table of three entries ends at 148.
    tablePastEnd.resize(52 + 32 + 8);   // the header and one and a quarter program headers
    Bytes header = build(program());
    // Class, byte order, type and machine are all present and right, hence the I/O error and not
    // the type error.
    header.resize(40);
    // clang-format off
    const Case cases[] = {
        {"a 64-bit header", build(wide), ERR_FILE_TYPE},
        {"a big-endian header", build(big), ERR_FILE_TYPE},
        {"the wrong machine", build(machine), ERR_FILE_TYPE},
        {"a relocatable object", build(object), ERR_FILE_TYPE},
        {"a header that stops after e_machine", Bytes(header.begin(), header.begin() + 20), ERR_FILE_IO},
        {"a header cut at 40 bytes", header, ERR_FILE_IO},
        {"the magic alone", Bytes{0x7F, 'E', 'L', 'F'}, ERR_FILE_IO},
        {"the program header table past the end", tablePastEnd, ERR_FILE_IO},
        {"program headers smaller than 32 bytes", build(smallEntries), ERR_FILE_IO},
        {"a segment past the end of the file", build(pastEnd), ERR_FILE_IO},
        {"a segment whose offset lies far past the end", build(offsetPastEnd), ERR_FILE_IO},
        {"a segment running past 0xFFFF", build(pastTop), ERR_FILE_IO},
        {"a segment at 0x18000", build(highAddress), ERR_FILE_IO},
        {"a segment whose end wraps the 32-bit address", build(wrapping), ERR_FILE_IO},
        {"overlapping segments", build(overlap), ERR_FILE_IO},
        {"two segments at the same address", build(same), ERR_FILE_IO},
        {"more file bytes than memory bytes", build(moreFileThanMemory), ERR_FILE_IO},
    };
    // clang-format on
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Cleared so that the code of the case before cannot pass for this one's.
        last_error = 0;
        EXPECT_EQ(MSP430_load(file(k.bytes).c_str()), -1);
        EXPECT_EQ(last_error, k.error);
        EXPECT_EQ(readElfFile(file(k.bytes).c_str()), -1);
        freeSegmentList();
    }
}

// A file with nothing to program would PASS programming and verification
// having done nothing.
TEST_F(ElfTest, AFileWithoutBytesToLoadIsRefusedWithALineSayingSo) {
    Image none;
    Image noBytes;
    noBytes.programs = {
        {.type = 6, .paddr = 0x1034, .bytes = counting(8, 0)},   // PT_PHDR: not loadable
        {.paddr = 0x1C02, .bytes = {}, .memsz = 2},              // .bss alone
    };
    for (const Image* image : {&none, &noBytes}) {
        std::string path = file(build(*image));
        testing::internal::CaptureStderr();
        last_error = 0;
        EXPECT_EQ(MSP430_load(path.c_str()), -1);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(last_error, ERR_FILE_IO);
        EXPECT_NE(said.find("ERROR: ELF file has no loadable segment with bytes !\n"), std::string::npos) << said;
        // Unlike the Intel HEX and TI-TXT readers, which return 0 for a complete file without
        // data, the ELF reader refuses it itself.
        EXPECT_EQ(readElfFile(path.c_str()), -1);
        freeSegmentList();
    }
}

TEST_F(ElfTest, AGoodFileLoadsAfterABadOne) {
    Image overlap;
    overlap.programs = {{.paddr = 0x8000, .bytes = {1, 2}}, {.paddr = 0x8001, .bytes = {3}}};
    // Address 0x8001 is claimed by both segments. The ASSERT matters because the rest is about the
    // state a failed read leaves behind.
    ASSERT_EQ(readElfFile(file(build(overlap)).c_str()), -1);
    Image apart;
    apart.programs = {{.paddr = 0x8000, .bytes = {1}}, {.paddr = 0x8001, .bytes = {3}}};
    EXPECT_EQ(readElfFile(file(build(apart)).c_str()), 0);
    // Segments that touch stay two entries, and nothing of the refused file is left.
    EXPECT_EQ(listed(), (Segments{{0x8001, {3}}, {0x8000, {1}}}));
}

// ---- detection ----------------------------------------------------------------------------

TEST_F(ElfTest, TheMagicDecidesBeforeTheFirstLine) {
    struct Case {
        const char* name;
        Bytes       bytes;
        int         kind;
        int         error;
    };
    // clang-format off
    const Case cases[] = {
        {"an MSP430 executable", build(program()), FILE_TYPE_ELF, 0},
        // The class byte is the line feed: refused as ELF, never read as text.
        {"the magic followed by TI-TXT lines", {0x7F, 'E', 'L', 'F', '\n', '@', '8', '0', '\n'}, -1, ERR_FILE_TYPE},
        {"three bytes of the magic are no ELF file", {0x7F, 'E', 'L'}, -1, ERR_FILE_TYPE},
        {"a text file", {':', '0', '0', '\n'}, FILE_TYPE_INTEL_HEX, 0},
    };
    // clang-format on
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        last_error = 0;
        EXPECT_EQ(DetectFileType(file(k.bytes).c_str()), k.kind);
        EXPECT_EQ(last_error, k.error);
    }
}

TEST_F(ElfTest, ProgramFilesThatAreNoRegularFilesAreRefusedUnopened) {
    // A FIFO without a writer (where the system has FIFOs): opening it would block for ever.
    std::vector<std::string> paths = {dir, test_null_device()};
    std::string              fifo  = dir + "/fifo.elf";
    if (test_make_fifo(fifo)) paths.push_back(fifo);
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        last_error = 0;
        EXPECT_EQ(MSP430_load(path.c_str()), -1);
        // Reading the null device would look like an empty file, for which detection sets
        // ERR_FILE_END; ERR_FILE_OPEN tells the two apart.
        EXPECT_EQ(last_error, ERR_FILE_OPEN);
        EXPECT_EQ(DetectFileType(path.c_str()), -1);
        EXPECT_EQ(readElfFile(path.c_str()), -1);
        EXPECT_EQ(readHexFile(path.c_str()), -1);
        EXPECT_EQ(readTxtFile(path.c_str()), -1);
    }
}

}   // namespace
