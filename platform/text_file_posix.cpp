// Text files on POSIX: lines end with LF, and streams have no text mode.
#include "platform/text_file.h"

const char TEXT_LINE_END[] = "\n";
