// launcher: the update step of a game launcher, as a small program of its own,
// for studios that start quenderbal_helper.exe from their launcher.
//
//   launcher.exe [--wait] [--program NAME] [--new NAME] [--log PATH] [--] [game arguments...]
//
// It lies in the game directory beside quenderbal_helper.exe, and the new
// program has been downloaded there. It starts the helper, from the game
// directory, to put the new file in the place of the program file and then to
// start the program with the game arguments, exactly as the launcher received
// them; then it exits, so that it holds nothing open in the program file. It
// can update itself: name its own file with --program.
//
//   --program NAME  the program file to replace, relative to the game directory (game.exe)
//   --new NAME      the downloaded file that takes its place (game.new)
//   --log PATH      the helper's log; a relative path counts from the game directory
//                   (update.log)
//   --wait          wait for the helper: exit with its status and, when the update
//                   failed, print the entry of the helper's log that says why
//   --              the end of the options
//
// The game arguments begin after "--" or at the first argument that is none of
// these options. Exit status: 0 the helper was started (with --wait: the
// program is updated and started), 1 the update failed (with --wait), 2 wrong
// usage or the helper could not be started; messages go to standard error.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "command_line.h"

bool is_lead_byte(unsigned char c) { return IsDBCSLeadByte(c) != 0; }

namespace {

const char kUsage[] =
    "usage: launcher.exe [--wait] [--program NAME] [--new NAME] [--log PATH] [--] [game arguments...]\r\n";

void say(const std::string& text) { fwrite(text.data(), 1, text.size(), stderr); }

// Where the last directory separator of path is (npos if none); the second
// byte of a double-byte character is no separator.
size_t last_separator(const std::string& path) {
    size_t found = std::string::npos;
    for (size_t i = 0; i < path.size(); i++) {
        if (path[i] == '\\' || path[i] == '/')
            found = i;
        else if (is_lead_byte((unsigned char)path[i]))
            i++;
    }
    return found;
}

bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

long long file_size(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (long long)data.nFileSizeHigh << 32 | data.nFileSizeLow;
}

// guide:begin tag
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

    // The helper moves game.exe aside to game-<tag>.exe: the tag goes before
    // the last dot of the file name.
    size_t name = last_separator(program) + 1;  // 0 without a separator
    size_t dot = program.rfind('.');
    if (dot == std::string::npos || dot < name) dot = program.size();
    std::string tag = stamp;
    for (int n = 2; n < 100; n++) {
        if (!exists(game_dir + "\\" + program.substr(0, dot) + "-" + tag + program.substr(dot))) break;
        tag = std::string(stamp) + "-" + std::to_string(n);
    }
    return tag;
}
// guide:end tag

// guide:begin start
// Starts the helper from the game directory: it is to put new_file in the
// place of program (both relative to the game directory), log to log, and
// start program with game_args, exactly these. Returns the helper's process,
// or nullptr when it could not be started.
HANDLE start_update(const std::string& game_dir, const std::string& program, const std::string& new_file,
                    const std::string& log, const std::vector<std::string>& game_args) {
    std::string helper = game_dir + "\\quenderbal_helper.exe";
    std::string line;
    append_program(line, helper);
    // The helper hands each argument on as it received it, adding no quotes:
    // quote it for the game first, and that for the helper.
    for (const std::string& arg : game_args) {
        std::string for_game;
        append_argument(for_game, arg);
        append_argument(line, for_game);
    }
    append_argument(line, "/MZ=" + fresh_tag(game_dir, program));
    append_argument(line, "/MO=" + program);
    append_argument(line, "/MT=" + new_file);
    append_argument(line, "/ML=" + log);

    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    // The program inherits the helper's current directory: the game directory.
    if (!CreateProcessA(helper.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, game_dir.c_str(), &si,
                        &pi))
        return nullptr;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}
// guide:end start

// guide:begin outcome
// The last entry in text taken from the helper's log: each entry begins with
// "quenderbal_helper: " and ends with an empty line. Empty if there is none.
std::string last_entry(const std::string& text) {
    const std::string prefix = "quenderbal_helper: ";
    size_t at = text.rfind("\r\n\r\n" + prefix);
    if (at != std::string::npos) return text.substr(at + 4);
    return text.compare(0, prefix.size(), prefix) == 0 ? text : "";
}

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

// Waits for the helper and returns 0 when it updated and started the
// program, 1 when not; then it prints why, from what the helper added to its
// log after its first log_size bytes.
int wait_for_update(HANDLE helper, const std::string& log, long long log_size) {
    WaitForSingleObject(helper, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(helper, &status);
    CloseHandle(helper);
    if (status == 0) return 0;

    say("launcher: the update failed (quenderbal_helper exit status " + std::to_string(status) + ")");
    std::string entry = last_entry(read_log(log, log_size));
    if (entry.empty())
        say("; the log '" + log + "' has no new entry (when it cannot be written, the helper writes "
            "logging.txt in the game directory)\r\n");
    else
        say(":\r\n" + entry);
    return 1;
}
// guide:end outcome

}  // namespace

int main(int argc, char** argv) {
    _setmode(_fileno(stderr), _O_BINARY);  // our own CR LF, and the log's

    std::string program = "game.exe", new_file = "game.new", log = "update.log";
    bool wait = false;
    int i = 1;
    for (; i < argc; i++) {
        std::string option = argv[i];
        if (option == "--") {
            i++;
            break;
        }
        if (option == "--wait") {
            wait = true;
        } else if (option == "--program" || option == "--new" || option == "--log") {
            if (i + 1 >= argc || !*argv[i + 1]) {
                say("launcher: " + option + " needs a value\r\n" + kUsage);
                return 2;
            }
            (option == "--program" ? program : option == "--new" ? new_file : log) = argv[++i];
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
    std::string game_dir = self.substr(0, separator);
    bool absolute = log[0] == '\\' || log[0] == '/' || (log.size() > 1 && log[1] == ':');
    if (!absolute) log = game_dir + "\\" + log;

    long long log_size = file_size(log);
    HANDLE helper = start_update(game_dir, program, new_file, log, game_args);
    if (!helper) {
        DWORD error = GetLastError();
        say("launcher: cannot start '" + game_dir + "\\quenderbal_helper.exe', error " + std::to_string(error) +
            "\r\n");
        return 2;
    }
    if (!wait) {
        CloseHandle(helper);  // and exit: the old program file must be free to move
        return 0;
    }
    return wait_for_update(helper, log, log_size);
}
