// Inside the files layer: opening a program file, building the segment list
// while a reader runs, and reading a text file line by line. The readers use
// it; nothing above the layer does.
#pragma once
#include <cstdint>
#include <cstdio>

// Opens `path` for reading (binary) when it names a regular file. A program
// file is read more than once (programming, then verification), and a FIFO or
// device would hang the open or hand out different bytes each time, so no
// other kind of file is opened at all. The stream, or null with *reason set:
// PROGRAM_FILE_MISSING (absent or not readable) or PROGRAM_FILE_NOT_REGULAR.
enum { PROGRAM_FILE_MISSING = 1, PROGRAM_FILE_NOT_REGULAR = 2 };
FILE* openProgramFile(const char* path, int* reason);
// What kind of file `path` is, for the message that refuses it ("a FIFO").
const char* programFileKindText(const char* path);

// Reads the next line into `line` (LINE_BUFFER_SIZE bytes) without its line
// end: a line feed, a carriage return and line feed, or a carriage return
// alone. 1 a line was read, 0 end of file, -1 read error, LINE_TOO_LONG when
// its text does not fit: blanks past the buffer's end are dropped (trimming
// would remove them), anything else there is never cut
// off or read as a line of its own, because a split record or data line could
// still look valid and be programmed wrong. `line` then holds the beginning.
constexpr int LINE_TOO_LONG = 2;
int           readTextLine(FILE* file, char* line);

// Empties the segment list, opens `path` as a program file and runs `readLines`
// on it from its start; its result, or -1 when the file does not open.
int readSegmentFile(const char* path, int (*readLines)(FILE* file));

// The open segment. openSegment closes the open one (if any) and puts a new
// node without bytes at the head of the list; closeSegment copies the collected
// bytes into the node's own block. Both 0, or -1 when memory runs out.
int  openSegment(uint32_t address);
int  closeSegment();
bool segmentIsOpen();
// Address the next byte of the open segment would have.
uint32_t segmentNextAddress();
// Appends one byte to the open segment; -1 when none is open or it is full.
int appendSegmentByte(uint8_t value);

// ---- ELF (elf_file.cpp) ------------------------------------------------------------
// The detection's check of an ELF file's first bytes (`head`, `count` of them,
// beginning with the ELF magic): 0 when what they show fits this target (a
// 32-bit little-endian MSP430 executable; a field the short file lacks counts
// as fitting, the reader refuses it), else -1 after printing one line that
// says what the file is.
int              elfHeadCheck(const uint8_t* head, size_t count);
constexpr size_t ELF_HEAD_BYTES = 20;   // up to and including e_machine
bool             isElfMagic(const uint8_t* head, size_t count);
