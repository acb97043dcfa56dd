#include "fake_platform.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "platform.h"
#include "report.h"

namespace fake {

const char* const kOwnPath = "D:\\apps\\quenderbal_helper.exe";

static World the_world;
// os_exit leaves the helper's code by a jump back to where the run began,
// carrying the status. On 64-bit Windows, longjmp unwinds the stack by its
// unwind tables, which the helper's code is built without: there it is the
// compiler's own jump, which only restores the registers.
#ifdef _WIN32
static void* exit_jump[5];
#define SET_EXIT_JUMP() __builtin_setjmp(exit_jump)
#define TAKE_EXIT_JUMP() __builtin_longjmp(fake::exit_jump, 1)
#else
static std::jmp_buf exit_jump;
#define SET_EXIT_JUMP() setjmp(exit_jump)
#define TAKE_EXIT_JUMP() std::longjmp(fake::exit_jump, 1)
#endif
static int exit_status;

World& world() { return the_world; }

// --- Names --------------------------------------------------------------------
// Windows looks a path up by its characters, not its bytes: letters in either
// case are one, both slashes separate, and a double-byte character is taken
// whole, so that its second byte (which may be 'A' or '\') stays what it is.

static bool is_lead_byte(unsigned char c) { return (c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc); }

// Puts into out the name a path of size bytes is looked up by (out keeps its
// room, so that a lookup need not allocate).
static void fold_into(const char* path, size_t size, std::string& out) {
    out.assign(path, size);
    for (size_t i = 0; i < out.size(); i++) {
        char& c = out[i];
        if (is_lead_byte((unsigned char)c))
            i++;
        else if (c == '/')
            c = '\\';
        else if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    }
}

// The name a path is looked up by.
static std::string key(const std::string& path) {
    std::string out;
    fold_into(path.data(), path.size(), out);
    return out;
}

// Where the last separator of a path is, or npos.
static size_t last_separator(const std::string& path) {
    size_t last = std::string::npos;
    for (size_t i = 0; i < path.size(); i++) {
        if (is_lead_byte((unsigned char)path[i]))
            i++;
        else if (path[i] == '\\' || path[i] == '/')
            last = i;
    }
    return last;
}

// One character of a path as it is looked up, from byte c; *trail says
// whether c is the second byte of a double-byte character, and is set for
// the next byte.
static char folded(char c, bool* trail) {
    if (*trail) {
        *trail = false;
        return c;
    }
    if (is_lead_byte((unsigned char)c)) {
        *trail = true;
        return c;
    }
    if (c == '/') return '\\';
    if (c >= 'A' && c <= 'Z') return (char)(c - 'A' + 'a');
    return c;
}

// key(a) == key(b), byte by byte, without making either.
bool same_path(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    bool a_trail = false, b_trail = false;
    for (size_t i = 0; i < a.size(); i++)
        if (folded(a[i], &a_trail) != folded(b[i], &b_trail)) return false;
    return true;
}

// --- The file system --------------------------------------------------------------

// Where the node at the first size bytes of path is in the map. Every lookup
// folds the path into the same buffer.
static std::map<std::string, Node>::iterator find_entry(const char* path, size_t size) {
    static std::string lookup;
    fold_into(path, size, lookup);
    return the_world.nodes.find(lookup);
}

// The node at the first size bytes of path, or null.
static Node* find_node(const char* path, size_t size) {
    auto it = find_entry(path, size);
    return it == the_world.nodes.end() ? nullptr : &it->second;
}

static Node* find_node(const std::string& path) { return find_node(path.data(), path.size()); }

const Node* find(const std::string& path) { return find_node(path); }

// A name without a separator lies in the current directory (or is a drive),
// which is always there.
static bool parent_exists(const std::string& path) {
    size_t slash = last_separator(path);
    if (slash == std::string::npos) return true;
    const Node* parent = find_node(path.data(), slash);
    return parent && parent->directory;
}

// The code for a name that is not there.
static unsigned long missing(const std::string& path) {
    return parent_exists(path) ? ERROR_CODE_FILE_NOT_FOUND : ERROR_CODE_PATH_NOT_FOUND;
}

// Makes a node, and the directories above it that are missing (found in one
// pass over the path, so that a deep path costs what it makes).
static Node& make(const std::string& path, bool directory) {
    static std::vector<size_t> separators;
    separators.clear();
    for (size_t i = 0; i < path.size(); i++) {
        if (is_lead_byte((unsigned char)path[i]))
            i++;
        else if ((path[i] == '\\' || path[i] == '/') && i > 0)
            separators.push_back(i);
    }
    size_t missing_from = separators.size();
    while (missing_from > 0 && !find_node(path.data(), separators[missing_from - 1])) missing_from--;
    for (size_t k = missing_from; k < separators.size(); k++) {
        std::string above = path.substr(0, separators[k]);
        the_world.nodes[key(above)] = Node{above, the_world.next_id++, true, ""};
    }
    Node& node = the_world.nodes[key(path)];
    node = Node{path, the_world.next_id++, directory, ""};
    return node;
}

void put_file(const std::string& path, const std::string& content) { make(path, false).content = content; }

void put_directory(const std::string& path) { make(path, true); }

bool has_file(const std::string& path) {
    const Node* node = find(path);
    return node && !node->directory;
}

std::string content(const std::string& path) { return has_file(path) ? find(path)->content : std::string(); }

std::string log_text(const std::string& path) { return content(path); }

const Node* find_id(int id) {
    for (const auto& entry : the_world.nodes)
        if (entry.second.id == id) return &entry.second;
    return nullptr;
}

std::map<std::string, std::string> files() {
    std::map<std::string, std::string> out;
    for (const auto& entry : the_world.nodes)
        if (!entry.second.directory) out[entry.second.path] = entry.second.content;
    return out;
}

// Whether a path ends on a character's end, not inside a double-byte one.
static bool ends_whole(const std::string& path) {
    size_t i = 0;
    while (i < path.size()) i += is_lead_byte((unsigned char)path[i]) ? 2 : 1;
    return i == path.size();
}

// Whether the node under key below lies inside the directory under key above:
// below goes on from above with a separator that is a character of its own.
static bool is_below(const std::string& below, const std::string& above) {
    return below.size() > above.size() && below[above.size()] == '\\' &&
           below.compare(0, above.size(), above) == 0 && ends_whole(above);
}

// Gives the node at from, and everything below it, the name to. Only the keys
// that begin with from's key are looked at (they sit together in the map), so
// a move costs what it moves, not the size of the world. The nodes are taken
// out of the map and put back under their new names, not copied; one whose
// new name is taken is dropped.
static void rename(const std::string& from, const std::string& to) {
    static std::string from_key, to_key;
    static std::vector<std::map<std::string, Node>::node_type> moved;
    fold_into(from.data(), from.size(), from_key);
    fold_into(to.data(), to.size(), to_key);
    const bool whole = ends_whole(from_key);
    for (auto it = the_world.nodes.lower_bound(from_key);
         it != the_world.nodes.end() && it->first.compare(0, from_key.size(), from_key) == 0;) {
        const std::string& name = it->first;
        if (name.size() == from_key.size() || (whole && name[from_key.size()] == '\\')) {
            auto next = std::next(it);
            moved.push_back(the_world.nodes.extract(it));
            // Folding keeps the length, so what follows from is the same in both.
            moved.back().key().replace(0, from_key.size(), to_key);
            moved.back().mapped().path.replace(0, from.size(), to);
            it = next;
        } else {
            ++it;
        }
    }
    for (auto& node : moved) the_world.nodes.insert(std::move(node));
    moved.clear();
}

// Appends text to out with CR LF for each line break.
static void append_crlf(std::string& out, const char* text) {
    for (const char* p = text; *p;) {
        const char* line_end = strchr(p, '\n');
        if (!line_end) {
            out += p;
            return;
        }
        out.append(p, (size_t)(line_end - p)).append("\r\n", 2);
        p = line_end + 1;
    }
}

// --- Calls ------------------------------------------------------------------------

// The word, then one or two paths, each after a blank, made in one piece.
static std::string words(const char* word, const std::string& first, const std::string* second = nullptr) {
    const size_t word_size = strlen(word);
    std::string out;
    out.reserve(word_size + 1 + first.size() + (second ? 1 + second->size() : 0));
    out.append(word, word_size).append(1, ' ').append(first);
    if (second) out.append(1, ' ').append(*second);
    return out;
}

std::string describe(const Call& call) {
    switch (call.op) {
    case Op::own_path: return "own path";
    case Op::status: return words("status", call.path);
    case Op::move: return words("move", call.path, &call.other);
    case Op::remove: return words("delete", call.path);
    case Op::same_file: return words("same file", call.path, &call.other);
    case Op::probe: return words("probe", call.path);
    case Op::append: return words("append", call.path);
    case Op::console: return "console";
    case Op::sleep: return "sleep " + std::to_string(call.number);
    case Op::spawn: return words("spawn", call.path);
    case Op::exit: break;
    }
    return "exit " + std::to_string(call.number);
}

std::vector<std::string> actions() {
    std::vector<std::string> out;
    out.reserve(the_world.calls.size());
    for (const auto& call : the_world.calls)
        if (call.op == Op::move || call.op == Op::remove || call.op == Op::sleep || call.op == Op::spawn)
            out.push_back(describe(call));
    return out;
}

// Records a call and shows it to the watcher. Returns the last-error code it
// is to fail with, for the operations that can be made to fail. Neither the
// watcher nor the injector makes calls, so the recorded call stays in place
// while they look at it.
static unsigned long begin(Call&& made) {
    the_world.calls.push_back(std::move(made));
    const Call& call = the_world.calls.back();
    if (the_world.watch) the_world.watch(call);
    switch (call.op) {
    case Op::own_path:
    case Op::move:
    case Op::remove:
    case Op::probe:
    case Op::append:
    case Op::spawn: return the_world.inject ? the_world.inject(call) : 0;
    default: return 0;
    }
}

// The current call fails with a last-error code.
static unsigned long fail(unsigned long code) {
    the_world.calls.back().error = code;
    return code;
}

void fail_calls(const std::vector<Failure>& rows) {
    auto seen = std::make_shared<std::map<std::pair<Op, std::string>, int>>();
    the_world.inject = [rows, seen](const Call& call) -> unsigned long {
        int n = ++(*seen)[{call.op, key(call.path)}];
        for (const auto& row : rows) {
            if (row.op != call.op || !same_path(row.path, call.path)) continue;
            if (row.calls.empty() || std::find(row.calls.begin(), row.calls.end(), n) != row.calls.end())
                return row.code;
        }
        return 0;
    };
}

// --- Running the helper -----------------------------------------------------------

void reset(const std::string& own_path) {
    // The room of the calls stays for the next run.
    std::vector<Call> calls = std::move(the_world.calls);
    calls.clear();
    the_world = World();
    the_world.calls = std::move(calls);
    the_world.own_path = own_path;
    if (!own_path.empty()) put_file(own_path, "helper program");
    reset_helper();
}

void reset_helper() { set_log_path("logging.txt"); }

int run(const std::vector<std::string>& args) {
    // Each argument in a block of its own size, so that reading past one is seen.
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    auto push = [&argv](const std::string& s) {
        char* copy = new char[s.size() + 1];
        memcpy(copy, s.c_str(), s.size() + 1);
        argv.push_back(copy);
    };
    push("quenderbal_helper.exe");
    for (const auto& a : args) push(a);
    int argc = (int)argv.size();
    argv.push_back(nullptr);

    int status;
    if (SET_EXIT_JUMP())
        status = exit_status;
    else
        status = helper_main(argc, argv.data());
    for (char* a : argv) delete[] a;
    return status;
}

int run_stage(const std::function<void()>& stage) {
    if (SET_EXIT_JUMP()) return exit_status;
    stage();
    return -1;
}

void end_run(int status) {
    exit_status = status;
    TAKE_EXIT_JUMP();
}

// A call sent to the relay. It is made in a place that outlives the call, so
// that the relay may end the run where it stands: a jump out of the helper
// then leaves no string behind.
static Outcome relay(Op op, const char* path, const char* other, unsigned long number = 0) {
    static Call call;
    call.op = op;
    call.path.assign(path);
    call.other.assign(other);
    call.number = number;
    return the_world.relay(call);
}

Outcome serve(const Call& call) {
    Outcome out;
    switch (call.op) {
    case Op::own_path: {
        std::vector<char> buf(call.number + 1, '\0');
        out.code = os_own_path(buf.data(), call.number, &out.length);
        out.text.assign(buf.data(), out.length < call.number ? out.length : call.number);
        break;
    }
    case Op::status: out.code = os_file_status(call.path.c_str(), &out.size, &out.is_directory); break;
    case Op::move: out.code = os_move(call.path.c_str(), call.other.c_str()); break;
    case Op::remove: out.code = os_delete(call.path.c_str()); break;
    case Op::same_file: out.same = os_same_file(call.path.c_str(), call.other.c_str()); break;
    case Op::probe: out.code = os_probe_log(call.path.c_str()); break;
    case Op::append: out.code = os_append(call.path.c_str(), call.other.c_str()); break;
    case Op::console: os_console_write(call.other.c_str()); break;
    case Op::sleep: os_sleep((unsigned)call.number); break;
    case Op::spawn: {
        std::string line = call.other;
        out.code = os_spawn(call.path.c_str(), &line[0]);
        break;
    }
    case Op::exit:
        begin(Call(call));
        the_world.exited = true;
        break;
    }
    return out;
}

}  // namespace fake

// --- The platform ------------------------------------------------------------------

using fake::Call;
using fake::Op;
using fake::the_world;

const char os_separator = '\\';

int os_is_separator(char c) { return c == '\\' || c == '/'; }

int os_is_lead_byte(unsigned char c) { return fake::is_lead_byte(c); }

int os_command_line_altered(void) { return the_world.command_line_altered; }

unsigned long os_own_path(char* buf, unsigned long room, unsigned long* length) {
    *length = 0;
    if (the_world.relay) {
        fake::Outcome out = fake::relay(Op::own_path, "", "", room);
        memcpy(buf, out.text.data(), out.text.size());
        if (out.text.size() < room) buf[out.text.size()] = '\0';
        *length = out.length;
        return out.code;
    }
    if (unsigned long code = fake::begin({Op::own_path, "", "", room})) return fake::fail(code);
    const std::string& path = the_world.own_path;
    if (path.size() >= room) {
        // As cut as the system may leave it: no terminating zero promised.
        memcpy(buf, path.data(), room);
        *length = room;
        return ERROR_CODE_INSUFFICIENT_BUFFER;
    }
    memcpy(buf, path.c_str(), path.size() + 1);
    *length = (unsigned long)path.size();
    return 0;
}

unsigned long os_file_status(const char* path, long long* size, int* is_directory) {
    if (the_world.relay) {
        fake::Outcome out = fake::relay(Op::status, path, "");
        if (out.code == 0) {
            *size = out.size;
            *is_directory = out.is_directory;
        }
        return out.code;
    }
    fake::begin({Op::status, path});
    const fake::Node* node = fake::find_node(path, strlen(path));
    if (!node) return fake::fail(fake::missing(path));
    *size = (long long)node->content.size();
    *is_directory = node->directory ? 1 : 0;
    return 0;
}

unsigned long os_move(const char* from_text, const char* to_text) {
    if (the_world.relay) return fake::relay(Op::move, from_text, to_text).code;
    if (unsigned long code = fake::begin({Op::move, from_text, to_text})) return fake::fail(code);
    // The paths as recorded, already made strings.
    const std::string& from = the_world.calls.back().path;
    const std::string& to = the_world.calls.back().other;
    fake::Node* source = fake::find_node(from);
    if (!source) return fake::fail(fake::missing(from));
    the_world.calls.back().id = source->id;
    const fake::Node* there = fake::find_node(to);
    // The file's own name in other letters is no other name: that renames it.
    if (there && there != source) return fake::fail(ERROR_CODE_ALREADY_EXISTS);
    if (!fake::parent_exists(to)) return fake::fail(ERROR_CODE_PATH_NOT_FOUND);
    // Not into itself (Windows 11 says 5 for this, earlier ones 32).
    if (source->directory && fake::is_below(fake::key(to), fake::key(from)))
        return fake::fail(ERROR_CODE_SHARING_VIOLATION);
    fake::rename(from, to);
    return 0;
}

unsigned long os_delete(const char* path) {
    if (the_world.relay) return fake::relay(Op::remove, path, "").code;
    if (unsigned long code = fake::begin({Op::remove, path})) return fake::fail(code);
    const std::string& recorded = the_world.calls.back().path;
    auto it = fake::find_entry(recorded.data(), recorded.size());
    if (it == the_world.nodes.end()) return fake::fail(fake::missing(recorded));
    the_world.calls.back().id = it->second.id;
    if (it->second.directory) return fake::fail(ERROR_CODE_ACCESS_DENIED);
    the_world.nodes.erase(it);
    return 0;
}

int os_same_file(const char* a, const char* b) {
    if (the_world.relay) return fake::relay(Op::same_file, a, b).same;
    fake::begin({Op::same_file, a, b});
    const fake::Call& call = the_world.calls.back();
    const fake::Node* first = fake::find_node(call.path);
    const fake::Node* second = fake::find_node(call.other);
    return first && second ? first->id == second->id : fake::same_path(call.path, call.other);
}

// As the system does it: one opening, through which an empty log is deleted.
unsigned long os_probe_log(const char* path) {
    if (the_world.relay) return fake::relay(Op::probe, path, "").code;
    if (unsigned long code = fake::begin({Op::probe, path})) return fake::fail(code);
    const std::string& recorded = the_world.calls.back().path;
    if (!fake::parent_exists(recorded)) return fake::fail(ERROR_CODE_PATH_NOT_FOUND);
    auto it = fake::find_entry(recorded.data(), recorded.size());
    if (it != the_world.nodes.end() && it->second.directory) return fake::fail(ERROR_CODE_ACCESS_DENIED);
    if (it != the_world.nodes.end()) {
        the_world.calls.back().id = it->second.id;
        if (!it->second.content.empty()) return 0;
        the_world.nodes.erase(it);
    }
    // Made by the opening, found empty and deleted again: nothing is left.
    the_world.calls.back().deleted = true;
    return 0;
}

unsigned long os_append(const char* path, const char* text) {
    if (the_world.relay) return fake::relay(Op::append, path, text).code;
    if (unsigned long code = fake::begin({Op::append, path, text})) return fake::fail(code);
    const std::string& recorded = the_world.calls.back().path;
    if (!fake::parent_exists(recorded)) return fake::fail(ERROR_CODE_PATH_NOT_FOUND);
    fake::Node* file = fake::find_node(recorded);
    if (file && file->directory) return fake::fail(ERROR_CODE_ACCESS_DENIED);
    if (!file) file = &fake::make(recorded, false);
    the_world.calls.back().id = file->id;
    fake::append_crlf(file->content, text);
    return 0;
}

void os_console_write(const char* text) {
    if (the_world.relay) {
        fake::relay(Op::console, "", text);
        return;
    }
    fake::begin({Op::console, "", text});
    fake::append_crlf(the_world.console, text);
}

void os_sleep(unsigned ms) {
    if (the_world.relay) {
        fake::relay(Op::sleep, "", "", ms);
        return;
    }
    fake::begin({Op::sleep, "", "", ms});
}

unsigned long os_spawn(const char* program, char* command_line) {
    if (the_world.relay) return fake::relay(Op::spawn, program, command_line).code;
    if (unsigned long code = fake::begin({Op::spawn, program, command_line})) return fake::fail(code);
    const std::string& recorded = the_world.calls.back().path;
    const fake::Node* file = fake::find_node(recorded);
    if (!file) return fake::fail(fake::missing(recorded));
    if (file->directory) return fake::fail(ERROR_CODE_ACCESS_DENIED);
    the_world.calls.back().id = file->id;
    the_world.spawns.push_back({program, command_line, file->id});
    return 0;
}

void os_exit(int status) {
    if (the_world.relay) {
        fake::relay(Op::exit, "", "", (unsigned long)status);
        fake::end_run(status);
    }
    fake::begin({Op::exit, "", "", (unsigned long)status});
    the_world.exited = true;
    fake::exit_status = status;
    TAKE_EXIT_JUMP();
}
