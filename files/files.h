// Program files: the segment list (the in-memory image of a file), the Intel HEX
// reader and writer, the TI-TXT and ELF readers, the file type detection, and
// the file operations that move a file's contents into, against or out of the
// target through the library's memory calls. The console's file commands call it.
//
// A program file is opened once, only when it is a regular file, and every
// step (detection, then the reader) reads it from that one handle.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---- segment list ------------------------------------------------------------------
// One run of consecutive bytes of a program file. The list is process-wide and
// runs from the last segment of the file to the first (new nodes go to the head).
struct MemSegment {
    MemSegment* next;
    uint8_t*    data;      // owned by the node; null for a segment without bytes
    uint32_t    address;   // target address of the first byte, at most 0xFFFF
    uint32_t    length;    // bytes in data; address + length never exceeds 0x10000
};

extern MemSegment* segment_list;

// Releases every node and its bytes; the list is empty afterwards.
void freeSegmentList();

// Sorts the list by address, highest first (as the list of a file in address
// order runs), and joins segments that touch or overlap into one; segments
// without bytes are dropped. Bytes that two
// segments both give must agree. 0; 1 when they do not, the first such
// address in *overlapAt (the list is then left as it was); -1 out of memory.
int joinSegments(uint32_t* overlapAt);

// ---- reading text lines ------------------------------------------------------------
// A longer line is an error of the file: its reader's code for a bad line.
constexpr int      LINE_BUFFER_SIZE    = 1024;      // lines of up to 1023 characters
constexpr int      RECORD_BUFFER_SIZE  = 512;       // bytes of one Intel HEX record
constexpr uint32_t SEGMENT_BUFFER_SIZE = 0x10000;   // bytes of the open segment

// Returns the line without leading blanks and with trailing carriage returns,
// line feeds and blanks removed (the end is cut in place).
char* trimLine(char* line);

// ---- Intel HEX ---------------------------------------------------------------------
constexpr int HEX_FILE_INVALID_RECORD = 31;
constexpr int HEX_FILE_READ_ERROR     = 26;
constexpr int HEX_FILE_PAST_END       = 3;   // a record's bytes run past 0xFFFF

// Converts one trimmed record line into `record` (RECORD_BUFFER_SIZE bytes:
// count, address high, address low, type, data, checksum) and checks it.
// 0 valid, -1 invalid.
int parseHexRecord(const char* line, uint8_t* record);
// What is wrong with a trimmed record line that parseHexRecord refuses, as a
// phrase for "Intel HEX line N: ..." ("its checksum is 0x12, 0x34 makes the
// sum 0"), written into out[size]; null for a valid record.
const char* hexRecordFault(const char* line, char* out, size_t size);

// Reads an Intel HEX file into the segment list (emptied first). 0 success;
// -1 failure (no end record, a segment base beyond 0xFFFF, a bad address
// record, out of memory, the file does not open); 31 invalid record or a line
// too long; 26 read error; 3 a data record whose bytes run past 0xFFFF (with a
// line naming the record's line). readHexStream reads the open `file` from
// where it stands.
int readHexFile(const char* path);
int readHexStream(FILE* file);

// Opens (replacing) the Intel HEX output file. 0, or -1 when it does not open.
int openHexFile(const char* path);
// Writes `words` 16-bit words of `bytes` (memory order) from `address` to the
// output file as data records of at most 16 bytes each.
void writeHexRecords(uint32_t address, uint32_t words, const uint8_t* bytes);
// Writes the end record and closes the output file. 0; -1 when no output file
// is open or any write to it failed.
int closeHexFile();

// ---- detection ---------------------------------------------------------------------
constexpr int FILE_TYPE_TI_TXT = 1, FILE_TYPE_INTEL_HEX = 2, FILE_TYPE_ELF = 3;

// Kind of the program file open on `file`, read from its start: FILE_TYPE_ELF
// when it begins with the ELF magic (0x7F 'E' 'L' 'F'), else FILE_TYPE_TI_TXT
// or FILE_TYPE_INTEL_HEX by the first character of its first non-empty line;
// -1 after setting and reporting the library's last error (25 no non-empty
// line, 26 read error, 24 unknown kind, or an ELF file that is no 32-bit
// little-endian MSP430 executable, with one line saying what it is).
int detectFileKind(FILE* file);
// The same for a file path; 23 when it does not open or is no regular file.
int DetectFileType(const char* path);

// ---- TI-TXT ------------------------------------------------------------------------
// Reads a TI-TXT file into the segment list (emptied first). 0 or -1 (also for
// a line too long). Tabs count as blanks, and Ctrl-Z bytes (the end-of-file
// mark of DOS tools) may follow the end line. readTxtStream reads the open
// `file` from where it stands.
int readTxtFile(const char* path);
int readTxtStream(FILE* file);

constexpr uint32_t TXT_BYTES_PER_LINE = 16;
// Converts one trimmed TI-TXT data line (1 to 16 hexadecimal numbers of 1 or 2
// digits, separated by blanks or tabs) into bytes[0..*count-1]
// (TXT_BYTES_PER_LINE bytes).
// 0 valid, -1 invalid.
int parseTxtDataLine(const char* line, uint8_t* bytes, uint32_t* count);
// What is wrong with a trimmed data line that parseTxtDataLine refuses, as a
// phrase for "TI-TXT line N: ...", written into out[size]; null for a valid line.
const char* txtDataLineFault(const char* line, char* out, size_t size);

// ---- ELF ---------------------------------------------------------------------------
// Reads a 32-bit little-endian MSP430 ELF file into the segment list (emptied
// first): one segment per loadable segment (PT_LOAD) with file bytes, at its
// physical address, in program-header order; the bytes of p_memsz beyond
// p_filesz are not part of the image. No section table is needed. 0, or -1
// for any other ELF file, a header or segment that runs past the end of the
// file, a segment beyond 0xFFFF, segments that overlap, a read error, or a
// file without a loadable segment with bytes (with a line saying so).
// readElfStream reads the open `file` (its position does not matter).
int readElfFile(const char* path);
int readElfStream(FILE* file);

// ---- file operations (library frame: 0 / -1, last error set) ----------------------
// Opens the file once (23 when it does not open or is no regular file, with a
// message for the latter), detects its kind and reads it into the segment list.
// A file that holds no data byte (an Intel HEX file of the end record alone, a
// TI-TXT file of address lines alone) is refused with 26 and a line saying so.
int32_t MSP430_load(const char* fileName);
// Writes every segment of the file into the target (needs a current device).
// A file with bytes where the chip has no memory is refused (error 27, with
// the first such range) before anything is written.
int32_t MSP430_ProgramFile(const char* fileName);
// Compares the target with every segment of the file, RAM first; refuses a
// file with bytes where the chip has no memory as MSP430_ProgramFile does.
int32_t MSP430_VerifyFile(const char* fileName);
// Reads `bytes` bytes at `address` from the target and saves them as an
// Intel HEX file (an odd last byte is not written).
int32_t MSP430_ReadOutFile(int32_t address, int32_t bytes, const char* fileName);

// Erases exactly the flash segments (pages of main and information flash) that
// the file's data touches, nothing else, then writes the file into the target
// and verifies all of it (needs a current device). 0 / -1, last error set.
int32_t program_erased_file(const char* fileName);

// What the last MSP430_ProgramFile, MSP430_VerifyFile or program_erased_file
// had to do, once its file was loaded: the data bytes, the runs of
// consecutive bytes (ranges) and the flash segments program_erased_file erased.
struct FileCounts {
    uint32_t bytes, ranges, segments;
};
FileCounts last_file_counts();
