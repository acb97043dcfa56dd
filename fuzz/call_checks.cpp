#include "call_checks.h"

#include <cstdio>
#include <cstdlib>

#include "fake_platform.h"
#include "platform.h"

namespace fuzz_checks {

namespace {

using fake::Call;
using fake::Op;

const std::string kPrefix = "quenderbal_helper: ";

std::vector<std::string> the_args;

bool tracing() {
    static const bool on = getenv("FUZZ_RUN_TRACE") != nullptr;
    return on;
}

// The value of the log switch, when the command line has one in its place.
bool log_value(std::string* value) {
    if (the_args.empty() || the_args.back().compare(0, 4, "/ML=") != 0) return false;
    *value = the_args.back().substr(4);
    return true;
}

std::string tag_value() {
    if (the_args.size() < 4) return std::string();
    const std::string& s = the_args[the_args.size() - 4];
    return s.size() > 4 ? s.substr(4) : std::string();
}

bool statused(const std::string& path) {
    for (const auto& call : fake::world().calls)
        if (call.op == Op::status && call.path == path) return true;
    return false;
}

// A backup path is a path the helper looked at, with "-" and the tag put in.
bool is_backup_of_a_known_path(const std::string& path) {
    std::string dash_tag = "-" + tag_value();
    if (dash_tag.size() < 2) return false;
    for (size_t at = path.find(dash_tag); at != std::string::npos; at = path.find(dash_tag, at + 1)) {
        std::string without = path;
        without.erase(at, dash_tag.size());
        if (without.size() <= PATH_ROOM - 1 && statused(without)) return true;
    }
    return false;
}

// Paths fit their buffers, and every file the helper works on lies in the
// helper directory (its own path is never to be guessed from a cut one).
void check_path(const Call& call, const std::string& p) {
    const std::string what = fake::describe(call);
    std::string log;
    if (call.op == Op::probe && log_value(&log) && p == log) {
        if (p.size() <= LOG_PATH_ROOM - 1) return;  // the log probe
    } else {
        std::string directory = helper_directory() + "\\";
        if (p.compare(0, directory.size(), directory) != 0)
            violation(what + ": " + p + " is outside the helper directory " + directory);
        if (p.size() <= PATH_ROOM - 1) return;
        if ((call.op == Op::move || call.op == Op::remove) && p.size() <= BACKUP_PATH_ROOM - 1 &&
            is_backup_of_a_known_path(p))
            return;
    }
    violation(what + ": a path of " + std::to_string(p.size()) + " bytes: " + p);
}

// Every log entry is the program name, a message of at most MESSAGE_ROOM - 1
// bytes that ends in a line break, and one more line break.
void check_log_entry(const std::string& text) {
    if (text.empty()) return;  // the probe
    if (text.compare(0, kPrefix.size(), kPrefix) != 0) violation("log entry without the program name: " + text);
    if (text.size() < kPrefix.size() + 2 || text.back() != '\n')
        violation("log entry without its closing line break: " + text);
    std::string message = text.substr(kPrefix.size(), text.size() - kPrefix.size() - 1);
    if (message.size() > MESSAGE_ROOM - 1) violation("log message of " + std::to_string(message.size()) + " bytes");
    if (message.back() != '\n') violation("log message without its line break: " + message);
}

// The program in quotes, then the arguments before the switches as they came.
void check_command_line(const Call& call) {
    if (call.other.size() > COMMAND_LINE_ROOM - 1)
        violation("command line of " + std::to_string(call.other.size()) + " bytes");
    std::string expected = "\"" + call.path + "\"";
    for (size_t i = 0; i + 4 < the_args.size(); i++) expected += " " + the_args[i];
    if (call.other != expected) violation("command line " + call.other + " instead of " + expected);
}

void check(const Call& call) {
    if (tracing()) {
        std::string text = call.op == Op::append || call.op == Op::console ? ": " + call.other : "";
        fprintf(stderr, "  %s%s\n", fake::describe(call).c_str(), text.c_str());
    }
    switch (call.op) {
    case Op::own_path:
        if (call.number == 0) violation("own path asked for with no room");
        break;
    case Op::status:
    case Op::remove:
    case Op::probe: check_path(call, call.path); break;
    case Op::move:
        check_path(call, call.path);
        check_path(call, call.other);
        break;
    case Op::append:
        if (call.path.size() > LOG_PATH_ROOM - 1)
            violation("log path of " + std::to_string(call.path.size()) + " bytes");
        check_log_entry(call.other);
        break;
    case Op::console:
        if (call.other.compare(0, kPrefix.size(), kPrefix) != 0 || call.other.back() != '\n')
            violation("console text cut or without the program name: " + call.other);
        break;
    case Op::spawn:
        check_path(call, call.path);
        check_command_line(call);
        break;
    case Op::exit:
        if (fake::world().exited) violation("os_exit called twice");
        break;
    case Op::same_file:
    case Op::sleep: break;
    }
}

}  // namespace

void watch_calls(const std::vector<std::string>& args) {
    the_args = args;
    fake::world().watch = check;
}

std::string helper_directory() {
    const std::string& own_path = fake::world().own_path;
    size_t last = own_path.rfind('\\');
    return last == std::string::npos ? std::string() : own_path.substr(0, last);
}

void violation(const std::string& what) {
    fprintf(stderr, "\n*** broken property: %s\n", what.c_str());
    abort();
}

}  // namespace fuzz_checks
