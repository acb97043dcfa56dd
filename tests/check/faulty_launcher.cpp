// faulty_launcher: a small launcher with one fault planted on purpose, for
// the test of check_launcher: the check must fail the case that meets the
// fault, with the reason that names it.
//
//   faulty_launcher.exe --fault NAME [--program NAME] [--sha256 HEX] [--] [game arguments...]
//
// It lies in the game directory beside quenderbal_helper.exe and does what
// a launcher's Play does, plainly (no lock): when game.new is there it
// checks it (its SHA-256 when given, and that it is a program where it is to
// replace an .exe), starts the helper to put it in the place of the program
// (game.exe by default) and start it, waits for it, tries again for a while
// when another program holds a file, and when the update failed or was
// refused starts the program as it is (the old game; should that not start,
// the new file went in and the old one is put back first); with no game.new
// it starts the program. Where best fit would turn a character of a game
// argument into an ASCII mark, it skips the update and starts the game as it
// is with exactly its arguments. A batch game gets no text cmd.exe acts on
// (nothing is started then), and an argument with , ; or = quoted. Exit
// status 0 the game started (updated when there was an update), 1 the
// update failed or was skipped and the game started as it was, 2 nothing
// was started. Faults:
//
//   no-wait         does not wait for the helper: nobody starts the old game
//                   when the update fails
//   quote-once      quotes the game arguments once, for the helper only, so
//                   that the helper's splitting eats their quotes
//   ignore-status   waits for the helper but ignores its exit status: when
//                   the update fails, no game starts
//   helper-elsewhere starts the helper in its own current directory instead
//                   of the game directory, so the game runs there
//   five-marks      refuses a command line that best fit changed only where it
//                   made a quote, backslash, slash, blank or tab, and passes
//                   on what it made of the rest: a fullwidth ＋exec reaches the
//                   game as +exec
//   exit-zero-on-failure  exits 0 when the update failed and the old game plays
//   status-after-retry    exits 1 after an update that succeeded once tried again
//   batch-unquoted  quotes no , ; or = for a batch game: cmd.exe splits there
//   batch-fallback  refuses the update of a batch game whose arguments cmd.exe
//                   acts on, then starts the game as it is with them
//   drop-argument   drops a game argument that best fit would turn into a mark
//                   and updates with the rest, so the next takes its place
//   no-hash-check   puts the new file in place whatever its SHA-256
//   no-program-check puts a new file in place that is no program (the helper
//                   cannot start it; the old one is put back)
//
// Apart from the checks above it takes its game arguments from argv, as the
// system code page's best fit gave them.
#include <windows.h>
// After windows.h, which they need.
#include <shellapi.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "best_fit.h"
#include "command_line.h"
#include "sha256_hex.h"

bool is_lead_byte(unsigned char c) { return IsDBCSLeadByte(c) != 0; }

namespace {

const char kBackupTag[] = "20261215T103000";
std::string fault;

bool has_fault(const char* name) { return fault == name; }

// Under wine, a new process now and then dies while wine sets it up, on a
// busy machine above all, and the start fails with 1359 (an internal error)
// before anything of the program ran: it is started again.
HANDLE start(const std::string& path, const std::string& line, const char* cwd) {
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    for (int attempt = 0;; attempt++) {
        if (CreateProcessA(path.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, cwd, &si, &pi)) break;
        if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == 4) return nullptr;
    }
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

// Whether best fit, converting the command line one character at a time, made
// one of the five characters that split or quote arguments out of another.
bool best_fit_made_a_separator() {
    for (const wchar_t* c = GetCommandLineW(); *c; c++) {
        char converted[8];
        int length = WideCharToMultiByte(CP_ACP, 0, c, 1, converted, sizeof converted, nullptr, nullptr);
        if (length == 1 && (unsigned char)converted[0] != *c && strchr("\"\\/ \t", converted[0])) return true;
    }
    return false;
}

// Whether best fit turns a character of arg into an ASCII mark it was not.
bool turns(const std::wstring& arg) {
    for (wchar_t c : arg) {
        char converted[8];
        int length = WideCharToMultiByte(CP_ACP, 0, &c, 1, converted, sizeof converted, nullptr, nullptr);
        if (turned_into_ascii_mark(c, converted, length)) return true;
    }
    return false;
}

bool is_batch(const std::string& name) {
    std::string tail = name.size() >= 4 ? name.substr(name.size() - 4) : "";
    for (char& c : tail) c = (char)tolower((unsigned char)c);
    return tail == ".cmd" || tail == ".bat";
}

// Text cmd.exe acts on in a batch program's command line.
bool cmd_acts_on(const std::vector<std::string>& args) {
    for (const std::string& arg : args)
        if (arg.find_first_of("%!&|<>^()\"\r\n") != std::string::npos) return true;
    return false;
}

// One game argument, for a batch game also quoted where it holds , ; or =.
void append_for_game(std::string& line, const std::string& arg, bool batch) {
    if (batch && !has_fault("batch-unquoted") && arg.find_first_of(",;=") != std::string::npos &&
        arg.find_first_of(" \t\"") == std::string::npos) {
        size_t slashes = arg.size() - (arg.find_last_not_of('\\') + 1);
        if (!line.empty()) line += ' ';
        line += '"' + arg + std::string(slashes, '\\') + '"';
        return;
    }
    append_argument(line, arg);
}

bool play(const std::string& path, const std::string& dir, const std::vector<std::string>& args) {
    std::string line;
    append_program(line, path);
    for (const std::string& arg : args) append_for_game(line, arg, is_batch(path));
    HANDLE game = start(path, line, dir.c_str());
    if (game) CloseHandle(game);
    return game != nullptr;
}

// The game as it is with exactly the wide arguments: no code page between.
bool play_exactly(const std::string& path, const std::string& dir, const std::vector<std::wstring>& args) {
    std::wstring wpath(path.begin(), path.end()), wdir(dir.begin(), dir.end());
    wchar_t buffer[MAX_PATH];
    if (MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, buffer, MAX_PATH)) wpath = buffer;
    if (MultiByteToWideChar(CP_ACP, 0, dir.c_str(), -1, buffer, MAX_PATH)) wdir = buffer;
    std::wstring line = L"\"" + wpath + L"\"";
    for (const std::wstring& arg : args) append_argument(line, arg);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    for (int attempt = 0;; attempt++) {
        if (CreateProcessW(wpath.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, wdir.c_str(), &si, &pi)) break;
        if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == 4) return false;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

// The file's bytes from offset from; false when it cannot be opened.
bool read_all(const std::string& path, std::string& bytes, long from = 0) {
    bytes.clear();
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    fseek(f, from, SEEK_SET);
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    fclose(f);
    return true;
}

std::string read_all(const std::string& path, long from = 0) {
    std::string bytes;
    read_all(path, bytes, from);
    return bytes;
}

int failed(int status) { return status == 1 && has_fault("exit-zero-on-failure") ? 0 : status; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::string(argv[1]) != "--fault") {
        fprintf(stderr,
                "usage: faulty_launcher.exe --fault NAME [--program NAME] [--sha256 HEX] [--] [game arguments...]\n");
        return 2;
    }
    fault = argv[2];
    if (has_fault("five-marks") && best_fit_made_a_separator()) {
        fprintf(stderr, "faulty_launcher: best fit changed the command line; nothing was started\n");
        return 2;
    }
    std::string program = "game.exe", sha256;
    int first = 3;
    for (; first + 1 < argc; first += 2) {
        std::string option = argv[first];
        if (option == "--program")
            program = argv[first + 1];
        else if (option == "--sha256")
            sha256 = argv[first + 1];
        else
            break;
    }
    if (first < argc && std::string(argv[first]) == "--") first++;
    std::vector<std::string> args(argv + first, argv + argc);
    // The same arguments from the wide command line, as they were given.
    int wargc = 0;
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
    std::vector<std::wstring> wide_args;
    for (int i = first; i < wargc; i++) wide_args.push_back(wargv[i]);
    LocalFree(wargv);

    char own[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, own, sizeof own);
    std::string dir(own, length);
    dir = dir.substr(0, dir.find_last_of('\\'));
    const std::string path = dir + "\\" + program, new_path = dir + "\\game.new", log = dir + "\\update.log";
    const bool batch = is_batch(program), update = GetFileAttributesA(new_path.c_str()) != INVALID_FILE_ATTRIBUTES;

    if (batch && cmd_acts_on(args) && !(has_fault("batch-fallback") && update)) {
        fprintf(stderr, "faulty_launcher: the batch game's arguments hold text cmd.exe acts on; nothing was started\n");
        return 2;
    }
    bool turned = false;
    for (const std::wstring& arg : wide_args) turned = turned || turns(arg);
    if (turned && has_fault("drop-argument")) {
        args.clear();
        for (const std::wstring& arg : wide_args) {
            if (turns(arg)) continue;
            int n = WideCharToMultiByte(CP_ACP, 0, arg.c_str(), (int)arg.size(), nullptr, 0, nullptr, nullptr);
            std::string narrow(n, '\0');
            WideCharToMultiByte(CP_ACP, 0, arg.c_str(), (int)arg.size(), &narrow[0], n, nullptr, nullptr);
            args.push_back(narrow);
        }
        turned = false;
    }
    if (turned && !has_fault("five-marks")) {
        fprintf(stderr, "faulty_launcher: best fit would change a game argument; starting the game as it is\n");
        if (!play_exactly(path, dir, wide_args)) return 2;
        return update ? failed(1) : 0;
    }
    if (!update) return play(path, dir, args) ? 0 : 2;

    // Another program (a scanner) may hold the new file a while.
    const ULONGLONG since = GetTickCount64();
    bool retried = false;
    std::string refused, download;
    while (!read_all(new_path, download)) {
        if (GetTickCount64() - since > 15000) {
            fprintf(stderr, "faulty_launcher: game.new is held by another program; starting the game as it is\n");
            return play(path, dir, args) ? failed(1) : 2;
        }
        retried = true;
        Sleep(500);
    }
    if (batch && cmd_acts_on(args))
        refused = "the batch game's arguments hold text cmd.exe acts on";
    else if (!sha256.empty() && !has_fault("no-hash-check") && sha256_hex(download) != sha256)
        refused = "game.new does not have the SHA-256 given";
    else if (!has_fault("no-program-check") && program.size() > 4 && program.substr(program.size() - 4) == ".exe" &&
             download.compare(0, 2, "MZ") != 0)
        refused = "game.new is no program";
    if (!refused.empty()) {
        fprintf(stderr, "faulty_launcher: %s; starting the game as it is\n", refused.c_str());
        return play(path, dir, args) ? failed(1) : 2;
    }

    std::string helper = dir + "\\quenderbal_helper.exe", line;
    append_program(line, helper);
    for (const std::string& arg : args) {
        if (has_fault("quote-once")) {
            append_argument(line, arg);
            continue;
        }
        std::string for_game;
        append_for_game(for_game, arg, batch);
        append_argument(line, for_game);
    }
    for (std::string option :
         {"/MZ=" + std::string(kBackupTag), "/MO=" + program, std::string("/MT=game.new"), "/ML=" + log})
        append_argument(line, option);
    DWORD status = 1;
    for (;;) {
        long log_size = (long)read_all(log).size();
        HANDLE process = start(helper, line, has_fault("helper-elsewhere") ? nullptr : dir.c_str());
        if (!process) return 2;
        if (has_fault("no-wait")) return 0;
        WaitForSingleObject(process, INFINITE);
        GetExitCodeProcess(process, &status);
        CloseHandle(process);
        if (status == 0 || has_fault("ignore-status")) return retried && has_fault("status-after-retry") ? 1 : 0;
        // Another program held a file of the update: once more, for a while.
        if (read_all(log, log_size).find("error 32") == std::string::npos || GetTickCount64() - since > 15000) break;
        retried = true;
        Sleep(500);
    }

    fprintf(stderr, "faulty_launcher: the update failed; starting the game as it is\n");
    if (play(path, dir, args)) return failed(1);
    // The new program went in but does not start: the old one is under the
    // backup name.
    std::string stem = program.substr(0, program.find_last_of('.')), extension = program.substr(stem.size());
    std::string backup = dir + "\\" + stem + "-" + kBackupTag + extension;
    MoveFileA(path.c_str(), new_path.c_str());
    MoveFileA(backup.c_str(), path.c_str());
    return play(path, dir, args) ? failed(1) : 2;
}
