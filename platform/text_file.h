// Text in files and on the standard streams. Every system reads and writes it
// byte for byte: on Windows the standard streams and every file opened without
// a 't' are switched to binary mode before main runs (text_file_win32.cpp), so
// a Ctrl-Z byte is no end of file, CR LF reaches the readers as it is (they
// take LF and CR LF alike) and messages go out exactly as on POSIX. Files made
// for the system's own tools end their lines with TEXT_LINE_END.
#pragma once

// Line end of the text files this system's tools write: "\r\n" on Windows, "\n" on POSIX.
extern const char TEXT_LINE_END[];
