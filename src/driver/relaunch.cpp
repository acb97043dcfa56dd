// Starting the new program under the final path, with the arguments that came
// before the switches, and leaving it running.
#include <stdint.h>
#include <string.h>

#include "driver.h"
#include "messages.h"
#include "report.h"

// Appends text at *length; -1 when it would not leave room for the zero.
static int append(char* command_line, size_t* length, const char* text) {
    size_t text_length = strlen(text);
    if (*length + text_length >= COMMAND_LINE_ROOM) return -1;
    memcpy(command_line + *length, text, text_length + 1);
    *length += text_length;
    return 0;
}

// Whether the program at path is a batch file, which Windows starts through
// cmd.exe: ".bat" or ".cmd" in any case, past the dots and blanks that Windows
// drops from the end of a name ("game.bat." runs as one too). The last four
// bytes are compared at once, letters by their lower-case bit, which the dot
// has already.
static int is_batch_file(const char* path) {
    size_t length = strlen(path);
    while (length > 0 && (path[length - 1] == '.' || path[length - 1] == ' ')) length--;
    if (length < 4) return 0;
    uint32_t extension, bat, cmd;
    memcpy(&extension, path + length - 4, 4);
    memcpy(&bat, ".bat", 4);
    memcpy(&cmd, ".cmd", 4);
    extension |= 0x20202020;
    return extension == bat || extension == cmd;
}

// Whether cmd.exe reads the arguments as the program's C runtime would. It
// acts on these characters wherever they stand ("%" and "!" expand variables,
// the others join, redirect, escape or group commands, a line break ends the
// command), and it takes every quote as one that opens or closes, where the C
// runtime takes a backslash's quote as text: an escaped quote or an odd number
// of quotes leaves the rest of the line outside quotes for one and inside for
// the other. The second byte of a double-byte character is none of these.
static int read_alike_by_cmd(char* const* args, int count) {
    int quotes = 0;
    for (int i = 0; i < count; i++) {
        int after_backslash = 0;
        for (const char* p = args[i]; *p; p++) {
            if (os_is_lead_byte((unsigned char)*p) && p[1]) {
                p++;
                after_backslash = 0;
                continue;
            }
            if (strchr("%!&|<>^()\r\n", *p)) return 0;
            if (*p == '"') {
                if (after_backslash) return 0;
                quotes++;
            }
            after_backslash = *p == '\\';
        }
    }
    return quotes % 2 == 0;
}

void build_child_command_line(const char* final_path, char* const* args, int count, char* command_line) {
    size_t length = 0;
    command_line[0] = '\0';
    // The arguments go on as the helper received them; only the path is
    // quoted, so that a directory with blanks stays one argument.
    int fits = append(command_line, &length, "\"") == 0 && append(command_line, &length, final_path) == 0 &&
               append(command_line, &length, "\"") == 0;
    for (int i = 0; fits && i < count; i++)
        fits = append(command_line, &length, " ") == 0 && append(command_line, &length, args[i]) == 0;
    if (!fits) fail(MSG_COMMAND_LINE_TOO_LONG, final_path, COMMAND_LINE_ROOM - 1);
    // cmd.exe would read a batch file's arguments again, and run what they hold.
    if (is_batch_file(final_path) && !read_alike_by_cmd(args, count)) fail(MSG_BATCH_ARGUMENTS, final_path);
}

int relaunch(const char* final_path, char* command_line) {
    write_log_entry(program_name, MSG_LAUNCHING, final_path);
    unsigned long code = os_spawn(final_path, command_line);
    if (code != 0) fail(MSG_LAUNCH_FAILED, final_path, (int)code);
    return 0;
}
