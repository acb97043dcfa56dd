// The helper's operations on Windows: the kernel's calls in their 8-bit forms
// and the C runtime's text streams for the log and standard error.
#include <windows.h>

#include <share.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "os_win.h"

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

// Wide text into the code page exactly: a character the code page cannot
// write becomes '?', where best fit would put a look-alike that names another
// file (L for the Ł of a folder "Łukasz" beside a folder "Lukasz", a dot for
// U+FF0E). The UTF-8 code page writes every character and refuses the flag:
// there the plain conversion is the exact one. The length counts the zero.
static int to_code_page_exactly(const WCHAR* wide, char* out, int room) {
    int utf8 = GetACP() == CP_UTF8;
    return WideCharToMultiByte(CP_ACP, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, wide, -1, out, room, utf8 ? NULL : "?", NULL);
}

int os_exact_command_line(char* line, int room) { return to_code_page_exactly(GetCommandLineW(), line, room); }

// Asked for in UTF-16 and converted exactly, not through GetModuleFileNameA,
// whose best fit could make the path of another directory out of ours.
unsigned long os_own_path(char* buf, unsigned long room, unsigned long* length) {
    static WCHAR wide[PATH_ROOM];
    if (room > PATH_ROOM) room = PATH_ROOM;
    *length = GetModuleFileNameW(NULL, wide, room);
    if (*length != 0 && *length < room) {
        int converted = to_code_page_exactly(wide, buf, (int)room);
        if (converted > 0) {
            *length = (unsigned long)converted - 1;
            return 0;
        }
        // Fits in characters, not in bytes (a double-byte code page): cut.
        *length = room;
    }
    buf[0] = '\0';
    return GetLastError();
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
    HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, NULL);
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

// FileDispositionInfoEx and its flags (FILE_DISPOSITION_FLAG_DELETE,
// FILE_DISPOSITION_FLAG_POSIX_SEMANTICS), which mingw's headers hide behind a
// version test that no version passes.
static const FILE_INFO_BY_HANDLE_CLASS DISPOSITION_EX = (FILE_INFO_BY_HANDLE_CLASS)21;
static const DWORD DELETE_THE_POSIX_WAY = 0x1 | 0x2;

int os_delete_through(HANDLE file, int posix) {
    if (posix) {
        DWORD how = DELETE_THE_POSIX_WAY;
        return SetFileInformationByHandle(file, DISPOSITION_EX, &how, sizeof how);
    }
    FILE_DISPOSITION_INFO how = {TRUE};
    return SetFileInformationByHandle(file, FileDispositionInfo, &how, sizeof how);
}

// One opening for the look at the size and for the deletion: what is deleted
// is the empty file that was looked at, whatever a link or a rename has put
// under its name meanwhile. Deleting needs the right to delete and everybody
// else's leave; without them the empty log stays, and it opens for entries.
// Opened by its UTF-16 name, as the C runtime opens it for the entries: the
// 8-bit call would refuse a log path longer than 259 bytes.
unsigned long os_probe_log(const char* path) {
    static WCHAR wide[LOG_PATH_ROOM];
    if (!MultiByteToWideChar(CP_ACP, 0, path, -1, wide, LOG_PATH_ROOM)) return failure_code();
    const DWORD everyone = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE log = CreateFileW(wide, FILE_APPEND_DATA | DELETE, everyone, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (log == INVALID_HANDLE_VALUE) {
        log = CreateFileW(wide, FILE_APPEND_DATA, everyone, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (log == INVALID_HANDLE_VALUE) return failure_code();
    } else {
        BY_HANDLE_FILE_INFORMATION info;
        if (GetFileInformationByHandle(log, &info) && (info.nFileSizeHigh | info.nFileSizeLow) == 0)
            os_delete_through(log, 1) || os_delete_through(log, 0);
    }
    CloseHandle(log);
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
