// Inside the files layer: building the segment list while a reader runs, and
// reading a text file line by line in pieces that fit the line buffer. Both
// readers use it; nothing above the layer does.
#pragma once
#include <cstdint>
#include <cstdio>

// Reads the next piece of a line into `line` (LINE_BUFFER_SIZE bytes): up to
// and including the line feed, or LINE_BUFFER_SIZE - 1 characters of a longer
// line, whose rest comes as the next piece. 1 a piece was read, 0 end of file,
// -1 read error.
int readTextLine(FILE* file, char* line);

// Empties the segment list, opens `path` and runs `readLines` on it; its
// result, or -1 when the file does not open.
int readSegmentFile(const char* path, int (*readLines)(FILE* file));

// The open segment. openSegment closes the open one (if any) and puts a new
// node without bytes at the head of the list; closeSegment copies the collected
// bytes into the node's own block. Both 0, or -1 when memory runs out.
int      openSegment(uint32_t address);
int      closeSegment();
bool     segmentIsOpen();
// Address the next byte of the open segment would have.
uint32_t segmentNextAddress();
// Appends one byte to the open segment; -1 when none is open or it is full.
int      appendSegmentByte(uint8_t value);
