// Starting the new program under the final path, with the arguments that came
// before the switches, and leaving it running.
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

void build_child_command_line(const char* final_path, char* const* args, int count,
                              char* command_line) {
    size_t length = 0;
    command_line[0] = '\0';
    // The arguments go on as the helper received them; only the path is
    // quoted, so that a directory with blanks stays one argument.
    int fits = append(command_line, &length, "\"") == 0 &&
               append(command_line, &length, final_path) == 0 &&
               append(command_line, &length, "\"") == 0;
    for (int i = 0; fits && i < count; i++)
        fits = append(command_line, &length, " ") == 0 && append(command_line, &length, args[i]) == 0;
    if (!fits) fail(MSG_COMMAND_LINE_TOO_LONG, final_path, COMMAND_LINE_ROOM - 1);
}

int relaunch(const char* final_path, char* command_line) {
    write_log_entry(program_name, MSG_LAUNCHING, final_path);
    unsigned long code = os_spawn(final_path, command_line);
    if (code != 0) fail(MSG_LAUNCH_FAILED, final_path, (int)code);
    return 0;
}
