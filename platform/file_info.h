// What an open stream is: a terminal, a folder, or the same file as another
// stream. The console uses it for its prompt and to read each script once.
#pragma once
#include <cstdio>

// Whether the stream is a terminal (a person sees what is written to it).
bool file_is_terminal(FILE* stream);
// Whether the stream is open on a folder (which opens on some systems but holds
// no text to read).
bool file_is_folder(FILE* stream);
// Whether both streams are open on the same file, pipe or device (for example a
// script named /dev/stdin and standard input itself). False when unknown.
bool file_same(FILE* a, FILE* b);
