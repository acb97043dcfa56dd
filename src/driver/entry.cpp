// Where a run begins: the command line is checked in a fixed order, the log
// file is probed, and the stages follow one another.
//
//   helper [pass-through arguments...] /MZ=tag /MO=output /MT=target /ML=log
#include <string.h>

#include "driver.h"
#include "messages.h"
#include "report.h"

static const size_t SWITCH_PREFIX_LENGTH = 4;

// Ends the run over a wrong switch: on the console while no log file is
// known, in the log once one is.
[[noreturn]] static void refuse_switch(int log_known, const char* console_text, const char* log_text) {
    if (!log_known) fail_console(console_text);
    fail(log_text);
}

// Checks count switches against their prefixes, in the order the messages
// number it: first that every one holds a value after its prefix ("Invalid
// parameters (1)"), then that every one begins with its own prefix, byte for
// byte ("(2)"). Ends the run at the first problem. Compiled into each of its
// two calls, where count and log_known are known: the log switch's check
// becomes two plain tests, with no loop and no call.
__attribute__((always_inline)) static inline void check_switches(char* const* switches, const char* const* prefixes,
                                                                 int count, int log_known) {
    for (int i = 0; i < count; i++)
        if (strlen(switches[i]) <= SWITCH_PREFIX_LENGTH) refuse_switch(log_known, MSG_CONSOLE_INVALID_1, MSG_INVALID_1);
    for (int i = 0; i < count; i++)
        if (strncmp(switches[i], prefixes[i], SWITCH_PREFIX_LENGTH) != 0)
            refuse_switch(log_known, MSG_CONSOLE_INVALID_2, MSG_INVALID_2);
}

// Opens the log once to see that entries can be written there. An empty file
// is not left behind: the first entry creates it again. A log that cannot be
// opened is reported and the run goes on with the default log.
static void probe_log(const char* path) {
    unsigned long code = os_probe_log(path);
    if (code == 0) {
        set_log_path(path);
        return;
    }
    write_console_message(MSG_CONSOLE_LOG_OPEN, program_name, path, (int)code);
    write_log_entry(program_name, MSG_LOG_OPEN, path, (int)code);
}

int helper_main(int argc, char** argv) {
    // Arguments the system's conversion has moved are not the launcher's:
    // an invite link or a player name could have become switches of its own.
    if (os_command_line_altered()) fail_console(MSG_CONSOLE_COMMAND_LINE_ALTERED);
    if (argc < 5) fail_console(MSG_CONSOLE_ARGUMENT_COUNT);
    // The log switch first, on its own: no log file is known yet.
    static const char* const log_prefix[1] = {"/ML="};
    char* const* log_switch = argv + argc - 1;
    check_switches(log_switch, log_prefix, 1, 0);
    const char* log_value = *log_switch + SWITCH_PREFIX_LENGTH;
    if (strlen(log_value) >= LOG_PATH_ROOM) fail_console(MSG_CONSOLE_LOG_PATH_TOO_LONG, LOG_PATH_ROOM - 1);
    probe_log(log_value);

    static const char* const prefixes[3] = {"/MZ=", "/MO=", "/MT="};
    char* const* switches = argv + argc - 4;
    check_switches(switches, prefixes, 3, 1);

    const char* tag = switches[0] + SWITCH_PREFIX_LENGTH;
    const char* output_name = switches[1] + SWITCH_PREFIX_LENGTH;
    const char* target_name = switches[2] + SWITCH_PREFIX_LENGTH;
    char* const* pass_through = argv + 1;
    int pass_through_count = argc - 5;

    static struct swap_paths paths;
    derive_paths(output_name, target_name, tag, &paths);

    // Known as soon as the final path is: refuse before any file is touched.
    static char command_line[COMMAND_LINE_ROOM];
    build_child_command_line(paths.final_path, pass_through, pass_through_count, command_line);

    swap_files(&paths);
    int status = relaunch(paths.final_path, command_line);
    // Only a program that started lets the old one go: a new file that cannot
    // run leaves the old one whole under the backup path.
    discard_backup(&paths);
    return status;
}
