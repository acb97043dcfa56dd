// A platform double for the unit tests: a small Windows-like file system in
// memory, every call recorded, and any call made to fail on demand.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fake {

struct File {
    std::string content;
    bool directory = false;
};

// What the double is asked to do, in order: "move A B", "delete A",
// "sleep 1000", "spawn P", "append P", "status P".
using Calls = std::vector<std::string>;

// Decides whether an operation fails: returns 0 to let it run, or the Windows
// last-error code it fails with. op is "move", "delete", "append", "spawn".
using Injector = std::function<unsigned long(const std::string& op, const std::string& a, const std::string& b)>;

struct World {
    std::map<std::string, File> files;  // full path -> file; case-insensitive lookups
    std::set<std::string> directories{"D:", "D:\\apps"};
    std::string own_path = "D:\\apps\\quenderbal_helper.exe";
    unsigned long own_path_error = 0;  // when set, the own path fails with this code
    Injector inject;
    Calls calls;
    std::string console;  // what reached standard error, CR LF and all
    struct Spawn {
        std::string program, command_line;
    };
    std::vector<Spawn> spawns;
    unsigned long last_error = 0;
    int error_number = 0;
};

World& world();

// A fresh world and the reporting back at its default log.
void reset();

// Runs the helper with these arguments (the program's own name first is
// added) and returns its exit status, whether it returned or exited.
int run(const std::vector<std::string>& args);

// Runs one stage of the helper: returns -1 when it came back, or the exit
// status it ended the run with.
int run_stage(const std::function<void()>& stage);

// Convenience for tests.
void put_file(const std::string& path, const std::string& content);
bool has_file(const std::string& path);
std::string content(const std::string& path);
std::string log_text(const std::string& path = "logging.txt");

}  // namespace fake
