// Runs the built helper as a process in a temporary directory: natively, or
// the Windows build under wine64. Paths are handed to the helper in its own
// form (Z:\tmp\... under wine) and its output is compared byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace e2e {

struct Result {
    int status = -1;
    std::string out, err;
    double seconds = 0;
};

// Which build runs, from the environment: QH_MODE (native or wine),
// QH_HELPER, QH_HELPER_UTF8, QH_CHILD and, under wine, QH_HOLDER, QH_LAUNCHER
// and QH_LOCALES.
bool under_wine();

// The helper a sandbox holds: the default build, or the UTF-8 build
// (QH_HELPER_UTF8; natively the one build there is, whose names are bytes).
enum class Build { Default, Utf8 };

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
bool exists(const std::string& path);
std::vector<std::string> list_dir(const std::string& dir);

class Sandbox {
public:
    // A fresh directory holding a copy of the helper (in "dir_name" below a
    // temporary directory, so names with blanks or percent signs can be tried).
    explicit Sandbox(const std::string& dir_name = "game dir", Build build = Build::Default);
    ~Sandbox();

    const std::string& dir() const { return dir_; }     // where the helper lies
    const std::string& root() const { return root_; }   // the temporary directory above it
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // A path of ours as the helper names it: Z:\... under wine.
    static std::string for_helper(const std::string& unix_path);
    // The separator the helper puts between its directory and a name.
    static char sep();
    std::string helper_path(const std::string& name) const { return for_helper(dir_) + sep() + name; }

    // A copy of the recording child under name; "program" files are
    // executable natively too.
    void put_child(const std::string& name) const;
    void put_text(const std::string& name, const std::string& content) const;
    // A copy of the reference launcher (QH_LAUNCHER, Windows only) under name.
    void put_launcher(const std::string& name) const;

    // Runs the helper with args, in cwd (default: the temporary directory).
    Result run(const std::vector<std::string>& args, const std::string& cwd = "", bool with_stderr = true) const;
    // Runs the program at name in the helper's directory, likewise.
    Result run_program(const std::string& name, const std::vector<std::string>& args, const std::string& cwd = "",
                       bool with_stderr = true) const;
    // Starts the helper without waiting; returns its pid.
    int start(const std::vector<std::string>& args) const;
    // Starts the program at name in the helper's directory likewise.
    int start_program(const std::string& name, const std::vector<std::string>& args) const;

    // The child's record for the program at name, once it appears (empty if not within timeout).
    std::string wait_record(const std::string& name, double timeout_s = 10) const;

    // Under wine: holds name open without sharing for ms; returns once held.
    int hold(const std::string& name, int ms) const;

    // Runs every later program of this sandbox in the locale (LC_ALL) of that
    // name, from the directory QH_LOCALES: under wine the locale sets the
    // system code page (ja_JP.UTF-8: 932).
    void use_locale(const std::string& locale);

private:
    std::string root_, dir_;
    std::vector<std::string> environment_;  // NAME=value, added for every program
};

// "quenderbal_helper: " + message + CR LF + CR LF
std::string entry(const std::string& message);

int wait_pid(int pid);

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

}  // namespace e2e
