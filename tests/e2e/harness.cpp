// What both sides of the harness share: how a sandbox is filled, waited on
// and measured. The calls that touch the system are in harness_posix.cpp and
// harness_win.cpp.
#include "harness.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace e2e {

// A variable set to nothing counts as not set, so a broken setup stops here and not later on an
// empty path.
std::string env(const char* name) {
    std::string value = env_value(name);
    if (!value.empty()) return value;
    throw std::runtime_error(std::string("set ") + name + " (ctest sets it; see tests/CMakeLists.txt)");
}

std::string entry(const std::string& message) { return "quenderbal_helper: " + message + "\r\n\r\n"; }

std::string Sandbox::helper_name() { return windows() ? "quenderbal_helper.exe" : "quenderbal_helper"; }

void Sandbox::put_text(const std::string& name, const std::string& content) const { write_file(path(name), content); }

Result Sandbox::run(const std::vector<std::string>& args, const std::string& cwd, bool with_stderr) const {
    return run_program(helper_name(), args, cwd, with_stderr);
}

int Sandbox::start(const std::vector<std::string>& args) const { return start_program(helper_name(), args); }

// Blocks until the program ends, with no time limit. The captures share fixed names, so one
// sandbox can take one such run at a time.
Result Sandbox::run_program(const std::string& name, const std::vector<std::string>& args, const std::string& cwd,
                            bool with_stderr) const {
    std::string out = root_ + "/.stdout", err = root_ + "/.stderr";
    auto started = std::chrono::steady_clock::now();
    int pid = start_process(path(name), args, cwd.empty() ? root_ : cwd, out, err, with_stderr);
    Result r;
    r.status = wait_pid(pid);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    r.out = read_file(out);
    r.err = read_file(err);
    // Tests compare the listing of the root, so the captures must not stay there.
    remove_file(out);
    remove_file(err);
    return r;
}

// Nothing is captured or waited for; the caller owns the process and ends it with release() or
// wait_pid().
int Sandbox::start_program(const std::string& name, const std::vector<std::string>& args) const {
    return start_process(path(name), args, root_, "", "", true);
}

// Returns the whole text once wanted is in it, or an empty string when time runs out. Waiting for
// a closing marker keeps a half-written file from being taken for a full one.
std::string wait_for_text(const std::string& path, const std::string& wanted, double timeout_s) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (std::chrono::steady_clock::now() < until) {
        std::string text = read_file(path);
        if (text.find(wanted) != std::string::npos) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
}

std::string Sandbox::wait_record(const std::string& name, double timeout_s) const {
    return wait_for_text(path(name) + ".record", "end\n", timeout_s);
}

bool Sandbox::wait_finished(const std::string& name, double timeout_s) const {
    return wait_for_text(path(name) + ".record", "finished\n", timeout_s) != "";
}

std::string quoted(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        // Backslashes count as escapes only before a quote: one backslash and a quote become three
        // and the quote, while those before other characters stay as they are.
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote follows, so trailing backslashes are doubled or they would escape it.
    out.append(2 * backslashes, '\\');
    return out + "\"";
}

// Waiting after the kill means the process has ended, and with it its hold on the file, before the
// caller goes on.
void release(int holder) {
    kill_process(holder);
    wait_pid(holder);
}

// A run without arguments is rejected at once, so its time is nearly all starting. The middle of
// three values ignores one odd run.
double start_cost() {
    Sandbox box;
    std::vector<double> seconds;
    for (int i = 0; i < 3; i++) seconds.push_back(box.run({}).seconds);
    std::sort(seconds.begin(), seconds.end());
    return seconds[1];
}

}  // namespace e2e
