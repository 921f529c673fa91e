// Error notices that the system would show in a modal box: here one line on
// the standard error stream.
#pragma once

// Shows "caption: text" (just the text when both are the same) as one line.
void message_box_error(const char* caption, const char* text);
