/*
 * Stands in for the operating system while helper_main runs: files live in a map, failures come on
 * demand, and arguments are checked before a call takes effect. All state sits in one World, so a
 * caller resets it, fills in nodes, args and injections, calls run(), and then reads the recorded
 * moves, spawns and counts. The os_ functions at the end are what the helper calls; they lean on
 * the checks and lookups above them. A broken property aborts the process, while an ordinary
 * failure only sets error values and returns. os_exit does not end the process but jumps back into
 * run().
 */
#include "fuzz_platform.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver.h"
#include "platform.h"
#include "report.h"

namespace fuzz_world {

static World the_world;
// Set by run() and used by os_exit; it is valid only while run() is still on the stack.
static std::jmp_buf exit_jump;

static const char kPrefix[] = "quenderbal_helper: ";
static const size_t kPrefixLength = sizeof kPrefix - 1;

World& world() { return the_world; }

// The log path is kept outside World, so assigning a new World does not restore it; without the
// second step one run's log path would carry over into the next.
void reset() {
    the_world = World();
    set_log_path("logging.txt");
}

// FUZZ_RUN_TRACE=1 prints what a run does, for looking into one input.
static bool tracing() {
    static const bool on = getenv("FUZZ_RUN_TRACE") != nullptr;
    return on;
}

static void trace(const std::string& what) {
    if (tracing()) fprintf(stderr, "  %s\n", what.c_str());
}

void violation(const std::string& what) {
    fprintf(stderr, "\n*** broken property: %s\n", what.c_str());
    abort();
}

// Makes the key for nodes. Only A to Z are folded and separators stay as they are, so "D:/a" and
// "D:\a" are two different entries.
static std::string lower(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return out;
}

static bool is_separator(char c) { return c == '\\' || c == '/'; }

std::string helper_directory() {
    size_t last = the_world.own_path.rfind('\\');
    return last == std::string::npos ? std::string() : the_world.own_path.substr(0, last);
}

const Node* find(const std::string& path) {
    auto it = the_world.nodes.find(lower(path));
    return it == the_world.nodes.end() ? nullptr : &it->second;
}

static bool is_directory(const std::string& path) {
    const Node* node = find(path);
    return node && node->directory;
}

static bool is_file(const std::string& path) {
    const Node* node = find(path);
    return node && !node->directory;
}

static bool parent_exists(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos || is_directory(path.substr(0, slash));
}

void add(const std::string& path, bool directory) {
    // Starts at 1 so that a leading separator does not produce an entry with an empty name. For
    // "D:\apps\x.exe" the loop adds "D:" and "D:\apps", which parent_exists later relies on.
    // Entries already there are left alone.
    for (size_t i = 1; i < path.size(); i++) {
        if (!is_separator(path[i])) continue;
        std::string above = path.substr(0, i);
        if (!find(above)) the_world.nodes[lower(above)] = Node{above, 0, true};
    }
    // Files put there before the run are never empty: an empty file at the
    // log path would be one the helper made itself.
    Node node{path, directory ? 0 : the_world.next_id++, directory, directory ? 0 : 1};
    the_world.nodes[lower(path)] = node;
}

// Directories are skipped because they all carry id 0; file ids start at 1.
const Node* find_id(int id) {
    for (auto& entry : the_world.nodes)
        if (!entry.second.directory && entry.second.id == id) return &entry.second;
    return nullptr;
}

bool same_path(const std::string& a, const std::string& b) { return lower(a) == lower(b); }

// --- What the helper may pass to the system -------------------------------

static const std::vector<std::string>& args() { return the_world.args; }

// The value of the log switch, when the command line has one in its place.
static bool log_value(std::string* value) {
    if (args().empty() || args().back().compare(0, 4, "/ML=") != 0) return false;
    *value = args().back().substr(4);
    return true;
}

// The tag switch is the fourth argument from the end, and its first four characters are dropped.
// With fewer than four arguments, or nothing after those characters, the tag is empty.
static std::string tag_value() {
    if (args().size() < 4) return std::string();
    const std::string& s = args()[args().size() - 4];
    return s.size() > 4 ? s.substr(4) : std::string();
}

// A backup path is a path the helper looked at, with "-" and the tag put in.
static bool is_backup_of_a_known_path(const std::string& path) {
    std::string dash_tag = "-" + tag_value();
    if (dash_tag.size() < 2) return false;
    // Tries each occurrence, since the file's own name may contain the same text. With tag "7",
    // "D:\apps\a-7-7.exe" is accepted if "D:\apps\a-7.exe" was given to os_file_status before. The
    // match with statused is exact, case included.
    for (size_t at = path.find(dash_tag); at != std::string::npos; at = path.find(dash_tag, at + 1)) {
        std::string without = path;
        without.erase(at, dash_tag.size());
        if (without.size() <= PATH_ROOM - 1 && the_world.statused.count(without)) return true;
    }
    return false;
}

enum PathUse { USE_STATUS, USE_MOVE, USE_DELETE, USE_SPAWN };

// Paths fit their buffers, and every file the helper works on lies in the
// helper directory (its own path is never to be guessed from a cut one).
static void check_path(PathUse use, const char* path) {
    static const char* const names[] = {"status", "move", "delete", "spawn"};
    std::string p = path;
    std::string log;
    // The log may lie outside the helper directory, so its path is exempt from the directory
    // check, but only for status and delete and only when it equals the switch value byte for
    // byte. One that is too long falls through to the violation at the end.
    if ((use == USE_STATUS || use == USE_DELETE) && log_value(&log) && p == log) {
        if (p.size() <= LOG_PATH_ROOM - 1) return;  // the log probe
    } else {
        std::string directory = helper_directory() + "\\";
        if (p.compare(0, directory.size(), directory) != 0)
            violation(std::string(names[use]) + " got " + p + ", outside the helper directory " + directory);
        if (p.size() <= PATH_ROOM - 1) return;
        if ((use == USE_MOVE || use == USE_DELETE) && p.size() <= BACKUP_PATH_ROOM - 1 && is_backup_of_a_known_path(p))
            return;
    }
    violation(std::string(names[use]) + " got a path of " + std::to_string(p.size()) + " bytes: " + p);
}

// Every log entry is the program name, a message of at most MESSAGE_ROOM - 1
// bytes that ends in a line break, and one more line break.
static void check_log_entry(const std::string& text) {
    if (text.empty()) return;  // the probe
    if (text.compare(0, kPrefixLength, kPrefix) != 0) violation("log entry without the program name: " + text);
    // The shortest valid entry is the prefix and two line breaks. As violation() does not return,
    // message below holds at least one character and back() is valid.
    if (text.size() < kPrefixLength + 2 || text.back() != '\n')
        violation("log entry without its closing line break: " + text);
    std::string message = text.substr(kPrefixLength, text.size() - kPrefixLength - 1);
    if (message.size() > MESSAGE_ROOM - 1)
        violation("log message of " + std::to_string(message.size()) + " bytes");
    if (message.back() != '\n') violation("log message without its line break: " + message);
}

static unsigned long injected(Op op) {
    // Counts every call, failing or not, so bit n always means the n-th call: mask 5 fails calls 0
    // and 2. The n < 32 test keeps the shift within the mask's width; later calls are not made to
    // fail. A code of 0 means no failure, whatever the mask says.
    unsigned n = the_world.calls[op]++;
    const Injection& injection = the_world.inject[op];
    return n < 32 && (injection.mask >> n) & 1 ? injection.code : 0;
}

static int fail_with(unsigned long code) {
    the_world.last_error = code;
    the_world.error_number = error_number_for_code(code);
    return -1;
}

int run() {
    // Each argument in a block of its own size, so that reading past one is seen.
    std::vector<char*> argv;
    auto push = [&argv](const std::string& s) {
        char* copy = new char[s.size() + 1];
        memcpy(copy, s.c_str(), s.size() + 1);
        argv.push_back(copy);
    };
    push("quenderbal_helper.exe");
    for (const auto& a : args()) push(a);
    int argc = (int)argv.size();
    char** vector = new char*[argv.size() + 1];
    for (size_t i = 0; i < argv.size(); i++) vector[i] = argv[i];
    vector[argv.size()] = nullptr;

    int status;
    // setjmp gives 0 on the way in and 1 when os_exit jumps back. argv and vector are not changed
    // after this point, so they still hold their values for the cleanup on both paths.
    if (setjmp(exit_jump) == 0) {
        status = helper_main(argc, vector);
        // Any failure status has to leave through os_exit; a plain return is accepted only with 0.
        if (status != 0) violation("helper_main returned " + std::to_string(status));
    } else {
        status = the_world.exit_status;
    }
    trace("status " + std::to_string(status));
    for (char* a : argv) delete[] a;
    delete[] vector;
    return status;
}

}  // namespace fuzz_world

using fuzz_world::the_world;
namespace fw = fuzz_world;

const char os_separator = '\\';

int os_is_separator(char c) { return c == '\\' || c == '/'; }

int os_is_lead_byte(unsigned char c) { return c >= 0x81 && c <= 0x9f; }  // as in code page 932

unsigned long os_own_path(char* buf, unsigned long room) {
    if (room == 0) fw::violation("own path asked for with no room");
    if (unsigned long code = fw::injected(fw::OP_OWN_PATH)) {
        the_world.last_error = code;
        return 0;
    }
    const std::string& path = the_world.own_path;
    // A path exactly as long as the room is cut too, for lack of space for its zero: the default
    // own path has 29 bytes and needs room for 30. Returning room itself tells the caller of the
    // cut, as 0 tells of a failure.
    if (path.size() >= room) {
        // As cut as the system may leave it: no terminating zero promised.
        memcpy(buf, path.data(), room);
        the_world.last_error = ERROR_CODE_INSUFFICIENT_BUFFER;
        return room;
    }
    memcpy(buf, path.c_str(), path.size() + 1);
    return (unsigned long)path.size();
}

unsigned long os_last_error(void) { return the_world.last_error; }

int os_error_number(void) { return the_world.error_number; }

int os_file_status(const char* path, long long* size) {
    fw::check_path(fw::USE_STATUS, path);
    // Recorded before the lookup, so a path that turned out missing still counts as looked at when
    // a backup name is checked.
    the_world.statused.insert(path);
    const fw::Node* node = strpbrk(path, "*?") ? nullptr : fw::find(path);
    if (!node) {
        the_world.error_number = 2;
        return -1;
    }
    *size = node->size;
    return 0;
}

int os_move(const char* from, const char* to) {
    fw::check_path(fw::USE_MOVE, from);
    fw::check_path(fw::USE_MOVE, to);
    fw::trace(std::string("move ") + from + " -> " + to);
    // Entered before anything can fail, with done false; it turns true only at the end, so refused
    // moves stay visible too.
    the_world.moves.push_back({from, to, false});
    if (unsigned long code = fw::injected(fw::OP_MOVE)) return fw::fail_with(code);
    if (fw::is_directory(from)) return fw::fail_with(5);
    if (!fw::is_file(from)) return fw::fail_with(2);
    // An existing target is not replaced, be it a file or a directory, and a move onto the same
    // name in another case fails here as well.
    if (fw::find(to)) return fw::fail_with(183);
    if (!fw::parent_exists(to)) return fw::fail_with(3);
    // A copy, because the erase below would leave a pointer from find() dangling. The copy keeps
    // the id, which is how find_id follows a file to its new name.
    fw::Node node = *fw::find(from);
    the_world.nodes.erase(fw::lower(from));
    node.name = to;
    the_world.nodes[fw::lower(to)] = node;
    the_world.moved_ids.push_back(node.id);
    the_world.moves.back().done = true;
    return 0;
}

int os_delete(const char* path) {
    fw::check_path(fw::USE_DELETE, path);
    fw::trace(std::string("delete ") + path);
    if (unsigned long code = fw::injected(fw::OP_DELETE)) return fw::fail_with(code);
    if (fw::is_directory(path)) return fw::fail_with(5);
    if (!fw::is_file(path)) return fw::fail_with(2);
    the_world.nodes.erase(fw::lower(path));
    return 0;
}

int os_same_file(const char* a, const char* b) { return fw::lower(a) == fw::lower(b); }

int os_append(const char* path, const char* text) {
    if (strlen(path) > LOG_PATH_ROOM - 1) fw::violation("log path of " + std::to_string(strlen(path)) + " bytes");
    fw::check_log_entry(text);
    fw::trace(std::string("append ") + path + ": " + text);
    // Counted before the failures below, so an entry that could not be written still counts as
    // tried. The empty probe does not.
    if (*text) the_world.reports++;
    if (unsigned long code = fw::injected(fw::OP_APPEND)) {
        the_world.last_error = code;
        return -1;
    }
    if (!fw::parent_exists(path)) {
        the_world.last_error = 3;
        return -1;
    }
    if (fw::is_directory(path)) {
        the_world.last_error = 5;
        return -1;
    }
    if (!fw::find(path)) {
        fw::add(path, false);
        // add() gives new files a size of 1, so it is set back to 0 here; after a probe alone the
        // log stays empty and can be told from a file that was there before.
        the_world.nodes[fw::lower(path)].size = 0;
    }
    the_world.nodes[fw::lower(path)].size += (long long)strlen(text);
    return 0;
}

void os_console_write(const char* text) {
    std::string t = text;
    fw::trace("console: " + t);
    if (t.compare(0, fw::kPrefixLength, fw::kPrefix) != 0 || t.back() != '\n')
        fw::violation("console text cut or without the program name: " + t);
    the_world.reports++;
}

void os_sleep(unsigned) { the_world.sleeps++; }

int os_spawn(const char* program, char* command_line) {
    fw::check_path(fw::USE_SPAWN, program);
    size_t length = strlen(command_line);
    if (length > COMMAND_LINE_ROOM - 1) fw::violation("command line of " + std::to_string(length) + " bytes");
    // The program in quotes, then the arguments before the switches as they came.
    std::string expected = std::string("\"") + program + "\"";
    // The last four arguments are the switches and are not passed on: of six, the first two are
    // expected. Adding 4 to i rather than subtracting it from size() avoids wrapping around when
    // there are fewer than four.
    for (size_t i = 0; i + 4 < fw::args().size(); i++) expected += " " + fw::args()[i];
    if (expected != command_line) fw::violation(std::string("command line ") + command_line + " instead of " + expected);
    fw::trace(std::string("spawn ") + program + " (" + std::to_string(length) + " bytes)");
    the_world.spawns.push_back({program, command_line, false});
    if (unsigned long code = fw::injected(fw::OP_SPAWN)) {
        the_world.last_error = code;
        return -1;
    }
    if (!fw::is_file(program)) {
        the_world.last_error = fw::is_directory(program) ? 5 : 2;
        return -1;
    }
    the_world.spawns.back().started = true;
    return 0;
}

// Does not return to the helper: the status is stored first, since run() reads it after the jump.
// The exited flag is cleared only by reset(), so a second run without one would be reported here.
void os_exit(int status) {
    if (the_world.exited) fw::violation("os_exit called twice");
    the_world.exited = true;
    the_world.exit_status = status;
    std::longjmp(fw::exit_jump, 1);
}
