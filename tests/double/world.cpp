// The world: a small Windows file system in memory, and the platform's calls
// that work on it. Each call is first recorded (faults.cpp), which may make
// it fail, or sent on to another world while a relay is set (runs.cpp).
#include <cstring>
#include <iterator>

#include "fake_internal.h"
#include "platform.h"

namespace fake {

const char* const kOwnPath = "D:\\apps\\quenderbal_helper.exe";

World the_world;

World& world() { return the_world; }

// Every lookup folds the path into the same buffer.
std::map<std::string, Node>::iterator find_entry(const char* path, size_t size) {
    static std::string lookup;
    fold_into(path, size, lookup);
    return the_world.nodes.find(lookup);
}

Node* find_node(const char* path, size_t size) {
    auto it = find_entry(path, size);
    return it == the_world.nodes.end() ? nullptr : &it->second;
}

Node* find_node(const std::string& path) { return find_node(path.data(), path.size()); }

const Node* find(const std::string& path) { return find_node(path); }

// A name without a separator lies in the current directory (or is a drive),
// which is always there.
bool parent_exists(const std::string& path) {
    size_t slash = last_separator(path);
    if (slash == std::string::npos) return true;
    const Node* parent = find_node(path.data(), slash);
    return parent && parent->directory;
}

unsigned long missing(const std::string& path) {
    return parent_exists(path) ? ERROR_CODE_FILE_NOT_FOUND : ERROR_CODE_PATH_NOT_FOUND;
}

// The directories missing above are found in one pass over the path, so that
// a deep path costs what it makes.
Node& make(const std::string& path, bool directory) {
    static std::vector<size_t> separators;
    inner_separators(path, separators);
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

}  // namespace fake

// --- The platform's calls on the world ------------------------------------------

using fake::Op;
using fake::the_world;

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
    if (unsigned long code = fake::begin({Op::own_path, "", "", room})) return fake::fail_call(code);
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
    fake::begin({Op::status, path, ""});
    const fake::Node* node = fake::find_node(path, strlen(path));
    if (!node) return fake::fail_call(fake::missing(path));
    *size = (long long)node->content.size();
    *is_directory = node->directory ? 1 : 0;
    return 0;
}

unsigned long os_move(const char* from_text, const char* to_text) {
    if (the_world.relay) return fake::relay(Op::move, from_text, to_text).code;
    if (unsigned long code = fake::begin({Op::move, from_text, to_text})) return fake::fail_call(code);
    // The paths as recorded, already made strings.
    const std::string& from = the_world.calls.back().path;
    const std::string& to = the_world.calls.back().other;
    fake::Node* source = fake::find_node(from);
    if (!source) return fake::fail_call(fake::missing(from));
    the_world.calls.back().id = source->id;
    const fake::Node* there = fake::find_node(to);
    // The file's own name in other letters is no other name: that renames it.
    if (there && there != source) return fake::fail_call(ERROR_CODE_ALREADY_EXISTS);
    if (!fake::parent_exists(to)) return fake::fail_call(ERROR_CODE_PATH_NOT_FOUND);
    // Not into itself (Windows 11 says 5 for this, earlier ones 32).
    if (source->directory && fake::is_below(fake::key(to), fake::key(from)))
        return fake::fail_call(ERROR_CODE_SHARING_VIOLATION);
    fake::rename(from, to);
    return 0;
}

unsigned long os_delete(const char* path) {
    if (the_world.relay) return fake::relay(Op::remove, path, "").code;
    if (unsigned long code = fake::begin({Op::remove, path, ""})) return fake::fail_call(code);
    const std::string& recorded = the_world.calls.back().path;
    auto it = fake::find_entry(recorded.data(), recorded.size());
    if (it == the_world.nodes.end()) return fake::fail_call(fake::missing(recorded));
    the_world.calls.back().id = it->second.id;
    if (it->second.directory) return fake::fail_call(ERROR_CODE_ACCESS_DENIED);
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
    if (unsigned long code = fake::begin({Op::probe, path, ""})) return fake::fail_call(code);
    const std::string& recorded = the_world.calls.back().path;
    if (!fake::parent_exists(recorded)) return fake::fail_call(ERROR_CODE_PATH_NOT_FOUND);
    auto it = fake::find_entry(recorded.data(), recorded.size());
    if (it != the_world.nodes.end() && it->second.directory) return fake::fail_call(ERROR_CODE_ACCESS_DENIED);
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
    if (unsigned long code = fake::begin({Op::append, path, text})) return fake::fail_call(code);
    const std::string& recorded = the_world.calls.back().path;
    if (!fake::parent_exists(recorded)) return fake::fail_call(ERROR_CODE_PATH_NOT_FOUND);
    fake::Node* file = fake::find_node(recorded);
    if (file && file->directory) return fake::fail_call(ERROR_CODE_ACCESS_DENIED);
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
    if (unsigned long code = fake::begin({Op::spawn, program, command_line})) return fake::fail_call(code);
    const std::string& recorded = the_world.calls.back().path;
    const fake::Node* file = fake::find_node(recorded);
    if (!file) return fake::fail_call(fake::missing(recorded));
    if (file->directory) return fake::fail_call(ERROR_CODE_ACCESS_DENIED);
    the_world.calls.back().id = file->id;
    the_world.spawns.push_back({program, command_line, file->id});
    return 0;
}
