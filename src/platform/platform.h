// The seam between the helper and the system it runs on. The system's side:
// the operations of the operating system and the runtime library that the
// helper relies on; one implementation per system (win/os_win.cpp,
// posix/os_posix.cpp) is chosen at link time, and the unit tests link a
// double of their own. The helper's side: helper_main, the one function of
// the helper that the start-up code (win/main.cpp, posix/main.cpp) calls.
//
// Whatever the system, results look like Windows: last-error codes are Windows
// codes, and text written to the log or to standard error gets CR LF line
// breaks. What every system shares, the splitter of command lines and the
// table of error numbers, is portable code of its own (portable/portable.h).
#pragma once

// Rooms of the fixed buffers, terminating zero included.
enum {
    PATH_ROOM = 260,          // every composed path, the own path
    BACKUP_PATH_ROOM = 276,   // final path plus "-" and the backup tag
    LOG_PATH_ROOM = 1024,     // the log file's path
    MESSAGE_ROOM = 1024,      // one formatted log message
    COMMAND_LINE_ROOM = 8192  // the child's command line
};

// Windows last-error codes: every one the helper, its backends or its tests
// give or look for, by the names Windows gives them. Each operation below that
// can fail returns 0 or one of these (or any other code the system gives).
enum {
    ERROR_CODE_FILE_NOT_FOUND = 2,
    ERROR_CODE_PATH_NOT_FOUND = 3,
    ERROR_CODE_TOO_MANY_OPEN_FILES = 4,
    ERROR_CODE_ACCESS_DENIED = 5,
    ERROR_CODE_NOT_SAME_DEVICE = 17,
    ERROR_CODE_WRITE_PROTECT = 19,
    ERROR_CODE_SHARING_VIOLATION = 32,
    ERROR_CODE_SHARING_BUFFER_EXCEEDED = 36,
    ERROR_CODE_FILE_EXISTS = 80,
    ERROR_CODE_INVALID_PARAMETER = 87,
    ERROR_CODE_DISK_FULL = 112,
    ERROR_CODE_INSUFFICIENT_BUFFER = 122,
    ERROR_CODE_INVALID_NAME = 123,
    ERROR_CODE_ALREADY_EXISTS = 183,
    ERROR_CODE_BAD_EXE_FORMAT = 193,
    ERROR_CODE_FILENAME_TOO_LONG = 206,
    ERROR_CODE_CANT_RESOLVE_FILENAME = 1921
};

// The whole run, from the arguments split from the command line (the program
// name first, then argc - 1 arguments, then a null); returns the exit status
// 0 when the new program was started, and ends the run through os_exit
// otherwise. The driver's entry defines it.
int helper_main(int argc, char** argv);

// The separator that joins the helper directory and a file name.
extern const char os_separator;

// Whether c separates directories in a path (on Windows both slashes do).
int os_is_separator(char c);

// Whether c is the first byte of a double-byte character in the system code page.
int os_is_lead_byte(unsigned char c);

// Whether the system, turning the program's command line into the code page,
// made an ASCII character other than a letter, a digit or '?' out of a
// character that was not that one (a fullwidth quote or plus, a yen sign in
// code page 932): then the arguments split from it are not the ones the
// caller wrote, or say what the caller's did not. Never so where the
// arguments are the caller's bytes.
int os_command_line_altered(void);

// Path of the running program into buf (room bytes); *length gets its length
// as the system gives it: 0 when the call failed, room when the path did not
// fit (cut, with no zero promised). Returns the system's code that came with
// a length of 0 or room (122 when cut, on most systems), else 0.
unsigned long os_own_path(char* buf, unsigned long room, unsigned long* length);

// File status: 0, the size and whether it is a directory, for anything that
// exists (a directory's size is 0); otherwise the system's code.
unsigned long os_file_status(const char* path, long long* size, int* is_directory);

// Move a file; never replaces an existing name. 0, or the system's code.
unsigned long os_move(const char* from, const char* to);

// Delete a file. 0, or the system's code.
unsigned long os_delete(const char* path);

// Whether two existing paths name one and the same file, as the file system
// sees it (case-insensitively on Windows, links and short names included).
int os_same_file(const char* a, const char* b);

// Opens the log as an entry will (created when missing, never truncated,
// others may read, write and delete it meanwhile) to see that entries can go
// there, and deletes it again when it is empty: the first entry makes it
// anew. The size is looked at and the file deleted through one opening, so
// that no other file that a link or a rename puts under the name meanwhile is
// deleted in its place. An empty log that cannot be opened for deleting (one
// that another program holds and does not let go) stays, and entries go into
// it. Returns 0, or the system's code when it could not be opened.
unsigned long os_probe_log(const char* path);

// Append text to a file, opened in text mode for this call only: created when
// missing, never truncated, others may read and write it meanwhile, every "\n"
// stored as CR LF. Returns 0, or the system's code when it could not be opened.
// Failures of writing and closing are not reported.
unsigned long os_append(const char* path, const char* text);

// Write text to standard error ("\n" as CR LF); lost without one.
void os_console_write(const char* text);

// Wait for ms milliseconds.
void os_sleep(unsigned ms);

// Start program with the given command line (program named explicitly, never
// searched for; the helper's start-up information, environment and current
// directory handed on; no handles inherited) and do not wait for it.
// Returns 0, or the system's code.
unsigned long os_spawn(const char* program, char* command_line);

// End the process with status; buffered output is written out.
[[noreturn]] void os_exit(int status);
