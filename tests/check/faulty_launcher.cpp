// faulty_launcher: a small launcher with one fault planted on purpose, for
// the test of check_launcher: the check must fail the case that meets the
// fault, with the reason that names it.
//
//   faulty_launcher.exe --fault NAME [--] [game arguments...]
//
// It lies in the game directory beside quenderbal_helper.exe and does what
// a launcher's Play does, plainly (no lock, no retries): when game.new is
// there it starts the helper to put it in the place of game.exe and start
// it, waits for it, and when the update failed starts game.exe as it is (the
// old game; should that not start, the new file went in and the old one is
// put back first); with no game.new it starts game.exe. Faults:
//
//   no-wait         does not wait for the helper: nobody starts the old game
//                   when the new one cannot start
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
//
// Whatever the fault, it takes its game arguments from argv, as the system
// code page's best fit gave them, and refuses none but with five-marks.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "command_line.h"

bool is_lead_byte(unsigned char c) { return IsDBCSLeadByte(c) != 0; }

namespace {

const char kBackupTag[] = "20261215T103000";

HANDLE start(const std::string& path, const std::string& line, const char* cwd) {
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    if (!CreateProcessA(path.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, cwd, &si, &pi))
        return nullptr;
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

bool play(const std::string& dir, const std::vector<std::string>& args) {
    std::string path = dir + "\\game.exe", line;
    append_program(line, path);
    for (const std::string& arg : args) append_argument(line, arg);
    HANDLE game = start(path, line, dir.c_str());
    if (game) CloseHandle(game);
    return game != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::string(argv[1]) != "--fault") {
        fprintf(stderr, "usage: faulty_launcher.exe --fault NAME [--] [game arguments...]\n");
        return 2;
    }
    const std::string fault = argv[2];
    if (fault == "five-marks" && best_fit_made_a_separator()) {
        fprintf(stderr, "faulty_launcher: best fit changed the command line; nothing was started\n");
        return 3;
    }
    int first = 3;
    if (first < argc && std::string(argv[first]) == "--") first++;
    std::vector<std::string> args(argv + first, argv + argc);

    char own[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, own, sizeof own);
    std::string dir(own, length);
    dir = dir.substr(0, dir.find_last_of('\\'));

    if (GetFileAttributesA((dir + "\\game.new").c_str()) == INVALID_FILE_ATTRIBUTES) return play(dir, args) ? 0 : 2;

    std::string helper = dir + "\\quenderbal_helper.exe", line;
    append_program(line, helper);
    for (const std::string& arg : args) {
        if (fault == "quote-once") {
            append_argument(line, arg);
            continue;
        }
        std::string for_game;
        append_argument(for_game, arg);
        append_argument(line, for_game);
    }
    for (std::string option : {"/MZ=" + std::string(kBackupTag), std::string("/MO=game.exe"),
                               std::string("/MT=game.new"), "/ML=" + dir + "\\update.log"})
        append_argument(line, option);
    HANDLE process = start(helper, line, fault == "helper-elsewhere" ? nullptr : dir.c_str());
    if (!process) return 2;
    if (fault == "no-wait") return 0;
    WaitForSingleObject(process, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(process, &status);
    CloseHandle(process);
    if (status == 0 || fault == "ignore-status") return 0;

    fprintf(stderr, "faulty_launcher: the update failed; starting the game as it is\n");
    if (play(dir, args)) return 1;
    // The new program went in but does not start: the old one is under the
    // backup name.
    std::string backup = dir + "\\game-" + kBackupTag + ".exe";
    MoveFileA((dir + "\\game.exe").c_str(), (dir + "\\game.new").c_str());
    MoveFileA(backup.c_str(), (dir + "\\game.exe").c_str());
    return play(dir, args) ? 1 : 2;
}
