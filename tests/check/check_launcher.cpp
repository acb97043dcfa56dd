// check_launcher: plays the cases a game launcher meets in the field against
// any launcher, given the command that makes it update and play a game
// directory, and judges only what comes out: which program ran (the old game
// or the new one), with which arguments and in which current directory, what
// lies in the game directory afterwards, the helper's log, and the
// launcher's exit status. It assumes nothing of the launcher but that its
// command updates the game directory named in it, plays the game and ends,
// so a launcher in any language can be run through it.
//
//   check_launcher.exe [--put FILE]... [--only TEXT]... [--skip TEXT]... [--patience SECONDS]
//                      -- COMMAND [WORD...]
//
// COMMAND and the WORDs are the launcher's command. In every word {dir} is
// replaced by the game directory (its full path, backslashes, no trailing
// separator), {program} by the game's file name (game.exe; game.cmd in the
// batch cases), {new} by the new file's name (game.new), {log} by the log's
// full path (update.log in the game directory) and {sha256} by the SHA-256
// of the new game as published (64 lower-case hex digits: the new file's own
// but in the case of a download gone wrong); a word that is exactly {args}
// becomes the case's game arguments, one word each. A command without
// {program} fails the batch cases, one without {sha256} the SHA-256 case,
// each saying so: a launcher that names neither passes no check of them.
// Each word is quoted by the C runtime's rules and the command started with
// CreateProcessW, never through cmd.exe, from the directory above the game
// directory (a launcher sets the helper's directory itself), its standard
// input NUL, its standard output and error into files of their own.
//
// Each case gets a fresh game directory in the temporary directory, named
// with a blank and a letter beyond ASCII that the system code page can
// write (so that a launcher of 8-bit calls can name it too), holding the
// helper (QH_HELPER), the recording child (QH_CHILD) as the old game.exe,
// with bytes appended so that it differs from the new one, and again as
// game.new, and each --put FILE. The recording child writes how it was
// started beside itself (game.exe.record): its arguments, its current
// directory and its own size, which tells the old game from the new one. In
// the batch cases the game is game.cmd, a batch file that records which
// game it is and its %~1 ... %~9 (game.cmd.record); game.new is the new one.
//
//   --put FILE          copies FILE into each case's game directory first
//                       (quenderbal_play, say, or a launcher that lies there)
//   --only TEXT         runs the cases whose name holds TEXT (again: or this one)
//   --skip TEXT         runs no case whose name holds TEXT
//   --patience SECONDS  bounds each wait for an outcome (60): for a run gone
//                       wrong, never a wait for its own sake
//
// Output: "pass: NAME" or "FAIL: NAME: reason" for each case, and after a
// FAIL line what the case's launchers wrote on standard output and error,
// then "N passed, N failed". Exit status 0 when every case passed, 1 when
// one failed, 2 on wrong usage. QH_KEEP=1 keeps the game directories.
//
// The launcher's exit status, judged in every case: 0 the game played,
// updated when there was a new file (a plain update, no new file, a file
// held a few seconds and the update tried again, an interrupted update, a
// batch game's , ; = arguments); 1 the update failed or was skipped and the
// game played as it was (a file held for good, a folder nobody may change, a
// new file that is no program or whose SHA-256 does not match, an argument
// best fit would turn into a mark); 2 nothing was started (a batch game
// whose arguments hold text cmd.exe acts on, or a launcher that refuses a
// whole Play for such an argument). Of two launchers started at once one
// exits 0, the other 0 or 1.
//
// When a case is over. The launcher's command must end (within the
// patience), and the judgement follows at once once what it started has had
// time to show: the game's record, or "nothing played" once no program runs
// from the game directory, no record is half written, and a program started
// after the launcher ended (a copy of the recording child, or a batch file
// for a batch game, beside the game directory, with a console of its own)
// has come up, so that anything the launcher started before it ended has
// had as long to show.
//
// The quoting table (tests/quoting/quoting_cases.json, compiled in). The
// game receives what the system code page makes of each row's game_receives
// (the default build of the helper takes its command line in the code page:
// Łukasz and a fullwidth Ｌ may come as L); the UTF-8 spelling counts too.
// The rows share one run: their arguments one after another, so that each
// row's quoting meets its neighbours' (a trailing backslash before the next
// blank, say), and the game must receive all of them exactly, in order. Only
// when that run fails does each row run alone, to say which rows fail. A row
// without arguments runs alone, and so does each row where best fit turns a
// character into an ASCII mark it was not (any ASCII character but a letter,
// a digit or '?': a quote, slash or blank, a '+', '-', '%' or '='), by the
// table's word (in some code page) or by this system's own conversion, one
// character at a time as the helper converts its command line. Such a row
// runs with one more argument after its own (-windowed), and passes when
// the new game receives them all (what the code page makes of an argument
// only where that is no mark it was not), when the update is skipped and
// the old game receives exactly all of them (exit 1, game.new kept), or when
// nothing starts (exit 2). Never when the game receives what best fit made
// of it (+exec for a fullwidth ＋exec), nor when it plays without that
// argument: the next one would take its place.
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "best_fit.h"
#include "harness.h"
#include "quoting_cases.h"
#include "quoting_cases_json.h"
#include "sha256_hex.h"

using namespace e2e;

namespace {

using Args = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

const char kUsage[] =
    "usage: check-launcher.cmd [--put FILE]... [--only TEXT]... [--skip TEXT]... [--patience SECONDS] --\n"
    "                          COMMAND [WORD...]\n"
    "  Plays the cases a launcher meets against the launcher that COMMAND [WORD...] starts.\n"
    "  In the words: {dir} the game directory, {program} the game's file name (game.exe, game.cmd),\n"
    "  {new} game.new, {log} the log's full path, {sha256} the new file's SHA-256; a word {args}\n"
    "  becomes the game arguments. Example, quenderbal_play put beside the game:\n"
    "  check-launcher.cmd --put quenderbal_play.exe -- {dir}\\quenderbal_play.exe --program {program} --new {new}"
    " --log {log} --sha256 {sha256} {dir} -- {args}\n";

const std::string kProgram = "game.exe", kBatch = "game.cmd", kNew = "game.new", kLog = "update.log";
// The backup an interrupted update left, in the form launchers give backups.
const std::string kInterruptedBackup = "game-20250101T000000.exe";

// What the system code page makes of text on its way through an 8-bit call
// and back: best fit, then "?" for what it cannot write.
std::string through_code_page(const std::string& text) {
    if (GetACP() == CP_UTF8 || text.empty()) return text;
    std::wstring w = wide(text);
    int n = WideCharToMultiByte(CP_ACP, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
    std::string narrow(n, '\0');
    WideCharToMultiByte(CP_ACP, 0, w.data(), (int)w.size(), &narrow[0], n, nullptr, nullptr);
    int m = MultiByteToWideChar(CP_ACP, 0, narrow.data(), (int)narrow.size(), nullptr, 0);
    std::wstring back(m, L'\0');
    MultiByteToWideChar(CP_ACP, 0, narrow.data(), (int)narrow.size(), &back[0], m);
    return utf8(back);
}

// Whether this system's code page turns a character of text into an ASCII mark
// it was not, each character converted alone as the default build of the
// helper converts its command line (which it then refuses). Never so in the
// UTF-8 code page, which writes every character.
bool turns_here(const std::string& text) {
    if (GetACP() == CP_UTF8) return false;
    for (wchar_t c : wide(text)) {
        char converted[8];
        int length = WideCharToMultiByte(CP_ACP, 0, &c, 1, converted, sizeof converted, nullptr, nullptr);
        if (turned_into_ascii_mark(c, converted, length)) return true;
    }
    return false;
}

// The game directory's name: a blank and a letter beyond ASCII, one that the
// system code page writes as it is, so that a launcher that names the
// directory with 8-bit calls reaches it too.
std::string game_dir_name() {
    for (const char* letter : {"\xc3\xa9" /* é */, "\xd0\x94" /* Д */, "\xce\xb1" /* α */}) {
        std::wstring w = wide(letter);
        if (GetACP() == CP_UTF8) return std::string("game dir ") + letter;
        char narrow[8];
        BOOL lost = FALSE;
        int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.data(), (int)w.size(), narrow, sizeof narrow,
                                    nullptr, &lost);
        if (n > 0 && !lost) return std::string("game dir ") + letter;
    }
    return "game dir";
}

// ["a", "b c"]: arguments as a reason shows them.
std::string shown(const Args& args) {
    std::string out = "[";
    for (size_t i = 0; i < args.size(); i++) {
        if (i) out += ", ";
        out += '"';
        for (char c : args[i]) {
            if (c == '"' || c == '\\') out += '\\';
            if (c == '\t') {
                out += "\\t";
                continue;
            }
            out += c;
        }
        out += '"';
    }
    return out + "]";
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return text;
}

// A path in its long form, without a trailing separator, in lower case (of
// ASCII letters): how two spellings of the same directory compare.
std::string same_path(const std::string& path) {
    std::wstring w = wide(path), full(32768, L'\0');
    DWORD n = GetLongPathNameW(w.c_str(), &full[0], (DWORD)full.size());
    std::string out = n > 0 && n < full.size() ? utf8(full.substr(0, n)) : path;
    while (out.size() > 3 && (out.back() == '\\' || out.back() == '/')) out.pop_back();
    return lower(out);
}

std::string first_line(const std::string& text) {
    size_t start = text.find_first_not_of("\r\n");
    if (start == std::string::npos) return "";
    size_t end = text.find_first_of("\r\n", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

Clock::time_point deadline(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

std::string seconds_text(double s) {
    char text[32];
    snprintf(text, sizeof text, "%g", s);
    return text;
}

struct Options {
    std::vector<std::string> puts;  // full paths
    std::vector<std::string> only;  // a case runs when its name holds one of them (all when none)
    std::vector<std::string> skip;  // and none of these
    double patience = 60;
    Args command;
};

// How the game was played, from its record; or why no game was seen. A
// batch game says which it is (old or new) and its arguments as %~1 ... %~9
// give them; nothing of its program or directory.
struct Play {
    bool played = false;
    std::string why_not;
    std::string program, cwd;
    Args args;
    long long bytes = -1;
    std::string batch_game;  // "old" or "new" for a batch game
};

// The game's file: the recording child as a program, or a batch file.
enum class GameFile { Program, Batch };

// A batch game: writes beside itself (game.cmd.record) which game it is, its
// %* and %~1 ... %~9, each as cmd.exe hands them on, then "end". A line at a
// time: wine's cmd.exe does not redirect a bracketed block.
std::string batch_game(const std::string& which) {
    std::string text = "@echo off\r\nrem the " + which + " game\r\n>\"%~f0.record\" echo game=" + which + "\r\n";
    text += ">>\"%~f0.record\" echo all=%*\r\n";
    for (int i = 1; i <= 9; i++)
        text += ">>\"%~f0.record\" echo a" + std::to_string(i) + "=%~" + std::to_string(i) + "\r\n";
    return text + ">>\"%~f0.record\" echo end\r\n";
}

// Whether a word of the launcher's command holds text ({program}, say).
bool command_holds(const Options& options, const std::string& text) {
    return std::any_of(options.command.begin(), options.command.end(),
                       [&](const std::string& word) { return word.find(text) != std::string::npos; });
}

// What the launchers of the case that runs wrote, for its FAIL line.
std::vector<std::string> transcript;

// The value of the record's line "key=...", and whether there is one.
bool record_value(const std::string& record, const std::string& key, std::string& value) {
    std::string wanted = "\n" + key + "=";
    size_t at = ("\n" + record).find(wanted);
    if (at == std::string::npos) return false;
    at += wanted.size() - 1;
    size_t end = record.find('\n', at);
    value = record.substr(at, end == std::string::npos ? std::string::npos : end - at);
    return true;
}

Play parse_record(std::string record, bool batch) {
    Play p;
    p.played = true;
    if (batch) {
        record.erase(std::remove(record.begin(), record.end(), '\r'), record.end());
        record_value(record, "game", p.batch_game);
        std::string value;
        for (int i = 1; i <= 9 && record_value(record, "a" + std::to_string(i), value); i++) p.args.push_back(value);
        while (!p.args.empty() && p.args.back().empty()) p.args.pop_back();
        return p;
    }
    record_value(record, "uprogram", p.program);
    record_value(record, "ucwd", p.cwd);
    std::string value;
    if (record_value(record, "bytes", value)) p.bytes = atoll(value.c_str());
    for (int i = 1; record_value(record, "uarg" + std::to_string(i), value); i++) p.args.push_back(value);
    return p;
}

// The launcher's command could not be started at all: the case fails with
// that, and it is not the check's own failure.
struct NotStarted : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One game directory and the launcher's runs in it.
class Run {
public:
    explicit Run(const Options& options, GameFile file = GameFile::Program)
        : options_(options),
          box_(game_dir_name()),
          batch_(file == GameFile::Batch),
          program_(batch_ ? kBatch : kProgram) {
        for (const std::string& file : options.puts) {
            std::string name = file.substr(file.find_last_of("\\/") + 1);
            if (!CopyFileW(wide(file).c_str(), wide(box_.path(name)).c_str(), FALSE))
                throw std::runtime_error("cannot copy " + file + " into the game directory, error " +
                                         std::to_string(GetLastError()));
            put_names_.push_back(name);
        }
        if (batch_) {
            write_file(path(kBatch), batch_game("old"));
            write_file(path(kNew), batch_game("new"));
        } else {
            box_.put_child(kProgram);
            write_file(box_.path(kProgram), read_file(box_.path(kProgram)) + "\r\nthe old game\r\n");
            box_.put_child(kNew);
        }
        old_bytes_ = read_file(path(program_));
        new_bytes_ = read_file(path(kNew));
        sha256_ = sha256_hex(new_bytes_);
        if (sha256_.empty()) throw std::runtime_error("cannot hash the new file");
    }

    // What the launchers wrote, kept for the case's FAIL line.
    ~Run() {
        for (size_t i = 0; i < outputs_.size(); i++) {
            std::string who = outputs_.size() > 1 ? " (launcher " + std::to_string(i + 1) + ")" : "";
            for (const auto& [suffix, name] :
                 {std::pair<std::string, std::string>{".out", "standard output"}, {".err", "standard error"}}) {
                std::string text = read_file(outputs_[i] + suffix);
                transcript.push_back("the launcher's " + name + who + (text.empty() ? ": nothing" : ":"));
                for (size_t at = 0; at < text.size();) {
                    size_t end = text.find('\n', at);
                    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
                    if (!line.empty() && line.back() == '\r') line.pop_back();
                    transcript.push_back("| " + line);
                    at = end == std::string::npos ? text.size() : end + 1;
                }
            }
        }
    }

    const Sandbox& box() const { return box_; }
    bool batch() const { return batch_; }
    // The game's file name: game.exe, or game.cmd for a batch game.
    const std::string& program() const { return program_; }
    // The new file, another download: its bytes, and with keep_hash the
    // SHA-256 given the launcher stays that of the one it replaces.
    void replace_new_file(const std::string& bytes, bool keep_hash) {
        write_file(path(kNew), bytes);
        new_bytes_ = bytes;
        if (!keep_hash) sha256_ = sha256_hex(bytes);
    }
    std::string dir() const { return box_.dir(); }
    std::string path(const std::string& name) const { return box_.dir() + "\\" + name; }
    const std::string& old_bytes() const { return old_bytes_; }
    const std::string& new_bytes() const { return new_bytes_; }

    // Starts the launcher's command for game_args, from the directory above
    // the game directory; its output goes to files of its own.
    int start(const Args& game_args) {
        Args words;
        for (const std::string& word : options_.command) {
            if (word == "{args}") {
                words.insert(words.end(), game_args.begin(), game_args.end());
                continue;
            }
            std::string w = word;
            for (const auto& [key, value] : {std::pair<std::string, std::string>{"{dir}", box_.dir()},
                                             {"{program}", program_},
                                             {"{new}", kNew},
                                             {"{log}", path(kLog)},
                                             {"{sha256}", sha256_}})
                for (size_t at; (at = w.find(key)) != std::string::npos;) w.replace(at, key.size(), value);
            words.push_back(w);
        }
        std::string stem = box_.root() + "\\launcher-" + std::to_string(outputs_.size() + 1);
        outputs_.push_back(stem);
        int pid = start_process(words[0], Args(words.begin() + 1, words.end()), box_.root(), stem + ".out",
                                stem + ".err", true);
        if (pid < 0) throw NotStarted("the launcher's command could not be started: " + words[0]);
        family_.insert((DWORD)pid);
        launchers_.insert((DWORD)pid);
        return pid;
    }

    // Waits for the launcher started as pid to end; false (and ended by us)
    // when it does not within the patience.
    bool wait_end(int pid, int* status) {
        auto until = deadline(options_.patience);
        while (!has_ended(pid, status)) {
            family_runs();
            if (Clock::now() > until) {
                kill_process(pid);
                wait_pid(pid);
                return false;
            }
            Sleep(20);
        }
        return true;
    }

    // The game's play, once the launcher has ended: a complete record in
    // the game directory, waited for within the patience. No play is
    // concluded once nothing runs from the game directory, no record is
    // being written, and a program started after that (started as the game
    // is and recording as much: a batch file for a batch game) has come up,
    // so that anything the launcher started before it ended has had as long
    // to show.
    Play await_play() {
        auto until = deadline(options_.patience);
        bool probed = false;
        for (;;) {
            bool writing = false;
            for (const std::string& name : list_dir(box_.dir())) {
                if (name.size() < 7 || name.compare(name.size() - 7, 7, ".record") != 0) continue;
                std::string record = read_file(path(name));
                bool batch_record = lower(name) == lower(kBatch + ".record");
                if (batch_record) record.erase(std::remove(record.begin(), record.end(), '\r'), record.end());
                if (record.size() >= 4 && record.compare(record.size() - 4, 4, "end\n") == 0)
                    return parse_record(record, batch_record);
                if (!record.empty()) writing = true;
            }
            if (!writing && !anything_runs()) {
                if (probed) return Play{false, "no game played", {}, {}, {}, -1};
                probe(until);
                probed = true;
                continue;
            }
            if (Clock::now() > until)
                return Play{false, "no game played within " + seconds_text(options_.patience) + " s", {}, {}, {}, -1};
            Sleep(20);
        }
    }

    // Waits (within the patience) until no program runs from the game
    // directory: a helper that the launcher did not wait for may still move
    // or delete files.
    void settle() {
        auto until = deadline(options_.patience);
        while (anything_runs() && Clock::now() < until) Sleep(20);
    }

    // Names in the game directory that no case expects: everything but the
    // game, its record, the helper, the log, the files put there and allowed.
    std::vector<std::string> strays(const std::vector<std::string>& allowed) const {
        std::vector<std::string> known = {program_, program_ + ".record", Sandbox::helper_name(), kLog};
        known.insert(known.end(), put_names_.begin(), put_names_.end());
        known.insert(known.end(), allowed.begin(), allowed.end());
        std::vector<std::string> out;
        for (const std::string& name : list_dir(box_.dir()))
            if (std::none_of(known.begin(), known.end(), [&](const std::string& k) { return lower(k) == lower(name); }))
                out.push_back(name);
        return out;
    }

private:
    bool anything_runs() {
        for (const std::string& name : list_dir(box_.dir())) {
            std::string l = lower(name);
            if ((l.size() > 4 && l.compare(l.size() - 4, 4, ".exe") == 0) || l == kNew)
                if (in_use(path(name))) return true;
        }
        return family_runs();
    }

    // Whether a process that the launcher started, or one of theirs, still
    // runs: a batch game's cmd.exe runs from no file of the game directory,
    // and once the launcher has ended it may not have read the game's first
    // line yet. The family grows by parent process (looked at every poll
    // while the launcher runs, so that a helper it waited for is seen and
    // what the helper started is known by it); the launchers themselves have
    // ended when this is asked after them. A number that Windows gives anew
    // to another process can only make the judgement wait, never pass.
    bool family_runs() {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE) return false;
        std::vector<PROCESSENTRY32W> all;
        PROCESSENTRY32W entry = {};
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
            all.push_back(entry);
        CloseHandle(snapshot);
        for (bool grew = true; grew;) {
            grew = false;
            for (const PROCESSENTRY32W& p : all)
                if (family_.count(p.th32ParentProcessID) && family_.insert(p.th32ProcessID).second) grew = true;
        }
        for (const PROCESSENTRY32W& p : all)
            if (family_.count(p.th32ProcessID) && !launchers_.count(p.th32ProcessID)) return true;
        return false;
    }

    // Starts a copy of the recording child (or a batch file, for a batch
    // game) beside the game directory and waits for its record. It gets a
    // console of its own, as a console program does that a windowless
    // launcher starts (the slower start, under wine above all).
    void probe(Clock::time_point until) {
        std::string probe = box_.root() + (batch_ ? "\\probe.cmd" : "\\probe.exe");
        if (batch_ && !exists(probe)) write_file(probe, batch_game("probe"));
        if (!exists(probe) && !CopyFileW(wide(program_path("QH_CHILD")).c_str(), wide(probe).c_str(), FALSE))
            throw std::runtime_error("cannot copy the recording child beside the game directory");
        remove_file(probe + ".record");
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        std::wstring line = L"\"" + wide(probe) + L"\"", directory = wide(box_.root());
        if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, directory.c_str(),
                            &si, &pi))
            throw std::runtime_error("cannot start " + probe + ", error " + std::to_string(GetLastError()));
        CloseHandle(pi.hThread);
        double left = std::chrono::duration<double>(until - Clock::now()).count();
        wait_for_text(probe + ".record", batch_ ? "end\r\n" : "end\n", left > 1 ? left : 1);
        WaitForSingleObject(pi.hProcess, INFINITE);
        CloseHandle(pi.hProcess);
    }

    const Options& options_;
    Sandbox box_;
    bool batch_;
    std::string program_;
    std::vector<std::string> put_names_, outputs_;
    std::string old_bytes_, new_bytes_, sha256_;
    // The launchers started, and every process known to descend from one.
    std::set<DWORD> family_, launchers_;
};

enum class Game { Old, New };

// A launcher's outcome, judged: "" when it is right, or the first thing that
// is wrong, in plain words.
class Verdict {
public:
    void fail(const std::string& why) {
        if (why_.empty()) why_ = why;
    }
    const std::string& why() const { return why_; }

private:
    std::string why_;
};

// The game that played: program, directory, which one, and (unless
// args_ok is given) exactly expected_args.
void judge_play(Verdict& v, const Run& run, const Play& play, Game game, const Args& expected_args,
                const std::function<bool(const Args&)>& args_ok = nullptr) {
    if (!play.played) return v.fail(play.why_not);
    if (run.batch()) {
        if (play.batch_game != (game == Game::New ? "new" : "old"))
            return v.fail(game == Game::New ? "the old game played instead of the new one"
                                            : "the new game played instead of the old one");
        if (args_ok ? !args_ok(play.args) : play.args != expected_args)
            v.fail("the game received " + shown(play.args) + " instead of " + shown(expected_args));
        return;
    }
    if (same_path(play.program) != same_path(run.path(kProgram)))
        return v.fail("the game ran from " + play.program + ", not " + run.path(kProgram));
    long long old_size = (long long)run.old_bytes().size(), new_size = (long long)run.new_bytes().size();
    if (play.bytes != (game == Game::New ? new_size : old_size)) {
        if (play.bytes == old_size) return v.fail("the old game played instead of the new one");
        if (play.bytes == new_size) return v.fail("the new game played instead of the old one");
        return v.fail("a program that is neither the old nor the new game played (" + std::to_string(play.bytes) +
                      " bytes)");
    }
    if (args_ok ? !args_ok(play.args) : play.args != expected_args)
        v.fail("the game received " + shown(play.args) + " instead of " + shown(expected_args));
    if (same_path(play.cwd) != same_path(run.dir())) v.fail("the game ran in " + play.cwd + ", not the game directory");
}

// game.exe (or game.cmd) afterwards: there, and the game that should be there.
void judge_program_file(Verdict& v, const Run& run, Game game) {
    const std::string& name = run.program();
    if (!exists(run.path(name))) return v.fail(name + " is missing afterwards");
    std::string bytes = read_file(run.path(name));
    const std::string& wanted = game == Game::New ? run.new_bytes() : run.old_bytes();
    if (bytes == wanted) return;
    if (game == Game::New && bytes == run.old_bytes()) return v.fail(name + " is still the old game afterwards");
    if (game == Game::Old && bytes == run.new_bytes()) return v.fail(name + " is the new game afterwards");
    v.fail(name + " holds neither the old nor the new game afterwards");
}

// The launcher's exit status: 0 the game played (updated when there was a
// new file), 1 the update failed or was skipped and the game played as it
// was, 2 nothing was started.
void judge_status(Verdict& v, int status, int expected) {
    if (status != expected)
        v.fail("the launcher exited with " + std::to_string(status) + ", not " + std::to_string(expected));
}

void judge_strays(Verdict& v, const Run& run, const std::vector<std::string>& allowed) {
    std::vector<std::string> strays = run.strays(allowed);
    if (strays.empty()) return;
    std::string names;
    for (const std::string& name : strays) names += (names.empty() ? "" : ", ") + name;
    v.fail("stray files in the game directory afterwards: " + names);
}

// What a case judges once its launcher has ended: the game that played and,
// when nothing runs any more, game.exe and what else lies beside it.
void judge_outcome(Verdict& v, Run& run, const Play& play, Game game, const Args& args,
                   const std::vector<std::string>& allowed_strays = {}) {
    judge_play(v, run, play, game, args);
    run.settle();
    judge_program_file(v, run, game);
    judge_strays(v, run, allowed_strays);
}

// The new file, still there with its bytes.
void judge_new_file_kept(Verdict& v, const Run& run) {
    if (!exists(run.path(kNew))) return v.fail(kNew + " is missing afterwards");
    if (read_file(run.path(kNew)) != run.new_bytes()) v.fail(kNew + " has changed afterwards");
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// No update went in: the helper's log has no Done entry (an earlier one
// would be the case's own).
void judge_no_swap(Verdict& v, const Run& run) {
    if (read_file(run.path(kLog)).find("quenderbal_helper: Done") != std::string::npos)
        v.fail("the log has a Done entry: the new file took the old game's place");
}

// The helper's entries for one update that started the game.
void judge_update_log(Verdict& v, const Run& run) {
    std::string log = read_file(run.path(kLog));
    const std::string done = "quenderbal_helper: Done\r\n", launching = "quenderbal_helper: Launching '";
    size_t done_at = log.find(done), launching_at = log.find(launching);
    if (done_at == std::string::npos) return v.fail("the log has no Done entry of the helper");
    if (launching_at == std::string::npos || launching_at < done_at)
        return v.fail("the log has no Launching entry of the helper after its Done entry");
    if (count(log, done) > 1) v.fail("the log has " + std::to_string(count(log, done)) + " Done entries, not one");
}

// One line of output: a console shows UTF-16; a file or a pipe gets UTF-8.
void print(const std::string& text) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0, written = 0;
    std::wstring w = wide(text);
    if (GetConsoleMode(out, &mode)) {
        WriteConsoleW(out, w.data(), (DWORD)w.size(), &written, nullptr);
    } else {
        fwrite(text.data(), 1, text.size(), stdout);
        fflush(stdout);
    }
}

// --- the cases ----------------------------------------------------------------

class Checker {
public:
    explicit Checker(const Options& options) : options_(options) {}

    void run_all() {
        plain_update();
        quoting();
        held_new_file(false);
        held_new_file(true);
        no_new_file();
        folder_nobody_may_change();
        new_file_no_program();
        new_file_wrong_hash();
        play_twice();
        interrupted_update();
        batch_marks_quoted();
        batch_no_cmd_text();
    }

    int passed = 0, failed = 0;

private:
    bool selected(const std::string& name) const {
        auto holds = [&](const std::string& text) { return name.find(text) != std::string::npos; };
        return (options_.only.empty() || std::any_of(options_.only.begin(), options_.only.end(), holds)) &&
               std::none_of(options_.skip.begin(), options_.skip.end(), holds);
    }

    // The case's line; when it failed, what its launchers wrote after it.
    void report(const std::string& name, const std::string& why) {
        std::string line = why.empty() ? "pass: " + name : "FAIL: " + name + ": " + why;
        if (!why.empty())
            for (const std::string& said : transcript) line += "\n    " + said;
        transcript.clear();
        print(line + "\n");
        (why.empty() ? passed : failed)++;
    }

    // Runs one case's body, which returns the reason it failed (empty when
    // it passed).
    std::string guarded(const std::function<std::string()>& body) {
        ::testing::TestPartResultArray failures;
        std::string why;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &failures);
            try {
                why = body();
            } catch (const NotStarted& e) {
                return e.what();
            } catch (const std::exception& e) {
                why = std::string("the check itself failed: ") + e.what();
            }
        }
        // A step of the check's own that failed (a file it could not copy or
        // hold) makes the judgement worthless: that is the case's reason.
        if (failures.size() > 0)
            why = "the check itself failed: " + first_line(failures.GetTestPartResult(0).message());
        return why;
    }

    void one(const std::string& name, const std::function<std::string()>& body) {
        if (!selected(name)) return;
        transcript.clear();
        report(name, guarded(body));
    }

    // Starts the launcher for args and waits for it to end. Returns false
    // with v failed when it does not end; else its exit status in *status.
    bool launch(Run& run, const Args& args, Verdict& v, int* status) {
        int pid = run.start(args);
        if (!run.wait_end(pid, status)) {
            v.fail("the launcher did not end within " + seconds_text(options_.patience) + " s");
            return false;
        }
        return true;
    }

    void plain_update() {
        one("plain update", [&]() -> std::string {
            Run run(options_);
            Verdict v;
            const Args args = {"-windowed", "--level=3"};
            int status = 0;
            if (launch(run, args, v, &status)) {
                judge_outcome(v, run, run.await_play(), Game::New, args);
                judge_update_log(v, run);
                judge_status(v, status, 0);
            }
            return v.why();
        });
    }

    // One run of game_args that updates the game; the game's play once it
    // has ended, or why not.
    std::string quoting_run(const Args& game_args, const std::function<bool(const Args&)>& args_ok,
                            const Args& expected) {
        Run run(options_);
        Verdict v;
        int status = 0;
        if (!launch(run, game_args, v, &status)) return v.why();
        judge_play(v, run, run.await_play(), Game::New, expected, args_ok);
        judge_status(v, status, 0);
        return v.why();
    }

    // One run of game_args where best fit turns a character into an ASCII
    // mark: the launcher may update and pass them (args_ok), skip the update
    // and start the game as it is with them (exit 1), or refuse the whole
    // Play (nothing started, exit 2); it never passes the others alone.
    std::string refused_run(const Args& game_args, const std::function<bool(const Args&)>& args_ok,
                            const Args& expected) {
        Run run(options_);
        Verdict v;
        int status = 0;
        if (!launch(run, game_args, v, &status)) return v.why();
        Play play = run.await_play();
        if (!play.played) {
            if (status != 2)
                v.fail(play.why_not + ", and the launcher exited with " + std::to_string(status) + ", not 2");
            return v.why();
        }
        bool old_game = play.bytes == (long long)run.old_bytes().size();
        judge_play(v, run, play, old_game ? Game::Old : Game::New, expected, args_ok);
        if (old_game) {
            run.settle();
            judge_program_file(v, run, Game::Old);
            judge_new_file_kept(v, run);
        }
        judge_status(v, status, old_game ? 1 : 0);
        return v.why();
    }

    void quoting() {
        std::vector<QuotingCase> rows = read_quoting_cases(quoting_cases_json);
        // Best fit turns a character of it into an ASCII mark in some code
        // page, or in this one.
        auto turns = [](const QuotingCase& row) {
            return row.best_fit_turns || std::any_of(row.game_args.begin(), row.game_args.end(), turns_here);
        };
        std::vector<const QuotingCase*> shared;
        for (const QuotingCase& row : rows)
            if (selected("quoting: " + row.name) && !turns(row) && !row.game_args.empty()) shared.push_back(&row);

        // Each argument as the game may receive it: exactly, or as the system
        // code page writes it where that makes no ASCII mark of it.
        auto received_ok = [](const Args& expected) {
            return [expected](const Args& got) {
                if (got.size() != expected.size()) return false;
                for (size_t i = 0; i < got.size(); i++)
                    if (got[i] != expected[i] && (turns_here(expected[i]) || got[i] != through_code_page(expected[i])))
                        return false;
                return true;
            };
        };
        auto alone = [&](const QuotingCase& row) {
            if (!turns(row)) return quoting_run(row.game_args, received_ok(row.game_receives), row.game_receives);
            // An argument follows, which must not take the place of one
            // that is refused.
            Args args = row.game_args, receives = row.game_receives;
            args.push_back("-windowed");
            receives.push_back("-windowed");
            return refused_run(args, received_ok(receives), receives);
        };

        std::string shared_why = "";
        if (!shared.empty()) {
            Args args, receives;
            for (const QuotingCase* row : shared) {
                args.insert(args.end(), row->game_args.begin(), row->game_args.end());
                receives.insert(receives.end(), row->game_receives.begin(), row->game_receives.end());
            }
            shared_why = guarded([&]() -> std::string { return quoting_run(args, received_ok(receives), receives); });
            transcript.clear();
        }
        for (const QuotingCase& row : rows) {
            std::string name = "quoting: " + row.name;
            if (!selected(name)) continue;
            bool in_shared = std::find(shared.begin(), shared.end(), &row) != shared.end();
            if (in_shared && shared_why.empty()) {
                report(name, "");
                continue;
            }
            transcript.clear();
            report(name, guarded([&]() -> std::string { return alone(row); }));
        }
    }

    // The new file held by another program (a scanner, say) for 6 s, longer
    // than the helper's own attempts: a retried update that succeeds, exit
    // 0. Or held for good: the old game plays, exit 1.
    void held_new_file(bool for_good) {
        one(for_good ? "new file held for good" : "new file held for 6 s", [&]() -> std::string {
            Run run(options_);
            Verdict v;
            const Args args = {"-windowed"};
            int holder = run.box().hold(kNew, for_good ? kHeldThroughoutMs : 6000);
            int status = 0;
            bool ended = launch(run, args, v, &status);
            Play play = ended ? run.await_play() : Play{};
            if (for_good)
                release(holder);
            else
                wait_pid(holder);
            if (!ended) return v.why();
            if (for_good) {
                judge_outcome(v, run, play, Game::Old, args, {kNew});
                judge_new_file_kept(v, run);
            } else {
                judge_outcome(v, run, play, Game::New, args);
            }
            judge_status(v, status, for_good ? 1 : 0);
            return v.why();
        });
    }

    void no_new_file() {
        one("no new file", [&]() -> std::string {
            Run run(options_);
            Verdict v;
            const Args args = {"-windowed", "level 3"};
            remove_file(run.path(kNew));
            const std::string earlier = entry("Earlier entry");
            write_file(run.path(kLog), earlier);
            int status = 0;
            if (launch(run, args, v, &status)) {
                judge_outcome(v, run, run.await_play(), Game::Old, args);
                if (read_file(run.path(kLog)) != earlier) v.fail("the log changed although there was no update");
                judge_status(v, status, 0);
            }
            return v.why();
        });
    }

    // No file may be added to or removed from the game directory (its access
    // rule, Controlled Folder Access): the update cannot happen, and waiting
    // does not change that.
    void folder_nobody_may_change() {
        one("folder nobody may change", [&]() -> std::string {
            Run run(options_);
            Verdict v;
            const Args args = {"-windowed"};
            // Files that exist may still be written: the helper's log, and
            // the game's record.
            write_file(run.path(kLog), entry("Earlier entry"));
            write_file(run.path(kProgram + ".record"), "");
            ::testing::AssertionResult protected_ = protect(run.dir());
            if (!protected_) return std::string("the check itself failed: ") + protected_.message();
            int status = 0;
            bool ended = launch(run, args, v, &status);
            Play play = ended ? run.await_play() : Play{};
            run.settle();
            unprotect(run.dir());
            if (!ended) return v.why();
            judge_play(v, run, play, Game::Old, args);
            judge_program_file(v, run, Game::Old);
            judge_new_file_kept(v, run);
            judge_strays(v, run, {kNew});
            judge_status(v, status, 1);
            return v.why();
        });
    }

    // A new file that must not take the old game's place: the old game
    // plays as it is, game.new stays, the helper swapped nothing, exit 1.
    std::string refused_new_file(Run& run) {
        Verdict v;
        const Args args = {"-windowed"};
        int status = 0;
        if (launch(run, args, v, &status)) {
            judge_outcome(v, run, run.await_play(), Game::Old, args, {kNew});
            judge_new_file_kept(v, run);
            judge_no_swap(v, run);
            judge_status(v, status, 1);
        }
        return v.why();
    }

    // A download cut short: game.new is no program (its SHA-256, given the
    // launcher, is its own).
    void new_file_no_program() {
        one("new file that is no program", [&]() -> std::string {
            Run run(options_);
            run.replace_new_file("a download cut short, not a program\r\n", false);
            return refused_new_file(run);
        });
    }

    // A download gone wrong that is still a program that starts: only the
    // SHA-256 given in {sha256}, the new game's, tells it from the new game.
    void new_file_wrong_hash() {
        one("new file whose SHA-256 does not match", [&]() -> std::string {
            if (!command_holds(options_, "{sha256}"))
                return "the launcher's command has no {sha256}: this case gives the new file's SHA-256 there";
            Run run(options_);
            run.replace_new_file(run.new_bytes() + "\r\nbytes a download gone wrong added\r\n", true);
            return refused_new_file(run);
        });
    }

    // Play clicked twice while a scanner holds the download a few seconds:
    // two launchers at once, one update; each exits 0, or 1 for the one that
    // found the update made or being made by the other.
    void play_twice() {
        one("Play twice during an update", [&]() -> std::string {
            Run run(options_);
            Verdict v;
            const Args args = {"-windowed"};
            int holder = run.box().hold(kNew, 4000);
            int first = run.start(args), second = run.start(args), status_first = 0, status_second = 0;
            bool ended = run.wait_end(first, &status_first);
            ended = run.wait_end(second, &status_second) && ended;
            wait_pid(holder);
            if (!ended) return "a launcher did not end within " + seconds_text(options_.patience) + " s";
            judge_outcome(v, run, run.await_play(), Game::New, args);
            judge_update_log(v, run);
            if (status_first != 0 && status_second != 0)
                v.fail("the launchers exited with " + std::to_string(status_first) + " and " +
                       std::to_string(status_second) + ", neither with 0");
            for (int status : {status_first, status_second})
                if (status != 0 && status != 1)
                    v.fail("a launcher exited with " + std::to_string(status) + ", not 0 or 1");
            return v.why();
        });
    }

    // An update stopped between its two moves (the machine lost power): no
    // game.exe, the old program under a backup name. It comes back, and the
    // update then goes through.
    void interrupted_update() {
        one("interrupted update", [&]() -> std::string {
            Run run(options_);
            Verdict v;
            const Args args = {"-windowed"};
            rename_file(run.path(kProgram), run.path(kInterruptedBackup));
            int status = 0;
            if (launch(run, args, v, &status)) {
                judge_outcome(v, run, run.await_play(), Game::New, args);
                judge_update_log(v, run);
                judge_status(v, status, 0);
            }
            return v.why();
        });
    }

    // The batch cases name the game game.cmd: the command must say where.
    std::string batch_needs_program() const {
        if (command_holds(options_, "{program}")) return "";
        return "the launcher's command has no {program}: the batch cases' game is game.cmd, named there";
    }

    // A batch game: cmd.exe splits its arguments at blanks and at , ; and =
    // too, so such an argument reaches it only quoted. With no update, and
    // through the helper with one.
    void batch_marks_quoted() {
        one("batch game: commas, semicolons and equals signs reach it quoted", [&]() -> std::string {
            std::string why = batch_needs_program();
            if (!why.empty()) return why;
            const Args args = {"a,b", "c;d", "e=f", "level 3", "-windowed"};
            for (bool update : {false, true}) {
                Run run(options_, GameFile::Batch);
                Verdict v;
                if (!update) remove_file(run.path(kNew));
                int status = 0;
                if (launch(run, args, v, &status)) {
                    judge_outcome(v, run, run.await_play(), update ? Game::New : Game::Old, args);
                    if (update) judge_update_log(v, run);
                    judge_status(v, status, 0);
                }
                if (!v.why().empty()) return (update ? "with an update: " : "with no update: ") + v.why();
            }
            return "";
        });
    }

    // A batch game whose arguments hold text cmd.exe acts on (it reads a
    // batch file's command line again, whoever starts it): nothing starts
    // it, by any route: not with no update, and not as it is once the update
    // has been refused. Nothing is lost, exit 2. One run a mark.
    void batch_no_cmd_text() {
        one("batch game: no text cmd.exe acts on", [&]() -> std::string {
            std::string why = batch_needs_program();
            if (!why.empty()) return why;
            const std::vector<Args> rows = {{"a&echo injected>injected.txt"},
                                            {"%PATH%"},
                                            {"!PATH!"},
                                            {"a|b"},
                                            {"<a>"},
                                            {"a^b"},
                                            {"(a)"},
                                            {"say \"hi"}};
            for (bool update : {false, true}) {
                for (const Args& marks : rows) {
                    Run run(options_, GameFile::Batch);
                    Verdict v;
                    Args args = {"-windowed"};
                    args.insert(args.end(), marks.begin(), marks.end());
                    if (!update) remove_file(run.path(kNew));
                    const std::string earlier = entry("Earlier entry");
                    write_file(run.path(kLog), earlier);
                    int status = 0;
                    if (!launch(run, args, v, &status)) return v.why();
                    Play play = run.await_play();
                    if (play.played) v.fail("the batch game ran, receiving " + shown(play.args));
                    run.settle();
                    judge_program_file(v, run, Game::Old);
                    if (update) judge_new_file_kept(v, run);
                    judge_strays(v, run, update ? Args{kNew} : Args{});
                    if (read_file(run.path(kLog)).find("quenderbal_helper: Done") != std::string::npos)
                        v.fail("the log has a Done entry: the new file took the old game's place");
                    judge_status(v, status, 2);
                    if (!v.why().empty())
                        return std::string(update ? "with an update" : "with no update") + " and the arguments " +
                               shown(args) + ": " + v.why();
                }
            }
            return "";
        });
    }

    const Options& options_;
};

int usage(const std::string& why) {
    fprintf(stderr, "check-launcher: %s\n%s", why.c_str(), kUsage);
    return 2;
}

}  // namespace

int main() {
    // The arguments in UTF-8, from the wide command line: paths and words of
    // the launcher's command may hold what the code page cannot write.
    int argc = 0;
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
    Args argv;
    for (int i = 0; i < argc; i++) argv.push_back(utf8(wargv[i]));
    LocalFree(wargv);

    Options options;
    size_t i = 1;
    for (; i < argv.size(); i++) {
        const std::string& a = argv[i];
        if (a == "--") {
            i++;
            break;
        }
        if (a != "--put" && a != "--only" && a != "--skip" && a != "--patience") return usage("unknown option " + a);
        if (i + 1 >= argv.size()) return usage(a + " needs a value");
        const std::string& value = argv[++i];
        if (a == "--put") {
            std::wstring full(32768, L'\0');
            DWORD n = GetFullPathNameW(wide(value).c_str(), (DWORD)full.size(), &full[0], nullptr);
            if (n == 0 || n >= full.size() || GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES)
                return usage("no file " + value);
            options.puts.push_back(utf8(full.substr(0, n)));
        } else if (a == "--only") {
            options.only.push_back(value);
        } else if (a == "--skip") {
            options.skip.push_back(value);
        } else {
            char* end = nullptr;
            options.patience = strtod(value.c_str(), &end);
            if (end == value.c_str() || *end || !(options.patience > 0 && options.patience <= 3600))
                return usage("--patience needs a number of seconds from 0 to 3600");
        }
    }
    if (i >= argv.size() || argv[i - 1] != "--") return usage("no launcher command after --");
    options.command.assign(argv.begin() + i, argv.end());
    for (const char* variable : {"QH_HELPER", "QH_CHILD", "QH_HOLDER"})
        if (env_value(variable).empty())
            return usage(std::string(variable) + " is not set: run check-launcher.cmd, which sets it");

    Checker checker(options);
    checker.run_all();
    if (checker.passed + checker.failed == 0) return usage("--only and --skip leave no case");
    print(std::to_string(checker.passed) + " passed, " + std::to_string(checker.failed) + " failed\n");
    return checker.failed == 0 ? 0 : 1;
}
