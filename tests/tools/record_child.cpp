// Stands in for the game: writes how it was started to "<own path>.record"
// (program path, current directory, arguments, and on Windows the raw command
// line), then, given --sleep=MS anywhere, waits that long and appends
// "finished". The record is complete once its line "end" is there.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

static void own_path(char* buf, size_t room) {
#ifdef _WIN32
    GetModuleFileNameA(NULL, buf, (DWORD)room);
#else
    ssize_t n = readlink("/proc/self/exe", buf, room - 1);
    buf[n < 0 ? 0 : n] = '\0';
#endif
}

static void current_directory(char* buf, size_t room) {
#ifdef _WIN32
    GetCurrentDirectoryA((DWORD)room, buf);
#else
    if (!getcwd(buf, room)) buf[0] = '\0';
#endif
}

static void sleep_ms(int ms) {
#ifdef _WIN32
    Sleep((DWORD)ms);
#else
    usleep((useconds_t)ms * 1000);
#endif
}

int main(int argc, char** argv) {
    char self[4096], cwd[4096], record[4200];
    own_path(self, sizeof self);
    current_directory(cwd, sizeof cwd);
    snprintf(record, sizeof record, "%s.record", self);

    FILE* f = fopen(record, "wb");
    if (!f) return 3;
    fprintf(f, "program=%s\ncwd=%s\nargc=%d\n", self, cwd, argc);
    for (int i = 0; i < argc; i++) fprintf(f, "arg%d=%s\n", i, argv[i]);
#ifdef _WIN32
    fprintf(f, "cmdline=%s\n", GetCommandLineA());
#endif
    fputs("end\n", f);
    fclose(f);

    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], "--sleep=", 8) == 0) {
            sleep_ms(atoi(argv[i] + 8));
            f = fopen(record, "ab");
            if (f) {
                fputs("finished\n", f);
                fclose(f);
            }
        }
    }
    return 0;
}
