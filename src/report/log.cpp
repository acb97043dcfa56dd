// The log file. Nothing stays open between entries: each entry opens the file
// for appending, writes itself and closes it, so a launcher may read or move
// the log at any time.
#include <stdarg.h>
#include <string.h>

#include "format.h"
#include "platform.h"
#include "report.h"

// The path given; until one is, the default. Zero at start (.bss), so that
// neither takes room in the program file.
static char log_path_room[LOG_PATH_ROOM];
static const char* given_log_path;

int set_log_path(const char* path) {
    size_t length = strlen(path);
    if (length >= sizeof log_path_room) return -1;
    memcpy(log_path_room, path, length + 1);
    given_log_path = log_path_room;
    return 0;
}

const char* log_path(void) { return given_log_path ? given_log_path : "logging.txt"; }

static void write_log_entry_v(const char* prefix, const char* format, va_list args) {
    char message[MESSAGE_ROOM];
    if (format_text_v(message, sizeof message, format, args) >= sizeof message) {
        // Cut short: still end on a line break, so the entry keeps its shape.
        message[sizeof message - 2] = '\n';
    }
    char entry[64 + MESSAGE_ROOM];
    format_text(entry, sizeof entry, "%s: %s\n", prefix, message);
    os_append(log_path(), entry);
}

void write_log_entry(const char* prefix, const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_log_entry_v(prefix, format, args);
    va_end(args);
}

void fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_log_entry_v(program_name, format, args);
    va_end(args);
    os_exit(1);
}
