// The platform's operations that are the same on every system: written once,
// in plain C++, on top of platform.h (the splitter asks it for the code
// page's lead bytes, the table maps its last-error codes). The helper, its
// start-up code and the tests take them from here.
#pragma once

#include <stddef.h>

// Split a command line into arguments by the Windows rules (split_command_line.cpp).
// Pieces are written to text (room bytes) and pointed to from argv (up to
// max_args entries, then a null). Returns the argument count, or -1 when the
// buffers are too small.
int split_command_line(const char* line, char* text, size_t room, char** argv, int max_args);

// Error numbers of our own table (error_number.cpp), as the C runtime names
// the causes of a failed file operation.
enum {
    ERROR_NUMBER_NO_ENTRY = 2,
    ERROR_NUMBER_ACCESS = 13,
    ERROR_NUMBER_EXISTS = 17,
    ERROR_NUMBER_CROSS_DEVICE = 18,
    ERROR_NUMBER_INVALID = 22,
    ERROR_NUMBER_NO_SPACE = 28
};

// Error number for a Windows last-error code, and the text for an error number.
int error_number_for_code(unsigned long code);
const char* error_text(int number);
