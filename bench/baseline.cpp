// The least a program can do for the helper's job, to measure the helper
// against: it takes the same command line, makes the same untagged swap and
// starts the same program, and nothing else. No checks, no log, no retries.
//
//   bench_baseline [ARG...] /MZ=tag /MO=output /MT=target /ML=log
//
// output (game.exe) goes to output-tag (game-tag.exe), target takes its
// place, the backup is deleted, and output starts with the ARGs, not waited for.
#include <stdio.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
static const char separator = '\\';
#else
#include <spawn.h>
#include <unistd.h>
extern char** environ;
static const char separator = '/';
#endif

enum { ROOM = 1024, COMMAND_ROOM = 8192 };

// Everything before the last separator of the own program's path.
static int own_directory(char* directory) {
#ifdef _WIN32
    DWORD length = GetModuleFileNameA(NULL, directory, ROOM);
    if (length == 0 || length >= ROOM) return -1;
#else
    ssize_t length = readlink("/proc/self/exe", directory, ROOM - 1);
    if (length <= 0) return -1;
    directory[length] = '\0';
#endif
    char* last = strrchr(directory, separator);
    if (!last) return -1;
    *last = '\0';
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 5) return 1;
    const char* tag = argv[argc - 4] + 4;     // /MZ=
    const char* output = argv[argc - 3] + 4;  // /MO=
    const char* target = argv[argc - 2] + 4;  // /MT=
    char directory[ROOM], final_path[ROOM], backup[ROOM], target_path[ROOM];
    if (own_directory(directory) < 0) return 1;
    const char* dot = strrchr(output, '.');
    if (!dot) return 1;
    int stem = (int)(dot - output);
    if (snprintf(final_path, ROOM, "%s%c%s", directory, separator, output) >= ROOM ||
        snprintf(target_path, ROOM, "%s%c%s", directory, separator, target) >= ROOM ||
        snprintf(backup, ROOM, "%s%c%.*s-%s%s", directory, separator, stem, output, tag, dot) >= ROOM)
        return 1;

#ifdef _WIN32
    if (!MoveFileA(final_path, backup) || !MoveFileA(target_path, final_path)) return 1;
    DeleteFileA(backup);
    static char command_line[COMMAND_ROOM];
    size_t length = (size_t)snprintf(command_line, COMMAND_ROOM, "\"%s\"", final_path);
    for (int i = 1; i < argc - 4 && length < COMMAND_ROOM; i++)
        length += (size_t)snprintf(command_line + length, COMMAND_ROOM - length, " %s", argv[i]);
    if (length >= COMMAND_ROOM) return 1;
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessA(final_path, command_line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) return 1;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
#else
    if (rename(final_path, backup) != 0 || rename(target_path, final_path) != 0) return 1;
    unlink(backup);
    // The child's arguments: its path, then the ARGs. argv has room for the
    // end marker where /MZ= stood.
    argv[0] = final_path;
    argv[argc - 4] = NULL;
    pid_t pid;
    if (posix_spawn(&pid, final_path, NULL, NULL, argv, environ) != 0) return 1;
#endif
    return 0;
}
