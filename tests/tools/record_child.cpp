// Stands in for the game: writes how it was started to "<own path>.record"
// (program path, current directory, arguments, and on Windows the raw command
// line), then, given --sleep=MS anywhere, waits that long and appends
// "finished"; given --until=PATH, it waits until a file PATH exists (ten
// minutes at most) and appends "finished". The record is complete once its
// line "end" is there.
//
// The lines uprogram=, ucwd= and uarg<N>= say the same in UTF-8, whatever
// the code page: on Windows from the system's wide forms (the 8-bit ones lose
// what the code page cannot write), elsewhere the bytes as they came. The
// line bytes= is the size of its own program file as it ran: copies made to
// differ by bytes appended (an old game and a new one) tell which one ran.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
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

static bool file_exists(const char* path) {
    FILE* f = fopen(path, "rb");
    if (f) fclose(f);
    return f != NULL;
}

static void append_finished(void);

// The size of its own program file, -1 when it cannot be read.
static long own_size(void) {
#ifdef _WIN32
    wchar_t self[4096];
    GetModuleFileNameW(NULL, self, 4096);
    HANDLE h = CreateFileW(self, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) return -1;
    LARGE_INTEGER size;
    BOOL ok = GetFileSizeEx(h, &size);
    CloseHandle(h);
    return ok ? (long)size.QuadPart : -1;
#else
    char self[4096];
    own_path(self, sizeof self);
    FILE* f = fopen(self, "rb");
    if (!f) return -1;
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fclose(f);
    return size;
#endif
}

#ifdef _WIN32
static void write_utf8(FILE* f, const char* key, const wchar_t* text) {
    char utf8[8192];
    if (!WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL)) utf8[0] = '\0';
    fprintf(f, "%s=%s\n", key, utf8);
}

static void record_utf8(FILE* f, int, char**) {
    wchar_t self[4096], cwd[4096];
    if (!GetCurrentDirectoryW(4096, cwd)) cwd[0] = L'\0';
    write_utf8(f, "ucwd", cwd);
    GetModuleFileNameW(NULL, self, 4096);
    write_utf8(f, "uprogram", self);
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 0; args && i < count; i++) {
        char key[32];
        snprintf(key, sizeof key, "uarg%d", i);
        write_utf8(f, key, args[i]);
    }
    LocalFree(args);
}
#else
static void record_utf8(FILE* f, int argc, char** argv) {
    char self[4096], cwd[4096];
    current_directory(cwd, sizeof cwd);
    fprintf(f, "ucwd=%s\n", cwd);
    own_path(self, sizeof self);
    fprintf(f, "uprogram=%s\n", self);
    for (int i = 0; i < argc; i++) fprintf(f, "uarg%d=%s\n", i, argv[i]);
}
#endif

// The record beside the program, opened with mode ("wb" or "ab"). On Windows
// by its wide name, so that it is found in any directory.
static FILE* open_record(const char* mode) {
#ifdef _WIN32
    wchar_t record[4200];
    DWORD length = GetModuleFileNameW(NULL, record, 4096);
    wcscpy(record + length, L".record");
    return _wfopen(record, mode[0] == 'w' ? L"wb" : L"ab");
#else
    char self[4096], record[4200];
    own_path(self, sizeof self);
    snprintf(record, sizeof record, "%s.record", self);
    return fopen(record, mode);
#endif
}

int main(int argc, char** argv) {
    char self[4096], cwd[4096];
    own_path(self, sizeof self);
    current_directory(cwd, sizeof cwd);

    FILE* f = open_record("wb");
    if (!f) return 3;
    fprintf(f, "program=%s\ncwd=%s\nargc=%d\n", self, cwd, argc);
    for (int i = 0; i < argc; i++) fprintf(f, "arg%d=%s\n", i, argv[i]);
#ifdef _WIN32
    fprintf(f, "cmdline=%s\n", GetCommandLineA());
#endif
    fprintf(f, "bytes=%ld\n", own_size());
    // The UTF-8 lines last: the arguments' lines right before "end".
    record_utf8(f, argc, argv);
    fputs("end\n", f);
    fclose(f);

    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], "--sleep=", 8) == 0) {
            sleep_ms(atoi(argv[i] + 8));
            append_finished();
        }
        if (strncmp(argv[i], "--until=", 8) == 0) {
            for (int waited = 0; waited < 600000 && !file_exists(argv[i] + 8); waited += 10) sleep_ms(10);
            append_finished();
        }
    }
    return 0;
}

static void append_finished(void) {
    FILE* f = open_record("ab");
    if (f) {
        fputs("finished\n", f);
        fclose(f);
    }
}
