// The platform on Windows: files, the lock and the standard handles, all
// through the wide calls, so that no code page stands between Play and a
// name.
#include <windows.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

#include "image_check.h"
#include "platform.h"
#include "sha256.h"
#include "system_dll.h"
#include "text_win.h"

namespace quenderbal {
namespace platform {

const char kSeparator = '\\';
const char kHelperName[] = "quenderbal_helper.exe";

bool exists(const std::string& path) { return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool is_directory(const std::string& path) {
    DWORD attributes = GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

long long file_size(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return 0;
    return (long long)data.nFileSizeHigh << 32 | data.nFileSizeLow;
}

bool move_file(const std::string& from, const std::string& to, unsigned long& error) {
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), 0)) return true;
    error = GetLastError();
    return false;
}

bool delete_file(const std::string& path) { return DeleteFileW(wide(path).c_str()) != 0; }

std::vector<std::string> file_names(const std::string& dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(wide(dir + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(utf8(found.cFileName));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

std::string read_from(const std::string& path, long long offset) {
    std::string all;
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return all;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) all.append(buffer, got);
    CloseHandle(file);
    return offset >= 0 && offset <= (long long)all.size() ? all.substr((size_t)offset) : all;
}

// Error 13 from a move in a folder that accepts a new file is a file another
// program holds; in one that does not, nobody may change the folder.
bool folder_accepts_a_new_file(const std::string& path) {
    size_t sep = path.find_last_of("\\/");
    std::string probe = (sep == std::string::npos ? std::string(".") : path.substr(0, sep)) + "\\quenderbal_play-" +
                        std::to_string(GetCurrentProcessId()) + ".probe";
    HANDLE file = CreateFileW(wide(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

namespace {

std::wstring full_wide(const std::wstring& path) {
    std::wstring full(32768, L'\0');
    DWORD n = GetFullPathNameW(path.c_str(), (DWORD)full.size(), &full[0], nullptr);
    return n > 0 && n < full.size() ? full.substr(0, n) : path;
}

}  // namespace

// CharUpperBuffW lives in USER32, whose loading (with GDI32's) is most of
// what a start of the program costs under wine, and text of UTF-16 units
// below 128 does not need it: it maps those as ASCII does, a to z to A to Z
// and nothing else. No other of them has a case in Unicode, whose tables
// Windows' casing follows, and Microsoft documents that CharUpperBuff maps
// "i" to "I" even for Turkish and Azerbaijani, the one place where a
// language's rules would differ. Any other unit and the whole text goes to
// CharUpperBuffW, loaded then. (tests/play/play_unit_test.cpp holds this
// against CharUpperBuffW for every unit of the BMP.)
std::wstring upper_case(std::wstring text) {
    bool ascii = true;
    for (wchar_t c : text) ascii = ascii && c < 128;
    if (ascii) {
        for (wchar_t& c : text)
            if (c >= L'a' && c <= L'z') c = (wchar_t)(c - L'a' + L'A');
        return text;
    }
    typedef DWORD(WINAPI * CharUpperBuffCall)(LPWSTR, DWORD);
    static const CharUpperBuffCall char_upper_buff = [] {
        HMODULE user32 = load_system_dll(L"user32.dll");
        return user32 ? (CharUpperBuffCall)(void*)GetProcAddress(user32, "CharUpperBuffW") : nullptr;
    }();
    // Never a name of another case: the lock would no longer exclude.
    if (!char_upper_buff) throw std::runtime_error("cannot load CharUpperBuffW from user32.dll");
    char_upper_buff(&text[0], (DWORD)text.size());
    return text;
}

// As Windows compares names: full, the folder long (GAMES~1 as Games), either
// separator one, no \\?\ prefix, no repeated or trailing separator, upper
// case by the system's rules. The file itself may be gone.
std::string path_key(const std::string& path) {
    std::wstring full = full_wide(wide(path));
    size_t folder_end = full.find_last_of(L"\\/") + 1;  // 0 without one
    std::wstring long_folder(32768, L'\0');
    DWORD n = GetLongPathNameW(full.substr(0, folder_end).c_str(), &long_folder[0], (DWORD)long_folder.size());
    if (folder_end > 0 && n > 0 && n < long_folder.size()) full = long_folder.substr(0, n) + full.substr(folder_end);
    size_t at = full.compare(0, 4, L"\\\\?\\") == 0 ? 4 : 0;
    std::wstring key;
    for (; at < full.size(); at++) {
        wchar_t c = full[at] == L'/' ? L'\\' : full[at];
        if (c == L'\\' && key.size() > 1 && key.back() == L'\\') continue;
        key += c;
    }
    while (key.size() > 1 && key.back() == L'\\' && key[key.size() - 2] != L':') key.pop_back();
    return utf8(upper_case(key));
}

bool is_absolute(const std::string& path) {
    return path.size() > 2 && ((path[1] == ':' && (path[2] == '\\' || path[2] == '/')) ||
                               ((path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/')));
}

std::string full_path(const std::string& path) { return utf8(full_wide(wide(path))); }

std::string own_path() {
    std::wstring self(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, &self[0], (DWORD)self.size());
    return n > 0 && n < self.size() ? utf8(self.substr(0, n)) : "";
}

std::string utc_stamp() {
    SYSTEMTIME t;
    GetSystemTime(&t);
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%04u%02u%02uT%02u%02u%02u", (unsigned)t.wYear, (unsigned)t.wMonth, (unsigned)t.wDay,
             (unsigned)t.wHour, (unsigned)t.wMinute, (unsigned)t.wSecond);
    return stamp;
}

// Opened for writing too, so that its data can be flushed; a file that may
// only be read (read-only, say) is still checked, its data as it is.
ReadOutcome read_and_flush(const std::string& path, bool with_sha256) {
    ReadOutcome out;
    std::wstring name = wide(path);
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    bool writable = true;
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        writable = false;
        file = CreateFileW(name.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                           nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) {
        out.error = GetLastError();
        out.opened = out.error == ERROR_SHARING_VIOLATION || out.error == ERROR_LOCK_VIOLATION ? Opened::held
                     : out.error == ERROR_FILE_NOT_FOUND || out.error == ERROR_PATH_NOT_FOUND  ? Opened::missing
                     : out.error == ERROR_ACCESS_DENIED                                        ? Opened::denied
                                                                                               : Opened::failed;
        return out;
    }
    std::unique_ptr<Sha256> hash(with_sha256 ? new Sha256 : nullptr);
    static unsigned char buffer[65536];
    DWORD got = 0;
    BOOL ok;
    while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr)) && got > 0) {
        if (hash) hash->update(buffer, got);
        size_t room = kImageHeadBytes - out.head.size();
        out.head.insert(out.head.end(), buffer, buffer + (got < room ? got : room));
        out.size += got;
    }
    if (!ok || (writable && !FlushFileBuffers(file))) {
        out.error = GetLastError();
        CloseHandle(file);
        return out;
    }
    CloseHandle(file);
    if (hash) out.sha256 = hash->hex();
    out.opened = Opened::ok;
    return out;
}

// --- the lock -----------------------------------------------------------------

// The same name for every way of writing the directory (letters in either
// case, a short name), and short whatever its length: FNV-1a over the
// UTF-16 units of the long path, upper-cased: the name earlier launchers gave it.
std::string lock_name(const std::string& game_dir) {
    std::wstring dir = wide(game_dir);
    std::wstring full(32768, L'\0');
    DWORD length = GetLongPathNameW(dir.c_str(), &full[0], (DWORD)full.size());
    full = length == 0 || length >= full.size() ? dir : full.substr(0, length);
    full = upper_case(full);
    unsigned long long hash = 14695981039346656037ull;
    for (wchar_t c : full) {
        hash ^= (unsigned short)c;
        hash *= 1099511628211ull;
    }
    char name[64];
    snprintf(name, sizeof name, "Local\\quenderbal-launcher-%016llx", hash);
    return name;
}

namespace {

class MutexLock : public Lock {
public:
    explicit MutexLock(HANDLE mutex) : mutex_(mutex) {}
    ~MutexLock() override { CloseHandle(mutex_); }
    // Abandoned: the other launcher ended without letting go (it was
    // ended), which the check for an interrupted update is for.
    bool take(unsigned ms) override {
        DWORD taken = WaitForSingleObject(mutex_, ms);
        return taken == WAIT_OBJECT_0 || taken == WAIT_ABANDONED;
    }

private:
    HANDLE mutex_;
};

}  // namespace

std::unique_ptr<Lock> make_lock(const std::string& game_dir, std::string& error) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, wide(lock_name(game_dir)).c_str());
    if (!mutex) {
        error = "error " + std::to_string(GetLastError());
        return nullptr;
    }
    return std::unique_ptr<Lock>(new MutexLock(mutex));
}

// Windows lets nobody open a running program's file for writing.
bool helper_runs(const std::string& game_dir) {
    HANDLE file = CreateFileW(wide(game_dir + "\\" + kHelperName).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

// --- standard handles -------------------------------------------------------------

std::vector<std::string> arguments(int argc, wchar_t** argv) {
    // Play's own standard handles stay Play's: a program it starts must not
    // keep its caller's pipes open.
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE h = GetStdHandle(which);
        if (h && h != INVALID_HANDLE_VALUE) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    }
    std::vector<std::string> words;
    for (int i = 1; i < argc; i++) words.push_back(utf8(argv[i]));
    return words;
}

void watch_standard_input(const std::function<void()>& on_closed) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (!in || in == INVALID_HANDLE_VALUE || GetFileType(in) != FILE_TYPE_PIPE) return;
    std::thread([in, on_closed] {
        char buffer[512];
        for (;;) {
            DWORD got = 0;
            if (ReadFile(in, buffer, sizeof buffer, &got, nullptr)) continue;
            DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF || error == ERROR_NO_DATA ||
                error == ERROR_PIPE_NOT_CONNECTED)
                on_closed();
            return;
        }
    }).detach();
}

namespace {

void write_to(DWORD which, const std::string& text) {
    HANDLE h = GetStdHandle(which);
    if (!h || h == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0, written = 0;
    if (GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode)) {
        std::wstring w = wide(text);
        WriteConsoleW(h, w.data(), (DWORD)w.size(), &written, nullptr);
        return;
    }
    for (size_t at = 0; at < text.size(); at += written)
        if (!WriteFile(h, text.data() + at, (DWORD)(text.size() - at), &written, nullptr) || written == 0) return;
}

}  // namespace

void write_out(const std::string& text) { write_to(STD_OUTPUT_HANDLE, text); }
void write_err(const std::string& text) { write_to(STD_ERROR_HANDLE, text); }

}  // namespace platform
}  // namespace quenderbal
