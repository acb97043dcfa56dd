// Runs the built helper as a process in a temporary directory and compares
// its output byte for byte. One harness, two sides chosen at build time the
// way the helper chooses its platform: harness_posix.cpp runs the native
// Linux build; harness_win.cpp is a Windows program that runs a Windows build
// (on Windows, under wine64, or under 32-bit wine) with the Windows calls.
// Strings are UTF-8 on both sides; the Windows side turns them into UTF-16
// for its own calls.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace e2e {

#ifdef _WIN32
// UTF-8 to UTF-16 and back, for the Windows side's wide calls and for the
// test programs that make wide calls of their own (check_launcher).
std::wstring wide(const std::string& text);
std::string utf8(const std::wstring& text);
#endif

struct Result {
    int status = -1;
    std::string out, err;
    double seconds = 0;
};

// Which build runs. The programs come from the environment: QH_HELPER,
// QH_HELPER_UTF8 (the UTF-8 build; natively the one build there is, whose
// names are bytes), QH_CHILD and, on Windows, QH_HOLDER.
bool windows();
// The Windows side running under wine rather than Windows itself.
bool under_wine();
// The system code page on Windows (1252, 932, ...), 0 natively.
unsigned code_page();

enum class Build { Default, Utf8 };

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
bool exists(const std::string& path);
std::vector<std::string> list_dir(const std::string& dir);
void make_dir(const std::string& path);
bool remove_file(const std::string& path);
bool rename_file(const std::string& from, const std::string& to);
// Whether a program runs from the file at path, or another program holds it
// without sharing: on Windows nobody may then open it for writing (a running
// program's file stays so until the process is gone). Natively always false.
bool in_use(const std::string& path);
// Makes a file or directory that the helper may not write (or create files
// in), and undoes it. Natively, where the tests run as root, with chattr; on
// Windows and under wine with the read-only attribute for a file and a
// denying access rule for a directory.
::testing::AssertionResult protect(const std::string& path);
void unprotect(const std::string& path);

class Sandbox {
public:
    // A fresh directory holding a copy of the helper (in "dir_name" below a
    // temporary directory, so names with blanks or percent signs can be tried;
    // "a/b" lies in a directory a of its own).
    explicit Sandbox(const std::string& dir_name = "game dir", Build build = Build::Default);
    ~Sandbox();

    const std::string& dir() const { return dir_; }    // where the helper lies
    const std::string& root() const { return root_; }  // the temporary directory above it
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // A path of ours as the helper names it: with backslashes on Windows.
    static std::string for_helper(const std::string& path);
    // The separator the helper puts between its directory and a name.
    static char sep();
    std::string helper_path(const std::string& name) const { return for_helper(dir_) + sep() + name; }
    // The helper's file name: quenderbal_helper.exe on Windows.
    static std::string helper_name();

    // A copy of the recording child under name; "program" files are
    // executable natively too.
    void put_child(const std::string& name) const;
    void put_text(const std::string& name, const std::string& content) const;

    // Runs the helper with args, in cwd (default: the temporary directory).
    // On Windows the command line is written as a launcher writes it: the
    // quoted program path, then each argument quoted by the C runtime's
    // rules where it needs it.
    Result run(const std::vector<std::string>& args, const std::string& cwd = "", bool with_stderr = true) const;
    // Runs the program at name in the helper's directory, likewise.
    Result run_program(const std::string& name, const std::vector<std::string>& args, const std::string& cwd = "",
                       bool with_stderr = true) const;
    // Starts the helper without waiting; returns its process id.
    int start(const std::vector<std::string>& args) const;
    // Starts the program at name in the helper's directory likewise.
    int start_program(const std::string& name, const std::vector<std::string>& args) const;

    // The child's record for the program at name, once it is complete (empty
    // if not within timeout: a bound for a run gone wrong, never a wait).
    std::string wait_record(const std::string& name, double timeout_s = 60) const;
    // Whether the child's record for the program at name says "finished"
    // within timeout (the child was given --sleep or --until).
    bool wait_finished(const std::string& name, double timeout_s = 60) const;

    // On Windows: holds name open without sharing for ms; returns once held.
    int hold(const std::string& name, int ms) const;

private:
    std::string root_, dir_;
};

// One argument written so that the C runtime splits it back: quoted where it
// holds a blank, a tab or a quote (or is empty), backslashes doubled before a
// quote. The Windows side writes every command line so; a launcher quotes a
// game argument so once for the game, and the result again for the helper.
std::string quoted(const std::string& arg);

// The file at path once it holds wanted, or "" if not within timeout (a bound
// for a run gone wrong, never a wait).
std::string wait_for_text(const std::string& path, const std::string& wanted, double timeout_s = 60);

// "quenderbal_helper: " + message + CR LF + CR LF
std::string entry(const std::string& message);

// Starts program with args in cwd: standard input empty, standard output
// and error into the files out and err ("" keeps none), or no standard
// error at all without with_stderr. Returns its process id. One per side.
int start_process(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                  const std::string& out, const std::string& err, bool with_stderr);

// A started process: its exit status once it ends; whether it has ended
// (and how); ending it at once.
int wait_pid(int pid);
bool has_ended(int pid, int* status);
void kill_process(int pid);

// A hold long enough to outlast any run, and its early end: for a file that
// must stay held through a whole run however slowly the machine goes.
const int kHeldThroughoutMs = 600000;
void release(int holder);

// What starting the helper costs here and now, in seconds: the median of three
// runs that end at the first check. Natively a millisecond, under wine64 a
// tenth of a second, under the emulated machine's 32-bit wine from half a
// second to a few, varying with the load; tests that time the retries measure
// it right before they need it and allow for it.
double start_cost();

// The value of an environment variable in UTF-8, "" when it is unset. On
// Windows read with the wide call: a path there (the kit's, unpacked where a
// tester likes) may hold characters the system code page cannot write, which
// the 8-bit getenv would hand over as question marks. One per side.
std::string env_value(const char* name);
// The value of an environment variable the tests need; fails loudly without it.
std::string env(const char* name);
// A program's path from the environment variable that names it (QH_CHILD,
// ...), in the form this side's calls take: ctest under wine hands over
// Linux paths, whose Windows form wine knows. One per side.
std::string program_path(const char* variable);

}  // namespace e2e
