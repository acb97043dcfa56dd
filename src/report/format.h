// A small printf for the helper's messages: %s, %d and %i (signed decimal) and
// %%, without flags, width or precision. Paths and numbers are always
// arguments, so a percent sign in a path is printed as it is.
#pragma once

#include <stdarg.h>
#include <stddef.h>

// Formats into buf (room bytes, room > 0) and always terminates it; a text too
// long is cut at room - 1 bytes. Returns the length the whole text has, so a
// result of room or more tells that it was cut.
size_t format_text_v(char* buf, size_t room, const char* format, va_list args);
size_t format_text(char* buf, size_t room, const char* format, ...);
