// Every schedule of outcomes a run can meet, tried one by one.
//
// A schedule is the list of decisions a run consumes, one per operation that
// can fail, in the order the run makes them: the own path (decided before the
// run starts), then each move, delete and process start as the helper calls
// it. Each decision either lets the operation go through (the double then does
// what the file system would do, and may still fail it, e.g. a move onto an
// existing name) or fails it with one of the codes the system gives for it.
// The schedules are walked depth first: a run takes the first choice wherever
// its prefix ends, and the next prefix bumps the last decision that has a
// choice left. A run makes at most a dozen such operations, so every schedule
// is tried.
//
// After each run the file system, the exit status, the calls and the log are
// checked against rules that hold for every schedule (nothing lost, nothing
// outside the helper directory touched, at most three attempts) and against a
// small model of the run written from the rules alone, byte for byte. The
// model plays the file operations it predicts on the same double, from the
// same start, so that there is one file system and the rules of the run are
// all that is written twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "platform.h"

namespace {

using Calls = std::vector<std::string>;
using Files = std::map<std::string, std::string>;

const std::string kDirectory = "D:\\apps";
const std::string kLogDirectory = "D:\\logs";
const std::string kLog = "D:\\logs\\helper.log";
const std::string kFinal = "D:\\apps\\game.exe";
const std::string kTarget = "D:\\apps\\game.new";
const std::string kTaggedOutput = "D:\\apps\\game-A1B2C3D4E5F6.exe";
const std::string kTag = "v7";
const std::string kBackup = "D:\\apps\\game-v7.exe";
const std::vector<std::string> kPassThrough = {"-connect", "eu 1"};
const std::string kCommandLine = "\"D:\\apps\\game.exe\" -connect eu 1";

// Contents, one per file, so that each can be followed wherever it goes.
const std::string kNewProgram = "new program";
const std::string kOldProgram = "old program";            // untagged: the file at the final path
const std::string kTaggedProgram = "tagged program";      // tagged: the output file, never touched
const std::string kReplacedProgram = "replaced program";  // tagged: an older file at the final path
const std::string kEarlierBackup = "earlier backup";      // untagged: left at the backup path before

// ---------------------------------------------------------------------------
// Decisions

enum class Kind { own_path, move, remove, spawn };

// The codes a decision can take; 0 lets the operation go through.
const std::vector<unsigned long>& choices(Kind kind) {
    static const std::vector<unsigned long> own_path = {0, 5, 87};
    static const std::vector<unsigned long> move = {0, 183, 80, 5, 32, 2, 112};
    static const std::vector<unsigned long> remove = {0, 5, 32};
    static const std::vector<unsigned long> spawn = {0, 2, 5, 193};
    switch (kind) {
    case Kind::own_path: return own_path;
    case Kind::move: return move;
    case Kind::remove: return remove;
    case Kind::spawn: break;
    }
    return spawn;
}

struct Decision {
    Kind kind;
    std::string operation;  // as the double records it: "move A B", "delete A", "spawn P"
    size_t choice;          // index into choices(kind)
    unsigned long code() const { return choices(kind)[choice]; }
};
using Schedule = std::vector<Decision>;

std::string describe(const Schedule& schedule) {
    std::ostringstream out;
    for (const auto& d : schedule) {
        out << "\n    " << d.operation << ": ";
        if (d.code() == 0)
            out << "goes through";
        else
            out << "fails " << d.code();
    }
    return out.str();
}

// The prefix of the next schedule in depth-first order, or false after the last.
bool next_prefix(const Schedule& done, std::vector<size_t>* prefix) {
    for (size_t j = done.size(); j-- > 0;) {
        if (done[j].choice + 1 < choices(done[j].kind).size()) {
            prefix->clear();
            for (size_t i = 0; i < j; i++) prefix->push_back(done[i].choice);
            prefix->push_back(done[j].choice + 1);
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Scenarios

struct Scenario {
    std::string name;
    bool tagged;
    Files files;  // before the run, the target included
    std::set<std::string> outcomes;  // every way the run can end, all of which the walk must reach
};

const char* const kStarted = "new program started";
const char* const kOwnPathFailed = "own path failed";
const char* const kMoveAsideFailed = "old program could not be moved aside";
const char* const kMoveInFailed = "new program could not be moved in";
const char* const kMoveInFailedRestored = "new program could not be moved in, old one put back";
const char* const kMoveInFailedNotRestored = "new program could not be moved in nor the old one put back";
const char* const kStartFailed = "new program in place but not started";

std::vector<Scenario> scenarios() {
    return {
        {"TaggedOverAnOlderProgram",
         true,
         {{kTaggedOutput, kTaggedProgram}, {kFinal, kReplacedProgram}, {kTarget, kNewProgram}},
         {kStarted, kOwnPathFailed, kMoveInFailed, kStartFailed}},
        {"TaggedWithNothingAtTheFinalPath",
         true,
         {{kTaggedOutput, kTaggedProgram}, {kTarget, kNewProgram}},
         {kStarted, kOwnPathFailed, kMoveInFailed, kStartFailed}},
        {"Untagged",
         false,
         {{kFinal, kOldProgram}, {kTarget, kNewProgram}},
         {kStarted, kOwnPathFailed, kMoveAsideFailed, kMoveInFailedRestored, kMoveInFailedNotRestored,
          kStartFailed}},
        // The backup path is taken, so the old program can never go aside.
        {"UntaggedWithABackupLeftBehind",
         false,
         {{kFinal, kOldProgram}, {kTarget, kNewProgram}, {kBackup, kEarlierBackup}},
         {kOwnPathFailed, kMoveAsideFailed}},
    };
}

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

// The world the run and the model start from.
void set_up_world(const Scenario& scenario) {
    fake::reset();
    fake::put_directory(kLogDirectory);
    for (const auto& f : scenario.files) fake::put_file(f.first, f.second);
}

std::vector<std::string> arguments(const Scenario& scenario) {
    std::vector<std::string> args = kPassThrough;
    args.push_back("/MZ=" + kTag);
    args.push_back("/MO=" + std::string(scenario.tagged ? "game-A1B2C3D4E5F6.exe" : "game.exe"));
    args.push_back("/MT=game.new");
    args.push_back("/ML=" + kLog);
    return args;
}

// ---------------------------------------------------------------------------
// The model: what a run does under a schedule, from the rules alone.

struct Prediction {
    Calls calls;  // moves, deletes, waits and the start, in order
    Files files;  // the log included
    int status = 1;
    std::string started;  // the program started, if any
    std::string outcome;
};

std::string error_of(unsigned long code) {
    switch (code) {
    case 2: return "error 2: No such file or directory";
    case 5:
    case 32: return "error 13: Permission denied";
    case 80:
    case 183: return "error 17: File exists";
    case 112: return "error 28: No space left on device";
    }
    return "error ?";
}

class Model {
public:
    Model(const Scenario& scenario, const Schedule& schedule) : scenario_(scenario) {
        for (const auto& d : schedule) codes_.push_back(d.code());
    }

    Prediction predict() {
        set_up_world(scenario_);
        unsigned long own_path_code = decide();
        // The log probe: a new log is created empty by the probe and deleted again.
        os_append(kLog.c_str(), "");
        remove(kLog);
        if (own_path_code != 0) {
            end(kOwnPathFailed, "Failed to get application name (1), exit. Error Code: " + std::to_string(own_path_code));
        } else if (scenario_.tagged ? swap_tagged() : swap_untagged()) {
            log("Launching '" + kFinal + "'...");
            prediction_.calls.push_back("spawn " + kFinal);
            if (unsigned long code = decide()) {
                end(kStartFailed, "Unable to execute '" + kFinal + ". Error Code: " + std::to_string(code) + "', exit.");
            } else {
                prediction_.status = 0;
                prediction_.started = kFinal;
                prediction_.outcome = kStarted;
            }
        }
        prediction_.files = fake::files();
        return prediction_;
    }

private:
    unsigned long decide() { return next_ < codes_.size() ? codes_[next_++] : 0; }

    // An operation let through meets the file system as it stands: a move
    // never replaces an existing name.
    unsigned long move(const std::string& from, const std::string& to) {
        prediction_.calls.push_back("move " + from + " " + to);
        if (unsigned long code = decide()) return code;
        return os_move(from.c_str(), to.c_str());
    }

    void remove(const std::string& path) {
        prediction_.calls.push_back("delete " + path);
        if (decide() == 0) os_delete(path.c_str());
    }

    void wait() { prediction_.calls.push_back("sleep 1000"); }

    void log(const std::string& message) { os_append(kLog.c_str(), ("quenderbal_helper: " + message + "\n\n").c_str()); }

    void end(const char* outcome, const std::string& message) {
        log(message);
        prediction_.status = 1;
        prediction_.outcome = outcome;
    }

    void rename_failed(const char* outcome, const std::string& from, const std::string& to, unsigned long code) {
        end(outcome, "Failed to rename '" + from + "' to '" + to + "', " + error_of(code) + ", exit.");
    }

    // Each attempt deletes whatever is at the final path and moves the target there.
    bool swap_tagged() {
        for (int attempt = 1; attempt <= 3; attempt++) {
            if (attempt > 1) wait();
            remove(kFinal);
            unsigned long code = move(kTarget, kFinal);
            if (code == 0) {
                log("Done, renamed '" + kTarget + "' to '" + kFinal + "'");
                return true;
            }
            if (attempt == 3) rename_failed(kMoveInFailed, kTarget, kFinal, code);
        }
        return false;
    }

    // The old program goes aside once; the target move is tried until the
    // attempts run out, then the old program is put back.
    bool swap_untagged() {
        bool aside = false;
        for (int attempt = 1; attempt <= 3; attempt++) {
            if (attempt > 1) wait();
            if (!aside) {
                unsigned long code = move(kFinal, kBackup);
                if (code != 0) {
                    if (attempt == 3) rename_failed(kMoveAsideFailed, kFinal, kBackup, code);
                    continue;
                }
                aside = true;
                remove(kFinal);
            }
            unsigned long code = move(kTarget, kFinal);
            if (code == 0) {
                log("Done\n\trenamed '" + kTarget + "' to '" + kFinal + "',\n\t'" + kFinal + "' saved as '" + kBackup +
                    "'");
                remove(kBackup);
                return true;
            }
            if (attempt == 3) {
                const char* outcome = kMoveInFailedRestored;
                if (unsigned long restore_code = move(kBackup, kFinal)) {
                    outcome = kMoveInFailedNotRestored;
                    log("Failed to restore '" + kFinal + "' from '" + kBackup + "', " + error_of(restore_code));
                }
                rename_failed(outcome, kTarget, kFinal, code);
            }
        }
        return false;
    }

    const Scenario& scenario_;
    std::vector<unsigned long> codes_;
    size_t next_ = 0;
    Prediction prediction_;
};

// ---------------------------------------------------------------------------
// One run of the real helper against the double.

struct Observed {
    Schedule schedule;
    int status = -1;
    Calls calls;    // moves, deletes, waits and starts, in order
    Calls appends;  // files appended to
    Files files;
    std::vector<fake::Started> spawns;
};

Observed run_schedule(const Scenario& scenario, const std::vector<size_t>& prefix) {
    Observed run;
    set_up_world(scenario);
    fake::World& world = fake::world();

    auto decide = [&](Kind kind, const std::string& operation) {
        size_t at = run.schedule.size();
        run.schedule.push_back({kind, operation, at < prefix.size() ? prefix[at] : 0});
        return run.schedule.back().code();
    };
    const unsigned long own_path_code = decide(Kind::own_path, "own path");
    world.inject = [&](const fake::Call& call) -> unsigned long {
        switch (call.op) {
        case fake::Op::own_path: return own_path_code;
        case fake::Op::move: return decide(Kind::move, fake::describe(call));
        case fake::Op::remove: return decide(Kind::remove, fake::describe(call));
        case fake::Op::spawn: return decide(Kind::spawn, fake::describe(call));
        default: return 0;  // the log, never failed here
        }
    };
    run.status = fake::run(arguments(scenario));
    world.inject = nullptr;

    run.calls = fake::actions();
    for (const auto& call : world.calls)
        if (call.op == fake::Op::append) run.appends.push_back(fake::describe(call));
    run.files = fake::files();
    run.spawns = world.spawns;
    return run;
}

// ---------------------------------------------------------------------------
// The checks

bool inside_directory(const std::string& path) { return path.rfind(kDirectory + "\\", 0) == 0; }

size_t count_of(const Calls& calls, const std::string& call) {
    return (size_t)std::count(calls.begin(), calls.end(), call);
}

bool holds_content(const Files& files, const std::string& content) {
    for (const auto& f : files)
        if (f.first != kLog && f.second == content) return true;
    return false;
}

std::string last_log_entry(const Files& files) {
    auto it = files.find(kLog);
    if (it == files.end()) return "";
    size_t at = it->second.rfind("quenderbal_helper: ");
    return at == std::string::npos ? "" : it->second.substr(at);
}

// The rules every schedule keeps, whatever the model says.
std::vector<std::string> broken_rules(const Scenario& scenario, const Observed& run) {
    std::vector<std::string> broken;
    auto expect = [&](bool ok, const std::string& rule) {
        if (!ok) broken.push_back(rule);
    };
    const Files& files = run.files;
    auto at = [&](const std::string& path) {
        auto it = files.find(path);
        return it == files.end() ? std::string("(nothing)") : it->second;
    };

    // Nothing lost.
    expect(holds_content(files, kNewProgram), "the new program is gone");
    if (scenario.tagged) {
        expect(at(kTaggedOutput) == kTaggedProgram, "the tagged output file was changed or removed");
        for (const auto& call : run.calls)
            expect(call.find(kTaggedOutput) == std::string::npos, "the tagged output file was touched: " + call);
    } else {
        // Deleting the backup is the one way the old program may go, and only
        // once the new one is in place.
        auto move_in = std::find(run.calls.begin(), run.calls.end(), "move " + kTarget + " " + kFinal);
        bool backup_deleted_after_swap = at(kFinal) == kNewProgram &&
                                         std::find(move_in, run.calls.end(), "delete " + kBackup) != run.calls.end();
        expect(holds_content(files, kOldProgram) || backup_deleted_after_swap,
               "the old program is gone without a completed swap");
    }
    if (scenario.files.count(kBackup))
        expect(at(kBackup) == kEarlierBackup, "the backup left by an earlier run was changed or removed");

    // The status tells whether the new program runs from the final path.
    bool running = at(kFinal) == kNewProgram && run.spawns.size() == 1 && run.spawns[0].program == kFinal;
    expect(run.status == (running ? 0 : 1), "status " + std::to_string(run.status) + " while the new program " +
                                                (running ? "runs" : "does not run") + " from the final path");
    expect(run.spawns.size() <= 1, "more than one program started");
    if (run.status != 0)
        expect(last_log_entry(files).find(", exit.") != std::string::npos,
               "a failed run whose last log entry gives no reason: '" + last_log_entry(files) + "'");

    // At most three attempts, one second apart.
    size_t waits = 0;
    for (const auto& call : run.calls) {
        if (call.rfind("sleep ", 0) == 0) {
            waits++;
            expect(call == "sleep 1000", "a wait other than one second: " + call);
        }
    }
    expect(waits <= 2, std::to_string(waits) + " waits");
    size_t attempts = waits + 1;
    expect(count_of(run.calls, "move " + kTarget + " " + kFinal) <= attempts, "more target moves than attempts");
    expect(count_of(run.calls, "move " + kFinal + " " + kBackup) <= attempts, "more moves aside than attempts");
    expect(count_of(run.calls, "delete " + kFinal) <= attempts, "more deletes of the final path than attempts");
    expect(count_of(run.calls, "move " + kBackup + " " + kFinal) <= 1, "the old program put back more than once");

    // Nothing outside the helper directory but the log.
    for (const auto& decision : run.schedule) {
        if (decision.kind == Kind::own_path || decision.operation == "delete " + kLog) continue;
        std::istringstream words(decision.operation);
        std::string op, path;
        words >> op;
        while (words >> path) expect(inside_directory(path), "outside the helper directory: " + decision.operation);
    }
    for (const auto& append : run.appends) expect(append == "append " + kLog, "written to: " + append);
    return broken;
}

// Where the run and the model part.
std::vector<std::string> differences(const Observed& run, const Prediction& prediction) {
    std::vector<std::string> found;
    auto join = [](const Calls& calls) {
        std::string text;
        for (const auto& c : calls) text += "\n      " + c;
        return text;
    };
    auto list = [](const Files& files) {
        std::string text;
        for (const auto& f : files)
            if (f.first != kLog) text += "\n      " + f.first + ": " + f.second;
        return text;
    };
    auto log_of = [](const Files& files) {
        auto it = files.find(kLog);
        return it == files.end() ? std::string("(no log)") : it->second;
    };
    if (run.status != prediction.status)
        found.push_back("status " + std::to_string(run.status) + ", expected " + std::to_string(prediction.status));
    if (run.calls != prediction.calls)
        found.push_back("calls:" + join(run.calls) + "\n    expected:" + join(prediction.calls));
    if (log_of(run.files) != log_of(prediction.files))
        found.push_back("log:\n" + log_of(run.files) + "    expected:\n" + log_of(prediction.files));
    Files run_files = run.files, predicted_files = prediction.files;
    run_files.erase(kLog);
    predicted_files.erase(kLog);
    if (run_files != predicted_files)
        found.push_back("files:" + list(run_files) + "\n    expected:" + list(predicted_files));
    std::vector<std::string> started, expected_started;
    for (const auto& s : run.spawns) started.push_back(s.program + " with " + s.command_line);
    if (!prediction.started.empty()) expected_started.push_back(prediction.started + " with " + kCommandLine);
    if (started != expected_started)
        found.push_back("started:" + join(started) + "\n    expected:" + join(expected_started));
    return found;
}

// ---------------------------------------------------------------------------

struct Totals : ::testing::Environment {
    static size_t schedules, scenarios;
    void TearDown() override {
        if (scenarios > 0)
            std::cout << "fault schedules checked in total: " << schedules << " in " << scenarios << " scenario"
                      << (scenarios == 1 ? "" : "s") << std::endl;
    }
};
size_t Totals::schedules = 0;
size_t Totals::scenarios = 0;
::testing::Environment* const totals = ::testing::AddGlobalTestEnvironment(new Totals);

class FaultSchedules : public ::testing::TestWithParam<Scenario> {};

TEST_P(FaultSchedules, EveryScheduleKeepsTheRulesAndMatchesTheModel) {
    const Scenario& scenario = GetParam();
    const size_t kShown = 5;
    size_t checked = 0, failing = 0;
    std::string shown;
    std::set<std::string> outcomes;
    std::map<std::string, std::set<unsigned long>> codes_taken;  // per operation: every choice tried

    auto start = std::chrono::steady_clock::now();
    std::vector<size_t> prefix;
    Schedule last;
    do {
        Observed run = run_schedule(scenario, prefix);
        last = run.schedule;
        Prediction prediction = Model(scenario, run.schedule).predict();
        checked++;
        outcomes.insert(prediction.outcome);
        for (const auto& d : run.schedule) codes_taken[d.operation].insert(d.code());

        std::vector<std::string> problems = broken_rules(scenario, run);
        for (auto& d : differences(run, prediction)) problems.push_back("differs from the model in " + d);
        if (!problems.empty()) {
            if (++failing <= kShown) {
                shown += "\n  schedule:" + describe(run.schedule) + "\n  ends with status " +
                         std::to_string(run.status) + ":";
                for (const auto& p : problems) shown += "\n    - " + p;
            }
        }
    } while (next_prefix(last, &prefix));
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);

    std::cout << "fault schedules checked: " << checked << " (" << scenario.name << ", " << elapsed.count()
              << " ms)" << std::endl;
    Totals::schedules += checked;
    Totals::scenarios++;

    EXPECT_EQ(failing, 0u) << failing << " of " << checked << " schedules go wrong; the first ones:" << shown;
    // The walk itself: every way a run can end was reached, and every
    // operation met every choice.
    EXPECT_EQ(outcomes, scenario.outcomes);
    for (const auto& op : codes_taken) {
        Kind kind = op.first == "own path"              ? Kind::own_path
                    : op.first.rfind("move ", 0) == 0   ? Kind::move
                    : op.first.rfind("delete ", 0) == 0 ? Kind::remove
                                                        : Kind::spawn;
        EXPECT_EQ(op.second.size(), choices(kind).size()) << op.first;
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSchedules, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

}  // namespace
