// The helper's operations on Windows: the kernel's calls in their 8-bit forms
// and the C runtime's text streams for the log and standard error.
#include <windows.h>

#include <share.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform.h"

const char os_separator = '\\';

int os_is_separator(char c) { return c == '\\' || c == '/'; }

int os_is_lead_byte(unsigned char c) { return IsDBCSLeadByte(c) != 0; }

// Windows keeps the command line in UTF-16 and gives the 8-bit one converted
// into the code page by best fit, which may turn a character into an ASCII
// one that means something: a quote, backslash or blank that splits the
// arguments otherwise (U+FF02 into '"', the yen sign into '\\' in code page
// 932), or a '+', '-', '%', '&', '|' or '=' that a game reads as a command of
// its own (U+FF0B into '+'). Only letters, digits and the '?' put for a
// character the code page lacks are harmless look-alikes. Each character is
// converted alone, the way that conversion goes: a character converted into
// one ASCII byte that it was not itself has been turned. A double-byte
// character's second byte, which may be a backslash's, comes with a first
// one, and in the UTF-8 code page no character but an ASCII one becomes one
// byte.
static int is_harmless_ascii(unsigned char c) {
    unsigned char letter = c | 0x20;
    return (letter >= 'a' && letter <= 'z') || (c >= '0' && c <= '9') || c == '?' || c >= 0x80;
}

int os_command_line_altered(void) {
    for (const WCHAR* c = GetCommandLineW(); *c; c++) {
        char converted[4];
        if (WideCharToMultiByte(CP_ACP, 0, c, 1, converted, sizeof converted, NULL, NULL) == 1 &&
            *c != (unsigned char)converted[0] && !is_harmless_ascii((unsigned char)converted[0]))
            return 1;
    }
    return 0;
}

// The code of the call that just failed. A failure always has one; should the
// system have left none, it is still no success.
static unsigned long failure_code(void) {
    DWORD code = GetLastError();
    return code ? code : (unsigned long)ERROR_CODE_INVALID_PARAMETER;
}

unsigned long os_own_path(char* buf, unsigned long room, unsigned long* length) {
    *length = GetModuleFileNameA(NULL, buf, room);
    if (*length != 0 && *length < room) return 0;
    unsigned long code = GetLastError();
    // Older systems leave a cut path without its zero.
    if (*length >= room) buf[room - 1] = '\0';
    return code;
}

unsigned long os_file_status(const char* path, long long* size, int* is_directory) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return failure_code();
    *is_directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (*is_directory)
        *size = 0;
    else
        *size = ((long long)data.nFileSizeHigh << 32) | data.nFileSizeLow;
    return 0;
}

unsigned long os_move(const char* from, const char* to) { return MoveFileA(from, to) ? 0 : failure_code(); }

unsigned long os_delete(const char* path) { return DeleteFileA(path) ? 0 : failure_code(); }

// Volume and index of a file; 0 when it cannot be opened.
static int file_identity(const char* path, BY_HANDLE_FILE_INFORMATION* info) {
    HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (file == INVALID_HANDLE_VALUE) return 0;
    BOOL ok = GetFileInformationByHandle(file, info);
    CloseHandle(file);
    return ok != 0;
}

int os_same_file(const char* a, const char* b) {
    // Files of different sizes or times are different files; only when they
    // agree is it worth opening both (slow under some systems).
    WIN32_FILE_ATTRIBUTE_DATA da, db;
    if (GetFileAttributesExA(a, GetFileExInfoStandard, &da) && GetFileAttributesExA(b, GetFileExInfoStandard, &db) &&
        (da.nFileSizeLow != db.nFileSizeLow || da.nFileSizeHigh != db.nFileSizeHigh ||
         CompareFileTime(&da.ftLastWriteTime, &db.ftLastWriteTime) != 0))
        return 0;
    BY_HANDLE_FILE_INFORMATION ia, ib;
    if (file_identity(a, &ia) && file_identity(b, &ib))
        return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
               ia.nFileIndexLow == ib.nFileIndexLow;
    char full_a[MAX_PATH], full_b[MAX_PATH];
    DWORD la = GetFullPathNameA(a, MAX_PATH, full_a, NULL);
    DWORD lb = GetFullPathNameA(b, MAX_PATH, full_b, NULL);
    if (la == 0 || la >= MAX_PATH || lb == 0 || lb >= MAX_PATH) return lstrcmpiA(a, b) == 0;
    return lstrcmpiA(full_a, full_b) == 0;
}

unsigned long os_append(const char* path, const char* text) {
    FILE* file = _fsopen(path, "at", _SH_DENYNO);
    if (!file) return failure_code();  // the last error is still the open's
    fputs(text, file);
    fclose(file);
    return 0;
}

// msvcrt.dll's own standard error, the third of its stream table (_iob), taken
// from the DLL directly: the headers' "stderr" would link a small wrapper
// function of the import library, with a data and an unwind section of its own.
void os_console_write(const char* text) { fputs(text, &_iob[2]); }

void os_sleep(unsigned ms) { Sleep(ms); }

unsigned long os_spawn(const char* program, char* command_line) {
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    GetStartupInfoA(&startup);
    if (!CreateProcessA(program, command_line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
        return failure_code();
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return 0;
}

void os_exit(int status) { exit(status); }
