// The one interface between Play and the system: files, the lock, processes,
// hashing and what this system can start. One implementation per system,
// posix/ and win/, chosen at build time; everything above it is plain C++.
// Paths and text are UTF-8 here; the Windows side speaks UTF-16 to Windows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quenderbal {
namespace platform {

extern const char kSeparator;
extern const char kHelperName[];  // quenderbal_helper.exe on Windows

// --- files -------------------------------------------------------------------
bool exists(const std::string& path);
bool is_directory(const std::string& path);
long long file_size(const std::string& path);  // 0 when there is none
// Moves a file, never onto an existing one; error gets the system's code.
bool move_file(const std::string& from, const std::string& to, unsigned long& error);
bool delete_file(const std::string& path);
// The names of the plain files in dir.
std::vector<std::string> file_names(const std::string& dir);
// The bytes of path from offset on (all of them if it is shorter).
std::string read_from(const std::string& path, long long offset);
// Whether a new file can be made beside path (and is deleted at once).
bool folder_accepts_a_new_file(const std::string& path);
// path as the system compares paths: full, its folder long, upper-cased by
// the system's rules on Windows.
std::string path_key(const std::string& path);
// Whether path is absolute; path made full (from the current directory).
bool is_absolute(const std::string& path);
std::string full_path(const std::string& path);
// This program's own file.
std::string own_path();
// The time in UTC as 20261215T103000.
std::string utc_stamp();

// The new file, read to its end through one opening and flushed to disk;
// its SHA-256 taken on the way when with_sha256.
enum class Opened { ok, held, denied, missing, failed };
struct ReadOutcome {
    Opened opened = Opened::failed;
    unsigned long error = 0;
    uint64_t size = 0;
    std::vector<unsigned char> head;  // the first kImageHeadBytes
    std::string sha256;               // lower-case hex; "" unless asked for
};
ReadOutcome read_and_flush(const std::string& path, bool with_sha256);
// Why the file at path, whose first bytes and size are read, is no program
// this system can start ("" when it is one).
std::string program_refusal(const std::string& path, const ReadOutcome& read);

// --- the lock ------------------------------------------------------------------
// One lock per game directory, held until released or this process ends.
class Lock {
public:
    virtual ~Lock() = default;
    // Waits at most ms for it: true when taken.
    virtual bool take(unsigned ms) = 0;
};
// nullptr when it cannot be made; error says why.
std::unique_ptr<Lock> make_lock(const std::string& game_dir, std::string& error);
// The lock's name: the mutex's on Windows (Local\\quenderbal-launcher- and 16
// hex digits, as launchers of earlier versions name it), the lock file's path elsewhere.
std::string lock_name(const std::string& game_dir);
// Whether a helper runs from the game directory.
bool helper_runs(const std::string& game_dir);

// --- code pages ------------------------------------------------------------------
// The code page the helper at path runs in (65001 for UTF-8); natively 65001.
unsigned helper_code_page(const std::string& helper_path);
// Whether the helper, run in code_page, refuses command_line because best
// fit would turn a character of it into a mark (rules.h).
bool helper_refuses(const std::string& command_line, unsigned code_page);
// The helper's text (its log entry, its standard error) as UTF-8: in the
// code page it runs in, but the UTF-8 build's text that is UTF-8 is read as
// such, since a system may honour that build's manifest although its
// version says it would not (wine does, saying Windows 7).
std::string helper_text(const std::string& bytes, const std::string& helper_path);

// --- processes -------------------------------------------------------------------
struct Started {
    bool ok = false;
    unsigned long error = 0;
    bool breakaway_refused = false;  // started, but inside the caller's job
};
// Starts program with exactly args in dir, without waiting.
Started start_program(const std::string& program, const std::vector<std::string>& args, const std::string& dir);
// Runs the helper with words as its arguments in dir and waits for it; its
// standard error goes to a file of its own, read into error_text.
struct HelperRun {
    Started started;
    int status = -1;
    std::string error_text;
};
HelperRun run_helper(const std::string& helper, const std::vector<std::string>& words, const std::string& dir);

// --- standard input -----------------------------------------------------------------
// When standard input is a pipe, calls on_closed once its writer has closed
// it; standard input that is NUL, a console, a file or absent never does.
void watch_standard_input(const std::function<void()>& on_closed);
// This program's arguments in UTF-8 (on Windows from its wide command line,
// which no best fit has touched).
#ifdef _WIN32
std::vector<std::string> arguments(int argc, wchar_t** argv);
#else
std::vector<std::string> arguments(int argc, char** argv);
#endif
// Writes text to standard output or error at once.
void write_out(const std::string& text);
void write_err(const std::string& text);

}  // namespace platform
}  // namespace quenderbal
