// Standard error, for the messages written before a log file is known.
#include <stdarg.h>

#include "format.h"
#include "platform.h"
#include "report.h"

// Room in a console text for what surrounds the log path, the one part of
// any console text that can be long: the program name, the few words of the
// longest text and its code.
static const size_t CONSOLE_WORDS_ROOM = 256;

void write_console_message(const char* format, ...) {
    char text[LOG_PATH_ROOM + CONSOLE_WORDS_ROOM];
    va_list args;
    va_start(args, format);
    format_text_v(text, sizeof text, format, args);
    va_end(args);
    os_console_write(text);
}

void fail_console(const char* format, int number) {
    write_console_message(format, program_name, number);
    os_exit(1);
}
