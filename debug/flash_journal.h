// The journal of flash segments rewritten for breakpoints: before a
// breakpoint word goes into a flash segment, the segment's contents as the
// program has them are noted in a state file of the tool's own
// (platform/state_files.h); the entry goes once the segment holds the program
// again. Should the tool die (a kill, a crash) or the chip lose its supply
// with breakpoint words in flash, the next identification finds the entry:
// on a chip whose flash holds exactly those words at those addresses it puts
// the program's words back, verified; on any other chip it only warns.
#pragma once
#include <cstdint>

constexpr uint16_t JOURNAL_MAX_SEGMENT = 0x200;

// Notes that the segment at `start` (`size` bytes, the program's bytes in
// `original`) is about to hold `content`: the program with breakpoint words.
// A later note of the same segment replaces it. A journal that cannot be
// written is warned about (once) and the work goes on.
void journal_note(uint16_t start, uint16_t size, const uint8_t* original, const uint8_t* content);
// The segment at `start` holds the program again (restored, or erased for a
// load): its entry goes.
void journal_drop(uint16_t start);
// After an identification: every entry of this process and of earlier runs
// is looked at on the current device. 0 when no entry named this chip or
// every segment it named was restored and verified; -1 when a restore failed
// (the entry stays, named in the message).
int journal_check_chip();
