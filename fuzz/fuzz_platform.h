// A platform for fuzzing the whole run: a small Windows-like file system in
// memory, failures on demand, and a check of every call the helper makes.
// Anything the helper must never do ends the process with abort(), which
// libFuzzer reports as a finding together with the input that caused it.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace fuzz_world {

// Operations that can be made to fail, with a Windows last-error code.
enum Op { OP_MOVE, OP_DELETE, OP_APPEND, OP_SPAWN, OP_OWN_PATH, OP_COUNT };

struct Node {
    std::string name;  // as given; lookups ignore ASCII case, as Windows does
    int id = 0;        // stays with the file through moves and appends
    bool directory = false;
    long long size = 0;
};

struct Injection {
    unsigned mask = 0;  // bit n set: the n-th call of the operation (from 0) fails
    unsigned long code = 0;
};

struct Spawn {
    std::string program, command_line;
    bool started = false;
};

struct World {
    std::string own_path = "D:\\apps\\quenderbal_helper.exe";
    std::map<std::string, Node> nodes;  // lower-cased path -> file or directory
    Injection inject[OP_COUNT];
    unsigned calls[OP_COUNT] = {};

    // The arguments the helper got after its own name; the checks derive the
    // pass-through arguments, the tag and the log path from them.
    std::vector<std::string> args;

    std::set<std::string> statused;  // every path given to os_file_status
    std::vector<Spawn> spawns;
    struct Move {
        std::string from, to;
        bool done;
    };
    std::vector<Move> moves;         // every move asked for, in order
    std::vector<int> moved_ids;      // ids of the files moved successfully, in order
    int reports = 0;                 // console texts and log entries written or tried
    int sleeps = 0;
    int next_id = 1;
    unsigned long last_error = 0;
    int error_number = 0;
    bool exited = false;
    int exit_status = -1;
};

World& world();

// A fresh world (nothing but the defaults) and the log back at "logging.txt".
void reset();

// The directory the helper lives in, as it derives it: the own path up to its
// last backslash ("" when there is none).
std::string helper_directory();

// Adds a file or a directory, with every directory above it.
void add(const std::string& path, bool directory);

// The node at path (ASCII case ignored), or null.
const Node* find(const std::string& path);

// The file with this id, wherever it is now, or null.
const Node* find_id(int id);

// Whether two paths name the same place (ASCII case ignored).
bool same_path(const std::string& a, const std::string& b);

// Runs helper_main on world().args; returns the status it returned or exited with.
int run();

// Reports a broken property and aborts.
[[noreturn]] void violation(const std::string& what);

}  // namespace fuzz_world
