// The run, stage by stage: the entry checks the command line and probes the
// log, then hands over to path derivation, the swap and the relaunch. Every
// stage either returns to the entry or ends the run itself with status 1.
// The entry itself, helper_main, is declared in platform.h, beside the
// operations: it is what the start-up code of each system calls.
#pragma once

#include "platform.h"

struct swap_paths {
    char helper_directory[PATH_ROOM];  // where the helper's own program file lies
    char output[PATH_ROOM];            // the file now in place
    char target[PATH_ROOM];            // the file that is to take its place
    char final_path[PATH_ROOM];        // where the target ends up, and what is started
    char backup[BACKUP_PATH_ROOM];     // where the old file goes aside; untagged only
    int tagged;                        // output name ends in "-" and twelve bytes
};

// Builds all paths from the switch values (entry -> swap, relaunch).
void derive_paths(const char* output_name, const char* target_name, const char* tag, struct swap_paths* paths);

// Moves the target into the final path, the old file aside or away.
void swap_files(const struct swap_paths* paths);

// Deletes the old file kept under the backup path, if it can; called once
// the new program has started.
void discard_backup(const struct swap_paths* paths);

// The child's command line: the final path in quotes, then each pass-through
// argument after one blank, unchanged. Ends the run when it does not fit, or
// when the program is a batch file and cmd.exe would read the arguments
// otherwise than as written.
void build_child_command_line(const char* final_path, char* const* args, int count, char* command_line);

// Starts the final path with the command line; returns the exit status 0.
int relaunch(const char* final_path, char* command_line);
