// The helper's two channels: the log file, one entry per message, and
// standard error for the few messages written before a log file is known.
#pragma once

// Written before every message; never taken from the command line.
extern const char program_name[];

// Log entries go to "logging.txt" in the current directory until this is
// called. Returns 0, or -1 and keeps the old path when text does not fit.
int set_log_path(const char* path);
const char* log_path(void);

// Appends "prefix: message\n" to the log file, the message formatted from
// format. A log that cannot be opened loses the entry without a word.
void write_log_entry(const char* prefix, const char* format, ...);

// Formats straight onto standard error.
void write_console_message(const char* format, ...);

// Writes a console text and ends the run with status 1: the fail of the
// refusals made before a log file is known. Like fail, it names the program
// itself: the text's "%s" gets the program name, and its "%d", if it has
// one, the number.
[[noreturn]] void fail_console(const char* format, int number = 0);

// Writes a log entry with the program name and ends the run with status 1.
[[noreturn]] void fail(const char* format, ...);
