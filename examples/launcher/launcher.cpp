// launcher: what a game launcher's Play button does, as a small program of its
// own, for studios that start quenderbal_helper.exe from their launcher.
//
//   launcher.exe [--no-wait] [--program NAME] [--new NAME] [--log PATH] [--retry-for SECONDS] [--] [game arguments...]
//
// It lies in the game directory beside quenderbal_helper.exe. Each time, it
//  0. waits for its turn: one launcher at a time works in a game directory,
//     and none while a helper started there still runs (at most --retry-for
//     and 30 seconds; without its turn it starts the program as it is);
//  1. puts the old program back when an earlier update was stopped halfway:
//     the program file is missing and a backup of the launcher's form lies
//     beside it (the newest, if several);
//  2. deletes the backups that earlier updates left of the program and of the
//     launcher itself (those it can: a running one stays);
//  3. when the new program has been downloaded, starts the helper to put it in
//     the place of the program and start it with the game arguments, and
//     waits for it; when another program holds a file of the update (a
//     scanner checking the download, say), it waits a little and runs the
//     helper again, saying so in one line each time, for at most
//     --retry-for seconds; when the update fails, it says why in one line and
//     starts the program as it is, with the same arguments (when the new
//     program is in place but does not start, it puts the old one back first);
//  4. when there is no new program, starts the program directly.
// So Play always starts a game, in the game directory. The launcher can update
// itself (name its own file with --program): Windows lets the helper move a
// running program's file aside.
//
//   --program NAME  the program file to replace, relative to the game directory (game.exe)
//   --new NAME      the downloaded file that takes its place (game.new)
//   --log PATH      the helper's log; a relative path counts from the game directory
//                   (update.log)
//   --retry-for SECONDS  how long an update whose file another program holds is
//                   tried again, counted from the helper's first start (20; 0: not
//                   at all)
//   --no-wait       start the helper and exit at once, without waiting for the
//                   outcome (and without starting the program itself should the
//                   update fail)
//   --wait          wait for the helper: the default
//   --              the end of the options
//
// The game arguments begin after "--" or at the first argument that is none of
// these options. Exit status: 0 the program was started, updated when there
// was a new one (with --no-wait: the helper was started), 1 the update failed
// and the program as it was has been started, 2 wrong usage or nothing could
// be started, 3 the system code page turned characters of the command line
// into ASCII marks (quotes, slashes, blanks, '+', '-', ...), so that its
// arguments are not the ones given, and nothing was started; messages go to
// standard error.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "backup_names.h"
#include "best_fit.h"
#include "command_line.h"
#include "retry.h"

bool is_lead_byte(unsigned char c) { return IsDBCSLeadByte(c) != 0; }

namespace {

const char kUsage[] =
    "usage: launcher.exe [--no-wait] [--program NAME] [--new NAME] [--log PATH] [--retry-for SECONDS] [--] "
    "[game arguments...]\r\n";

// One message, out at once: a line that says what the launcher waits for is
// read while it waits.
void say(const std::string& text) {
    fwrite(text.data(), 1, text.size(), stderr);
    fflush(stderr);
}

// text, in this launcher's code page, as UTF-16.
std::wstring wide(const std::string& text) {
    int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), (int)text.size(), nullptr, 0);
    std::wstring out(n > 0 ? n : 0, L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.c_str(), (int)text.size(), &out[0], n);
    return out;
}

bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

long long file_size(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (long long)data.nFileSizeHigh << 32 | data.nFileSizeLow;
}

// A backup tag that no backup beside the program has yet: the time in UTC
// (20261215T103000), then -2, -3, ... should that backup still be there (it
// stays when the old program was still running). Fifteen bytes or more, never
// twelve, so that the backup name is no tagged name.
std::string fresh_tag(const std::string& game_dir, const std::string& program) {
    SYSTEMTIME t;
    GetSystemTime(&t);
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%04u%02u%02uT%02u%02u%02u", (unsigned)t.wYear, (unsigned)t.wMonth,
             (unsigned)t.wDay, (unsigned)t.wHour, (unsigned)t.wMinute, (unsigned)t.wSecond);
    std::string tag = stamp;
    for (int n = 2; n < 100 && exists(game_dir + "\\" + backup_name(program, tag)); n++)
        tag = std::string(stamp) + "-" + std::to_string(n);
    return tag;
}

// The backups of program that updates by this launcher left in the game
// directory (game-20261215T103000.exe, ...), oldest first, as paths.
std::vector<std::string> backups_of(const std::string& game_dir, const std::string& program) {
    std::string pattern = game_dir + "\\" + backup_name(program, "*");
    // The file name with an empty tag, "game-.exe": the tag goes at its dot.
    std::string untagged = backup_name(program.substr(last_separator(program) + 1), "");
    size_t at = extension_at(untagged), tail = untagged.size() - at;
    std::vector<std::string> tags;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || name.size() <= untagged.size() ||
                name.compare(0, at, untagged, 0, at) != 0 ||
                name.compare(name.size() - tail, tail, untagged, at, tail) != 0)
                continue;
            std::string tag = name.substr(at, name.size() - untagged.size());
            if (is_launcher_tag(tag)) tags.push_back(tag);
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    std::sort(tags.begin(), tags.end(), made_before);
    std::vector<std::string> paths;
    for (const std::string& tag : tags) paths.push_back(game_dir + "\\" + backup_name(program, tag));
    return paths;
}

// When the program file is missing and a backup of it is there, an update was
// stopped between its two moves (the machine lost power, say): the newest
// backup is the program that stood there, and takes its name again.
void put_back_interrupted_update(const std::string& game_dir, const std::string& program) {
    std::string path = game_dir + "\\" + program;
    if (exists(path)) return;
    std::vector<std::string> backups = backups_of(game_dir, program);
    if (backups.empty()) return;
    if (MoveFileA(backups.back().c_str(), path.c_str()))
        say("launcher: '" + path + "' was missing after an interrupted update; put '" + backups.back() +
            "' back\r\n");
    else
        say("launcher: '" + path + "' is missing; cannot put '" + backups.back() + "' back, error " +
            std::to_string(GetLastError()) + "\r\n");
}

// Backups that earlier updates left because their old program was still
// running: those no longer running can go now.
void delete_leftover_backups(const std::string& game_dir, const std::string& program) {
    for (const std::string& backup : backups_of(game_dir, program)) DeleteFileA(backup.c_str());
}

// When the helper has put the new program in place but it does not start (a
// truncated download), the old program is still there under this update's
// backup name: the files go back to where they were before the update, the
// new program to new_file again. Moves never replace a file, so nothing is
// lost should another file stand in the way. Returns whether they went back.
bool undo_update(const std::string& game_dir, const std::string& program, const std::string& new_file,
                 const std::string& tag) {
    std::string path = game_dir + "\\" + program, download = game_dir + "\\" + new_file;
    std::string backup = game_dir + "\\" + backup_name(program, tag);
    if (!exists(backup)) return false;
    if (!MoveFileA(path.c_str(), download.c_str())) {
        say("launcher: cannot move '" + path + "' back to '" + download + "', error " +
            std::to_string(GetLastError()) + "\r\n");
        return false;
    }
    if (!MoveFileA(backup.c_str(), path.c_str())) {
        say("launcher: cannot put '" + backup + "' back, error " + std::to_string(GetLastError()) + "\r\n");
        MoveFileA(download.c_str(), path.c_str());
        return false;
    }
    say("launcher: put the old program back from '" + backup + "'; the new one is '" + download + "' again\r\n");
    return true;
}

// Starts path with the command line line, in the game directory, without
// waiting for it. Returns its process, or nullptr when it could not be started.
HANDLE start(const std::string& path, const std::string& line, const std::string& game_dir) {
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    if (!CreateProcessA(path.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, game_dir.c_str(), &si,
                        &pi))
        return nullptr;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

// The name of the lock of a game directory: the same for every way of writing
// the directory (letters in either case, a short name), and short whatever
// its length, since names of kernel objects are.
std::string lock_name(const std::string& game_dir) {
    std::wstring dir = wide(game_dir);
    std::wstring full(32768, L'\0');
    DWORD length = GetLongPathNameW(dir.c_str(), &full[0], (DWORD)full.size());
    if (length == 0 || length >= full.size()) full = dir.c_str();
    full.resize(wcslen(full.c_str()));
    CharUpperBuffW(&full[0], (DWORD)full.size());
    unsigned long long hash = 14695981039346656037ull;  // FNV-1a
    for (wchar_t c : full) {
        hash ^= (unsigned short)c;
        hash *= 1099511628211ull;
    }
    char name[64];
    snprintf(name, sizeof name, "Local\\quenderbal-launcher-%016llx", hash);
    return name;
}

// Whether a helper runs from the game directory: Windows lets nobody open a
// running program's file for writing.
bool helper_runs(const std::string& game_dir) {
    HANDLE file = CreateFileA((game_dir + "\\quenderbal_helper.exe").c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

// guide:begin lock
// One launcher at a time per game directory, and none while a helper runs
// there: between the helper's two moves the program file is missing, and a
// launcher that looked then would take it for an interrupted update and put
// the backup back, for the helper to delete. The lock is a mutex named after
// the directory, held until this launcher exits; a helper started without
// waiting (--no-wait) outlives it and is waited for by its program file.
// Waits at most seconds for both; returns false when they have not ended.
bool take_turn(const std::string& game_dir, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    auto left_ms = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        return left.count() > 0 ? (DWORD)left.count() : 0;
    };
    HANDLE lock = CreateMutexA(nullptr, FALSE, lock_name(game_dir).c_str());  // released when the launcher exits
    if (!lock) {
        say("launcher: cannot make the lock of '" + game_dir + "', error " + std::to_string(GetLastError()) +
            "; going on without it\r\n");
    } else {
        DWORD taken = WaitForSingleObject(lock, 0);
        if (taken == WAIT_TIMEOUT) {
            say("launcher: another launcher is at work in '" + game_dir + "'; waiting for it to finish\r\n");
            taken = WaitForSingleObject(lock, left_ms());
        }
        // Abandoned: the other launcher ended without letting go (it was
        // ended), which the start-up check below is for.
        if (taken != WAIT_OBJECT_0 && taken != WAIT_ABANDONED) return false;
    }
    for (bool said = false; helper_runs(game_dir); Sleep(50)) {
        if (!said) say("launcher: quenderbal_helper.exe still runs in '" + game_dir + "'; waiting for it to end\r\n");
        said = true;
        if (left_ms() == 0) return false;
    }
    return true;
}
// guide:end lock

// guide:begin start
// Starts the helper from the game directory: it is to put new_file in the
// place of program (both relative to the game directory), moving the old
// program aside under tag, log to log, and start program with game_args,
// exactly these. Returns the helper's process, or nullptr when it could not
// be started.
HANDLE start_update(const std::string& game_dir, const std::string& program, const std::string& new_file,
                    const std::string& tag, const std::string& log, const std::vector<std::string>& game_args) {
    std::string helper = game_dir + "\\quenderbal_helper.exe";
    std::string line;
    append_program(line, helper);
    // The helper joins the arguments with blanks as it received them, adding
    // no quotes: quote each for the game first, and that for the helper.
    for (const std::string& arg : game_args) {
        std::string for_game;
        append_argument(for_game, arg);
        append_argument(line, for_game);
    }
    append_argument(line, "/MZ=" + tag);
    append_argument(line, "/MO=" + program);
    append_argument(line, "/MT=" + new_file);
    append_argument(line, "/ML=" + log);
    // The helper's current directory becomes the program's: the game directory.
    return start(helper, line, game_dir);
}
// guide:end start

// Starts program as it is, without the helper: quoted once, for the game.
bool play(const std::string& game_dir, const std::string& program, const std::vector<std::string>& game_args) {
    std::string path = game_dir + "\\" + program;
    std::string line;
    append_program(line, path);
    for (const std::string& arg : game_args) append_argument(line, arg);
    HANDLE game = start(path, line, game_dir);
    if (!game) {
        say("launcher: cannot start '" + path + "', error " + std::to_string(GetLastError()) + "\r\n");
        return false;
    }
    CloseHandle(game);
    return true;
}

// guide:begin last_entry
// The last entry in text taken from the helper's log: each entry begins with
// "quenderbal_helper: " and ends with an empty line. Empty if there is none.
std::string last_entry(const std::string& text) {
    const std::string prefix = "quenderbal_helper: ";
    size_t at = text.rfind("\r\n\r\n" + prefix);
    if (at != std::string::npos) return text.substr(at + 4);
    return text.compare(0, prefix.size(), prefix) == 0 ? text : "";
}
// guide:end last_entry

// The log's bytes from offset on; all of them if the log is shorter.
std::string read_log(const std::string& log, long long offset) {
    std::string all;
    if (FILE* f = fopen(log.c_str(), "rb")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) all.append(buf, n);
        fclose(f);
    }
    return offset <= (long long)all.size() ? all.substr((size_t)offset) : all;
}

// guide:begin wait
// Waits for the helper and returns its exit status: 0 when it updated and
// started the program. When not, why gets the reason in one line, from what
// the helper added to its log after its first log_size bytes.
DWORD wait_for(HANDLE helper, const std::string& log, long long log_size, std::string& why) {
    WaitForSingleObject(helper, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(helper, &status);
    CloseHandle(helper);
    if (status == 0) return 0;

    why = last_entry(read_log(log, log_size));
    while (!why.empty() && (why.back() == '\r' || why.back() == '\n')) why.pop_back();
    for (size_t at; (at = why.find("\r\n")) != std::string::npos;) why.replace(at, 2, " ");
    if (why.empty())
        why = "no new entry in the log '" + log + "' (when it cannot be written, the helper writes " +
              "logging.txt in the game directory)";
    return status;
}
// guide:end wait

// Whether a new file can be made in the folder of path; it is deleted again
// at once. Error 13 from a move in a folder that accepts a new file is a file
// that another program holds; in one that does not, nobody may change the
// folder (its rights, Controlled Folder Access), which waiting does not change.
bool folder_accepts_a_new_file(const std::string& path) {
    std::string probe =
        path.substr(0, last_separator(path) + 1) + "launcher-" + std::to_string(GetCurrentProcessId()) + ".probe";
    HANDLE file = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

// guide:begin own_command_line
// Whether Windows, converting this launcher's command line into the code page
// for argv, turned a character of it into an ASCII mark it was not (a quote,
// slash or blank, a '+', '-', '%' or '='): then the options and game arguments
// split from it are not the ones the player's shortcut or the calling program
// gave (a fullwidth quote in a game argument from outside can open a quote, or
// move the ones that follow), or they say what those did not (a fullwidth plus
// that the game reads as '+exec'). Each character is converted alone, as best
// fit converts them.
bool command_line_altered() {
    for (const wchar_t* c = GetCommandLineW(); *c; c++) {
        char converted[8];
        int length = WideCharToMultiByte(CP_ACP, 0, c, 1, converted, sizeof converted, nullptr, nullptr);
        if (turned_into_ascii_mark(*c, converted, length)) return true;
    }
    return false;
}
// guide:end own_command_line

// "0.5 s", "2 s".
std::string in_seconds(unsigned ms) {
    char text[32];
    snprintf(text, sizeof text, ms % 1000 ? "%.1f s" : "%.0f s", ms / 1000.0);
    return text;
}

double seconds_since(std::chrono::steady_clock::time_point then) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - then).count();
}

// path as Windows compares it (path_key), once the file system has made it
// full ("." and ".." resolved, a relative name from the current directory)
// and its folder long (GAMES~1 as Games); the file itself may be gone. In
// UTF-8, which is only compared.
std::string windows_path_key(const std::string& path) {
    std::wstring full(32768, L'\0');
    DWORD n = GetFullPathNameW(wide(path).c_str(), (DWORD)full.size(), &full[0], nullptr);
    full = n > 0 && n < full.size() ? full.substr(0, n) : wide(path);
    size_t folder_end = full.find_last_of(L"\\/") + 1;  // 0 without one
    std::wstring long_folder(32768, L'\0');
    n = GetLongPathNameW(full.substr(0, folder_end).c_str(), &long_folder[0], (DWORD)long_folder.size());
    if (folder_end > 0 && n > 0 && n < long_folder.size()) full = long_folder.substr(0, n) + full.substr(folder_end);
    std::wstring key = path_key(full, [](std::wstring text) {
        if (!text.empty()) CharUpperBuffW(&text[0], (DWORD)text.size());
        return text;
    });
    int size = WideCharToMultiByte(CP_UTF8, 0, key.c_str(), (int)key.size(), nullptr, 0, nullptr, nullptr);
    std::string utf8(size > 0 ? size : 0, '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, key.c_str(), (int)key.size(), &utf8[0], size, nullptr, nullptr);
    return utf8;
}

// guide:begin retry
// Runs the helper to put new_file in the place of program and start it, and
// waits for it; runs it again, after a wait that grows, while another program
// holds a file of the update (a scanner checking the download, most often)
// and a run more ends within budget seconds of the first one's start. Says
// what it waits for, one line each time; when the update fails, why. Returns
// whether the program was updated and started; tag gets the last run's
// backup tag.
bool update(const std::string& game_dir, const std::string& program, const std::string& new_file,
            const std::string& log, const std::vector<std::string>& game_args, double budget, std::string& tag) {
    const auto first_start = std::chrono::steady_clock::now();
    for (int waits = 0;; waits++) {
        long long log_size = file_size(log);
        tag = fresh_tag(game_dir, program);
        const auto start = std::chrono::steady_clock::now();
        HANDLE helper = start_update(game_dir, program, new_file, tag, log, game_args);
        if (!helper) {
            say("launcher: cannot start '" + game_dir + "\\quenderbal_helper.exe', error " +
                std::to_string(GetLastError()) + "\r\n");
            return false;
        }
        std::string why;
        DWORD status = wait_for(helper, log, log_size, why);
        if (status == 0) return true;

        const std::vector<std::string> moved = {game_dir + "\\" + program, game_dir + "\\" + new_file,
                                                game_dir + "\\" + backup_name(program, tag)};
        std::string held = file_in_use(why, moved, windows_path_key);
        unsigned wait = 0;
        if (!held.empty() && folder_accepts_a_new_file(held))
            wait = next_wait_ms(waits, seconds_since(first_start), seconds_since(start), budget);
        if (wait == 0) {
            say("launcher: the update failed (quenderbal_helper exit status " + std::to_string(status) + "): " +
                why + "\r\n");
            return false;
        }
        say("launcher: '" + held + "' is in use by another program (a scanner checking it, say); trying the " +
            "update again in " + in_seconds(wait) + "\r\n");
        Sleep(wait);
        // A run that could not put the old program back left it under its
        // backup name.
        put_back_interrupted_update(game_dir, program);
    }
}
// guide:end retry

}  // namespace

int main(int argc, char** argv) {
    _setmode(_fileno(stderr), _O_BINARY);  // our own CR LF, and the log's
    // Before anything is read from argv: its options and game arguments may
    // not be the ones given.
    if (command_line_altered()) {
        say("launcher: the command line holds characters that the system code page turns into quotes, slashes or "
            "blanks, so its arguments are not the ones given; nothing was started\r\n");
        return 3;
    }

    std::string program = "game.exe", new_file = "game.new", log = "update.log";
    bool wait = true;
    double retry_for = kDefaultRetrySeconds;
    int i = 1;
    for (; i < argc; i++) {
        std::string option = argv[i];
        if (option == "--") {
            i++;
            break;
        }
        if (option == "--wait" || option == "--no-wait") {
            wait = option == "--wait";
        } else if (option == "--program" || option == "--new" || option == "--log") {
            if (i + 1 >= argc || !*argv[i + 1]) {
                say("launcher: " + option + " needs a value\r\n" + kUsage);
                return 2;
            }
            (option == "--program" ? program : option == "--new" ? new_file : log) = argv[++i];
        } else if (option == "--retry-for") {
            char* end = nullptr;
            retry_for = i + 1 < argc ? strtod(argv[i + 1], &end) : -1;
            if (i + 1 >= argc || end == argv[i + 1] || *end || !(retry_for >= 0 && retry_for <= 3600)) {
                say("launcher: --retry-for needs a number of seconds from 0 to 3600\r\n" + std::string(kUsage));
                return 2;
            }
            i++;
        } else if (option.compare(0, 2, "--") == 0) {
            say("launcher: unknown option " + option + "\r\n" + kUsage);
            return 2;
        } else {
            break;
        }
    }
    std::vector<std::string> game_args(argv + i, argv + argc);

    // The game directory is the launcher's own.
    char own[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, own, sizeof own);
    std::string self(own, length < sizeof own ? length : 0);
    size_t separator = last_separator(self);
    if (separator == std::string::npos) {
        say("launcher: cannot find its own directory\r\n");
        return 2;
    }
    std::string game_dir = self.substr(0, separator), own_name = self.substr(separator + 1);
    bool absolute = log[0] == '\\' || log[0] == '/' || (log.size() > 1 && log[1] == ':');
    if (!absolute) log = game_dir + "\\" + log;

    // Another launcher's update lasts its budget and a run more: by then it
    // has ended, unless something is wrong with it.
    const double lock_wait = retry_for + 30;
    if (!take_turn(game_dir, lock_wait)) {
        say("launcher: another launcher or the helper in '" + game_dir + "' has not finished within " +
            in_seconds((unsigned)(lock_wait * 1000)) + "; starting the program as it is\r\n");
        return play(game_dir, program, game_args) ? 1 : 2;
    }

    // The program's own file is this launcher's when it updates itself: then
    // it is running, so there is nothing to put back.
    bool updates_itself = _stricmp(program.c_str(), own_name.c_str()) == 0;
    if (!updates_itself) put_back_interrupted_update(game_dir, program);
    delete_leftover_backups(game_dir, program);
    if (!updates_itself) delete_leftover_backups(game_dir, own_name);

    if (!exists(game_dir + "\\" + new_file)) return play(game_dir, program, game_args) ? 0 : 2;

    std::string tag;
    if (!wait) {
        tag = fresh_tag(game_dir, program);
        HANDLE helper = start_update(game_dir, program, new_file, tag, log, game_args);
        if (helper) {
            CloseHandle(helper);  // and exit: the old program file must be free to move
            return 0;
        }
        say("launcher: cannot start '" + game_dir + "\\quenderbal_helper.exe', error " +
            std::to_string(GetLastError()) + "\r\n");
    } else if (update(game_dir, program, new_file, log, game_args, retry_for, tag)) {
        return 0;
    }
    // The update failed: the program as it is, or as it was should the helper
    // have been unable to put it back, or should the new one not start.
    put_back_interrupted_update(game_dir, program);
    if (play(game_dir, program, game_args)) return 1;
    return undo_update(game_dir, program, new_file, tag) && play(game_dir, program, game_args) ? 1 : 2;
}
