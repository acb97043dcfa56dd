// The platform double: a small Windows file system in memory behind every
// operation of platform.h, for the unit tests, the fault schedules and the
// fuzzers alike. Its files, one per job, are named in fake_internal.h.
//
// What it models, as Windows does it:
//   - names: looked up without regard to ASCII case, '/' the same as '\';
//     the second byte of a double-byte character (code page 932) is never a
//     letter or a separator;
//   - files and directories; a file keeps its identity through moves and
//     appends, a directory takes everything below it along when it moves;
//   - a move never replaces an existing name (183), a delete never removes a
//     directory (5), a missing name gives 2 and a missing directory above it 3;
//   - the helper's own path, the console, appends with CR LF, waits, starts;
//   - any operation that reports a last-error code fails on demand with the
//     code the test asks for.
// Every call is recorded; a watcher sees each one as it is made (the fuzzer
// checks there what the helper may pass to the system).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fake {

// A file or a directory.
struct Node {
    std::string path;  // as it was made or last moved to
    int id = 0;        // the identity: stays with it through moves and appends
    bool directory = false;
    std::string content;  // a file's bytes, CR LF as written
};

enum class Op { own_path, status, move, remove, same_file, probe, append, console, sleep, spawn, exit };

// One call of a platform function, as the helper made it.
struct Call {
    Op op;
    std::string path;   // status, remove, probe, append: the path; move: from; same_file: the first; spawn: the program
    std::string other;  // move: to; same_file: the second path; append, console: the text; spawn: the command line
    unsigned long number = 0;  // own_path: the room; sleep: milliseconds; exit: the status
    unsigned long error = 0;   // the last-error code it failed with, or 0
    int id = 0;                // the file it worked on, or 0
    bool deleted = false;      // probe: it found the log empty and deleted it
};

// "move A B", "delete P", "sleep 1000", "spawn P", "probe P", "append P", "status P", ...
std::string describe(const Call& call);

struct Started {
    std::string program, command_line;
    int id;  // the file started
};

// What a call came to, as the helper sees it: the code it returns (or, for
// same_file, whether the two are one file) and what it writes back.
struct Outcome {
    unsigned long code = 0;
    long long size = 0;        // status: the size
    int is_directory = 0;      // status: a directory
    int same = 0;              // same_file: one file
    unsigned long length = 0;  // own_path: the length given
    std::string text;          // own_path: the bytes written
};

struct World {
    std::string own_path;
    std::map<std::string, Node> nodes;  // by lookup name (see names.cpp)
    int next_id = 1;

    std::string console;                // what reached standard error, CR LF and all
    std::vector<Started> spawns;        // the programs started
    std::vector<Call> calls;            // every call, in order
    bool exited = false;                // the run ended through os_exit
    bool command_line_altered = false;  // what os_command_line_altered says

    // Decides, for the operations that report a last-error code (own_path,
    // move, remove, probe, append, spawn), whether the call fails: 0 lets it run.
    std::function<unsigned long(const Call&)> inject;
    // Sees every call when it is made, before anything happens.
    std::function<void(const Call&)> watch;
    // Set while a run is made against a world other than this one
    // (tests/faults/two_runs_test.cpp): every call goes there instead, is made
    // there with serve() or answered as it was before, and its outcome comes
    // back; the world here is not touched. The exit ends the run once it has
    // gone there. The relay may end the run where it stands (end_run).
    std::function<Outcome(const Call&)> relay;
};

// Makes a call that a run in another process relayed, in this world, as
// that run's platform function would have made it here; an exit is only
// recorded.
Outcome serve(const Call& call);

World& world();

// One row of planned failures: the calls of an operation on a path (a move's
// source) that fail, counting that operation's calls on that path from 1, and
// the last-error code they fail with. No call numbers: every call fails.
struct Failure {
    Op op;
    std::string path;
    std::vector<int> calls;
    unsigned long code;
};
const std::vector<int> kEveryCall = {};

// Plans failures, in place of any earlier plan or injector.
void fail_calls(const std::vector<Failure>& rows);

// The helper's default home.
extern const char* const kOwnPath;  // "D:\\apps\\quenderbal_helper.exe"

// A fresh world holding the helper's own program file at own_path, and the
// reporting back at its default log.
void reset(const std::string& own_path = kOwnPath);

// The helper's own state as a new process of it finds it, the world left as
// it is: for a run after another in the same process.
void reset_helper();

// Put things in place before a run; the directories above are made too. A
// file put where something is replaces it, with a new identity.
void put_file(const std::string& path, const std::string& content);
void put_directory(const std::string& path);

// What is there: the node at a path (null if none), a file's content
// ("" if none), the file with an identity wherever it is now (null if none).
const Node* find(const std::string& path);
bool has_file(const std::string& path);
std::string content(const std::string& path);
std::string log_text(const std::string& path = "logging.txt");
const Node* find_id(int id);

// Every file, by the path it has now, with its content.
std::map<std::string, std::string> files();

// Whether two paths name the same place, as Windows compares names.
bool same_path(const std::string& a, const std::string& b);

// The moves, deletes, waits and starts, in order, described.
std::vector<std::string> actions();

// Runs the helper with these arguments (its own name first is added), each in
// a heap block of just its size, and returns its exit status, whether it
// returned or exited.
int run(const std::vector<std::string>& args);

// Runs one stage of the helper: returns -1 when it came back, or the exit
// status it ended the run with.
int run_stage(const std::function<void()>& stage);

// Ends the run under way where it stands, as its exit would: run() returns
// status. For a relay that has had what it wanted of the run; nothing the
// double holds is left behind.
[[noreturn]] void end_run(int status);

}  // namespace fake
