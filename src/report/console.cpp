// Standard error, for the messages written before a log file is known.
#include <stdarg.h>

#include "format.h"
#include "platform.h"
#include "report.h"

void write_console_message(const char* format, ...) {
    // Room for the longest console text: a log path of LOG_PATH_ROOM bytes
    // and a few words around it.
    char text[LOG_PATH_ROOM + 256];
    va_list args;
    va_start(args, format);
    format_text_v(text, sizeof text, format, args);
    va_end(args);
    os_console_write(text);
}
