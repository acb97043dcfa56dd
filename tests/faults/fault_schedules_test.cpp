// Every schedule of outcomes a run can meet, tried one by one, and every
// point at which such a run can be stopped.
//
// A schedule is the list of decisions a run consumes, one per operation that
// can fail, in the order the run makes them: the own path (decided before the
// run starts), then each move, delete and process start as the helper calls
// it. Each decision either lets the operation go through (the double then does
// what the file system would do, and may still fail it, e.g. a move onto an
// existing name) or fails it with one of the codes the system gives for it.
// The schedules are walked depth first: a run takes the first choice wherever
// its prefix ends, and the next prefix bumps the last decision that has a
// choice left. A run makes at most a dozen and a half such operations, so
// every schedule is tried. Natively the walk is shared out among a process
// per core, each taking whole subtrees.
//
// Each run is judged by the rules every run keeps (tests/double/run_rules.h:
// the log, the exit status and the files agree, nothing is lost) and by what
// this setting adds (nothing outside the helper directory touched, at most
// three attempts, a tagged output and an earlier backup left alone).
//
// A run is also stopped, as a killed process or a lost power supply would
// stop it, after each of its calls: the files it leaves then must still hold
// both programs, the final path may be empty only between the move aside and
// the next move unless the move back failed (untagged), and the same command line run again from there,
// after what a launcher does on its next start, finishes the update or fails
// with its message while a program stands at the final path.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "fake_platform.h"
#include "platform.h"
#include "run_rules.h"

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
    static const std::vector<unsigned long> own_path = {0, ERROR_CODE_ACCESS_DENIED, ERROR_CODE_INVALID_PARAMETER};
    static const std::vector<unsigned long> move = {0,
                                                    ERROR_CODE_ALREADY_EXISTS,
                                                    ERROR_CODE_FILE_EXISTS,
                                                    ERROR_CODE_ACCESS_DENIED,
                                                    ERROR_CODE_SHARING_VIOLATION,
                                                    ERROR_CODE_FILE_NOT_FOUND,
                                                    ERROR_CODE_DISK_FULL};
    static const std::vector<unsigned long> remove = {0, ERROR_CODE_ACCESS_DENIED, ERROR_CODE_SHARING_VIOLATION};
    static const std::vector<unsigned long> spawn = {0, ERROR_CODE_FILE_NOT_FOUND, ERROR_CODE_ACCESS_DENIED,
                                                     ERROR_CODE_BAD_EXE_FORMAT};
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
    Files files;                     // before the run, the target included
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
         {kStarted, kOwnPathFailed, kMoveAsideFailed, kMoveInFailedRestored, kMoveInFailedNotRestored, kStartFailed}},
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
// One run of the real helper against the double.

struct Observed {
    Schedule schedule;
    int status = -1;
    Calls calls;    // moves, deletes, waits and starts, in order
    Calls appends;  // files appended to
    Files files;
    std::vector<std::string> broken;  // the rules of every run that it broke
    size_t stops = 0;                 // stops checked that no earlier schedule had reached
};

// The names a run uses, without the log, in the order a Files map keeps them.
const std::array<const std::string*, 4>& names_of_the_run() {
    static const std::array<const std::string*, 4> names = [] {
        std::array<const std::string*, 4> sorted = {&kFinal, &kTarget, &kBackup, &kTaggedOutput};
        std::sort(sorted.begin(), sorted.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
        return sorted;
    }();
    return names;
}

// The files at the names a run uses: what a stop leaves. The contents are the
// world's own, good until it changes; files() copies them.
struct NamesInUse {
    std::array<const std::string*, 4> contents;  // by names_of_the_run(); null where there is no file

    // The content at one of the names, or null.
    const std::string* at(const std::string& path) const {
        for (size_t i = 0; i < contents.size(); i++)
            if (*names_of_the_run()[i] == path) return contents[i];
        return nullptr;
    }

    Files files() const {
        Files out;
        for (size_t i = 0; i < contents.size(); i++)
            if (contents[i]) out.emplace(*names_of_the_run()[i], *contents[i]);
        return out;
    }
};

NamesInUse names_in_use() {
    NamesInUse in_use;
    for (size_t i = 0; i < in_use.contents.size(); i++) {
        const fake::Node* node = fake::find(*names_of_the_run()[i]);
        in_use.contents[i] = node && !node->directory ? &node->content : nullptr;
    }
    return in_use;
}

// Orders states as std::set<Files> does, and also takes what a stop leaves,
// so that a state seen before is found without copying it.
struct StateOrder {
    using is_transparent = void;

    // -1, 0 or 1 as the files compare with the ones in use, name and content
    // pair by pair, as a map compares.
    static int compare(const Files& files, const NamesInUse& in_use) {
        auto it = files.begin();
        for (size_t i = 0; i < in_use.contents.size(); i++) {
            const std::string* content = in_use.contents[i];
            if (!content) continue;
            if (it == files.end()) return -1;
            const std::string& name = *names_of_the_run()[i];
            if (int order = it->first.compare(name)) return order < 0 ? -1 : 1;
            if (int order = it->second.compare(*content)) return order < 0 ? -1 : 1;
            ++it;
        }
        return it == files.end() ? 0 : 1;
    }

    bool operator()(const Files& a, const Files& b) const { return a < b; }
    bool operator()(const Files& a, const NamesInUse& b) const { return compare(a, b) < 0; }
    bool operator()(const NamesInUse& a, const Files& b) const { return compare(b, a) > 0; }
};
using States = std::set<Files, StateOrder>;

// Whether a move, described by the double and followed by suffix, reads text
// ("move FROM TO" + suffix), without making the description.
bool move_reads(const fake::Call& call, const std::string& suffix, const std::string& text) {
    static const std::string kMove = "move ", kBlank = " ";
    size_t at = 0;
    for (const std::string* part : {&kMove, &call.path, &kBlank, &call.other, &suffix}) {
        if (part->size() > text.size() - at || text.compare(at, part->size(), *part) != 0) return false;
        at += part->size();
    }
    return at == text.size();
}

// Whether the final path may be empty once the first made calls are made:
// after the move aside, it stays empty only until the next move, unless
// putting the old program back was tried and failed. Across a wait, the log
// or the exit it is empty only then.
bool may_be_empty(size_t made) {
    // The moves looked for, as the double describes them, a failed one with
    // " failed" after it.
    static const std::string aside = "move " + kFinal + " " + kBackup;
    static const std::string back_failed = "move " + kBackup + " " + kFinal + " failed";
    static const std::string kNone, kFailed = " failed";
    const auto& calls = fake::world().calls;
    size_t from = made;
    while (from > 0 && !(calls[from - 1].error == 0 && calls[from - 1].op == fake::Op::move &&
                         move_reads(calls[from - 1], kNone, aside)))
        from--;
    if (from == 0) return false;
    const fake::Call* last_move = nullptr;
    for (size_t i = from; i < made; i++) {
        const fake::Call& call = calls[i];
        bool waits = call.op == fake::Op::sleep || call.op == fake::Op::append || call.op == fake::Op::exit;
        if (waits && !(last_move && move_reads(*last_move, last_move->error ? kFailed : kNone, back_failed)))
            return false;
        if (call.op == fake::Op::move) last_move = &call;
    }
    return true;
}

// What a run stopped at this point, with these files at the names it uses,
// leaves broken.
std::vector<std::string> broken_at_stop(const Scenario& scenario, const fake::RunFiles& run_files,
                                        const NamesInUse& files, size_t made) {
    std::vector<std::string> broken = fake::broken_losses(run_files);
    static const std::string kNothing = "(nothing)";
    auto at = [&](const std::string& path) -> const std::string& {
        const std::string* content = files.at(path);
        return content ? *content : kNothing;
    };
    bool updated = at(kFinal) == kNewProgram;
    if (!updated && at(kTarget) != kNewProgram) broken.push_back("the new program is under no name of the run");
    if (scenario.tagged) {
        if (at(kTaggedOutput) != kTaggedProgram) broken.push_back("the tagged output file was touched");
    } else {
        if (!updated && at(kFinal) != kOldProgram && at(kBackup) != kOldProgram)
            broken.push_back("the old program is under no name of the run");
        if (!files.at(kFinal) && !may_be_empty(made))
            broken.push_back("the final path is empty across a wait, with the old program not tried back");
    }
    if (scenario.files.count(kBackup) && at(kBackup) != kEarlierBackup)
        broken.push_back("the backup left by an earlier run was changed or removed");
    return broken;
}

// Runs one schedule with the scenario's arguments; each state a stop would
// leave that no earlier schedule reached is checked there and added to
// states, for the run again.
Observed run_schedule(const Scenario& scenario, const std::vector<std::string>& args, const std::vector<size_t>& prefix,
                      States* states) {
    Observed run;
    set_up_world(scenario);
    fake::World& world = fake::world();
    const fake::RunFiles run_files = fake::note_run_files(scenario.tagged ? kTaggedOutput : kFinal, kTarget);

    // The calls before the last decision of the prefix were made, with the
    // same outcomes, by the schedule before this one: stops there are old.
    size_t first_new_call = prefix.empty() ? 0 : SIZE_MAX;
    auto decide = [&](Kind kind, std::string&& operation) {
        size_t at = run.schedule.size();
        if (at + 1 == prefix.size()) first_new_call = world.calls.empty() ? 0 : world.calls.size() - 1;
        run.schedule.push_back({kind, std::move(operation), at < prefix.size() ? prefix[at] : 0});
        return run.schedule.back().code();
    };
    // A stop once made calls have been made.
    auto stop_here = [&](size_t made) {
        run.stops++;
        const NamesInUse files = names_in_use();
        for (const auto& b : broken_at_stop(scenario, run_files, files, made))
            run.broken.push_back("stopped after " + fake::describe(world.calls[made - 1]) + ": " + b);
        if (states->find(files) == states->end()) states->insert(files.files());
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
    // The watcher sees call i before it is made, so the world is as a stop
    // right after call i - 1 would leave it.
    world.watch = [&](const fake::Call& call) {
        size_t i = world.calls.size() - 1;
        if (i >= 1 && i - 1 >= first_new_call && first_new_call != SIZE_MAX) stop_here(i);
        for (const auto& b : fake::broken_by_call(run_files, call)) run.broken.push_back(b);
    };
    run.status = fake::run(args);
    world.inject = nullptr;
    world.watch = nullptr;
    stop_here(world.calls.size());  // right after the last call: as the run left it
    for (const auto& b : fake::broken_by_run(run_files, run.status)) run.broken.push_back(b);
    for (const auto& started : world.spawns)
        if (started.command_line != kCommandLine) run.broken.push_back("started with " + started.command_line);

    run.calls = fake::actions();
    for (const auto& call : world.calls)
        if (call.op == fake::Op::append) run.appends.push_back(fake::describe(call));
    run.files = fake::files();
    return run;
}

// The same command line again, with nothing failing, from a state a stop
// left, after what a launcher does on its next start: a final path missing
// beside a backup is an update stopped half way, and the backup goes back.
std::vector<std::string> broken_on_the_run_again(const Scenario& scenario, const Files& state) {
    fake::reset();
    fake::put_directory(kLogDirectory);
    for (const auto& f : state) fake::put_file(f.first, f.second);
    if (!scenario.tagged && !fake::has_file(kFinal) && fake::has_file(kBackup))
        os_move(kBackup.c_str(), kFinal.c_str());
    int status = fake::run(arguments(scenario));
    std::string log = fake::log_text(kLog);
    std::vector<std::string> broken;
    if (status == 0 && fake::content(kFinal) != kNewProgram)
        broken.push_back("a start without the new program in place");
    if (status != 0 && log.find(", exit.") == std::string::npos) broken.push_back("a failure without its message");
    if (status != 0 && !fake::has_file(kFinal)) broken.push_back("a failure with no program at the final path");
    if (broken.empty()) return broken;
    std::string where = "run again from:";
    for (const auto& f : state) where += " " + f.first + "=" + f.second + ";";
    for (auto& b : broken) b = where + " " + b;
    return broken;
}

// ---------------------------------------------------------------------------
// The checks

bool inside_directory(std::string_view path) {
    static const std::string inside = kDirectory + "\\";
    return path.substr(0, inside.size()) == inside;
}

size_t count_of(const Calls& calls, const std::string& call) {
    return (size_t)std::count(calls.begin(), calls.end(), call);
}

// White space to a stream in the classic locale: where a word read with >> ends.
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Hands each word of a text after its first to take, the words split as >>
// reads them from a stream.
template <typename Take>
void each_word_after_the_first(std::string_view text, Take take) {
    bool first = true;
    for (size_t at = 0;;) {
        while (at < text.size() && is_blank(text[at])) at++;
        if (at == text.size()) return;
        size_t end = at;
        while (end < text.size() && !is_blank(text[end])) end++;
        if (!first) take(text.substr(at, end - at));
        first = false;
        at = end;
    }
}

// What this setting adds to the rules of every run. (A rule's text is made
// only when the rule is broken.)
std::vector<std::string> broken_rules(const Scenario& scenario, const Observed& run) {
    static const std::string target_move = "move " + kTarget + " " + kFinal;
    static const std::string move_aside = "move " + kFinal + " " + kBackup;
    static const std::string final_delete = "delete " + kFinal;
    static const std::string move_back = "move " + kBackup + " " + kFinal;
    static const std::string log_append = "append " + kLog;
    static const std::string kNothing = "(nothing)";
    std::vector<std::string> broken;
    const Files& files = run.files;
    auto at = [&](const std::string& path) -> const std::string& {
        auto it = files.find(path);
        return it == files.end() ? kNothing : it->second;
    };

    // Left alone: the tagged output, a backup an earlier run left.
    if (scenario.tagged)
        for (const auto& call : run.calls)
            if (call.find(kTaggedOutput) != std::string::npos)
                broken.push_back("the tagged output file was touched: " + call);
    if (scenario.files.count(kBackup) && at(kBackup) != kEarlierBackup)
        broken.push_back("the backup left by an earlier run was changed or removed");

    // At most three attempts, one second apart.
    size_t waits = 0;
    for (const auto& call : run.calls) {
        if (call.rfind("sleep ", 0) == 0) {
            waits++;
            if (call != "sleep 1000") broken.push_back("a wait other than one second: " + call);
        }
    }
    if (waits > 2) broken.push_back(std::to_string(waits) + " waits");
    size_t attempts = waits + 1;
    if (count_of(run.calls, target_move) > attempts) broken.push_back("more target moves than attempts");
    if (count_of(run.calls, move_aside) > attempts) broken.push_back("more moves aside than attempts");
    if (count_of(run.calls, final_delete) > attempts) broken.push_back("more deletes of the final path than attempts");
    if (count_of(run.calls, move_back) > attempts) broken.push_back("more moves back than attempts");

    // Nothing outside the helper directory but the log.
    for (const auto& decision : run.schedule) {
        if (decision.kind == Kind::own_path) continue;
        each_word_after_the_first(decision.operation, [&](std::string_view path) {
            if (!inside_directory(path)) broken.push_back("outside the helper directory: " + decision.operation);
        });
    }
    for (const auto& append : run.appends)
        if (append != log_append) broken.push_back("written to: " + append);
    return broken;
}

// How a run ended, from its status, its last log entry and the files.
std::string outcome_of(const Scenario& scenario, const Observed& run) {
    static const std::string move_aside_failed = "Failed to rename '" + kFinal + "' to '" + kBackup + "'";
    static const std::string move_in_failed = "Failed to rename '" + kTarget + "' to '" + kFinal + "'";
    if (run.status == 0) return kStarted;
    auto log = run.files.find(kLog);
    const std::string_view last = log == run.files.end()
                                      ? std::string_view()
                                      : std::string_view(log->second).substr(log->second.rfind("quenderbal_helper: "));
    auto final_file = run.files.find(kFinal);
    bool old_back = final_file != run.files.end() && final_file->second == kOldProgram;
    if (last.find("Failed to get application name") != std::string::npos) return kOwnPathFailed;
    if (last.find("Unable to execute") != std::string::npos) return kStartFailed;
    if (last.find(move_aside_failed) != std::string::npos) return kMoveAsideFailed;
    if (last.find(move_in_failed) != std::string::npos)
        return scenario.tagged ? kMoveInFailed : old_back ? kMoveInFailedRestored : kMoveInFailedNotRestored;
    return "unknown: " + std::string(last);
}

// ---------------------------------------------------------------------------

struct Totals : ::testing::Environment {
    static size_t schedules, stops, scenarios;
    void TearDown() override {
        if (scenarios > 0)
            std::cout << "fault schedules checked in total: " << schedules << ", and " << stops << " stops, in "
                      << scenarios << " scenario" << (scenarios == 1 ? "" : "s") << std::endl;
    }
};
size_t Totals::schedules = 0;
size_t Totals::stops = 0;
size_t Totals::scenarios = 0;
::testing::Environment* const totals = ::testing::AddGlobalTestEnvironment(new Totals);

// ---------------------------------------------------------------------------
// The walk, in parts that run side by side

// What a walk over some of the schedules found.
struct Walk {
    size_t checked = 0, stops = 0, failing = 0;
    std::string shown;  // the first failing schedules, described
    std::set<std::string> outcomes;
    std::map<std::string, std::set<unsigned long>> codes_taken;  // per operation: every choice tried
    States states;                                               // every state a stop left
};
const size_t kShown = 5;

// The walk is cut into parts by the first decisions of a schedule: each part
// takes the subtrees whose first kPartDepth decisions hash to it, and
// together they take every schedule once. Five decisions deep, two parts of
// the Untagged walk come out within a tenth of a percent of each other. A stop is new to the first
// schedule that reaches it, whatever part that schedule is in, so the parts'
// counts add up to those of one whole walk.
const size_t kPartDepth = 5;

size_t part_of(const Schedule& schedule, size_t parts) {
    if (schedule.size() <= kPartDepth) return 0;
    size_t hash = 0;
    for (size_t i = 0; i < kPartDepth; i++) hash = hash * 31 + schedule[i].choice + 1;
    return hash % parts;
}

Walk walk_part(const Scenario& scenario, size_t part, size_t parts) {
    Walk walk;
    const std::vector<std::string> args = arguments(scenario);
    std::vector<size_t> prefix;
    Schedule last;
    do {
        States states;
        Observed run = run_schedule(scenario, args, prefix, &states);
        last = run.schedule;
        if (part_of(run.schedule, parts) != part) {
            // Another part's: the schedules below its first decisions are
            // that part's too.
            if (last.size() > kPartDepth) last.resize(kPartDepth);
            continue;
        }
        walk.states.insert(states.begin(), states.end());
        walk.checked++;
        walk.stops += run.stops;
        walk.outcomes.insert(outcome_of(scenario, run));
        for (const auto& d : run.schedule) walk.codes_taken[d.operation].insert(d.code());

        std::vector<std::string> problems = run.broken;
        for (auto& b : broken_rules(scenario, run)) problems.push_back(b);
        if (!problems.empty() && ++walk.failing <= kShown) {
            walk.shown += "\n  schedule:" + describe(run.schedule) + "\n  ends with status " +
                          std::to_string(run.status) + ":";
            for (const auto& p : problems) walk.shown += "\n    - " + p;
        }
    } while (next_prefix(last, &prefix));
    return walk;
}

// A walk as bytes, and back: the parts report to the first process.
void put(std::string& out, const std::string& text) { out += std::to_string(text.size()) + ":" + text; }
void put(std::string& out, size_t n) { put(out, std::to_string(n)); }
std::string get(const std::string& in, size_t& at) {
    size_t colon = in.find(':', at);
    size_t length = std::stoul(in.substr(at, colon - at));
    at = colon + 1 + length;
    return in.substr(colon + 1, length);
}
size_t get_number(const std::string& in, size_t& at) { return std::stoul(get(in, at)); }

std::string encode(const Walk& walk) {
    std::string out;
    put(out, walk.checked);
    put(out, walk.stops);
    put(out, walk.failing);
    put(out, walk.shown);
    put(out, walk.outcomes.size());
    for (const auto& o : walk.outcomes) put(out, o);
    put(out, walk.codes_taken.size());
    for (const auto& op : walk.codes_taken) {
        put(out, op.first);
        put(out, op.second.size());
        for (unsigned long code : op.second) put(out, (size_t)code);
    }
    put(out, walk.states.size());
    for (const auto& state : walk.states) {
        put(out, state.size());
        for (const auto& f : state) {
            put(out, f.first);
            put(out, f.second);
        }
    }
    return out;
}

// Adds a walk, as encode wrote it, to walk.
void add_encoded(const std::string& in, Walk& walk) {
    size_t at = 0;
    walk.checked += get_number(in, at);
    walk.stops += get_number(in, at);
    size_t failing = get_number(in, at);
    std::string shown = get(in, at);
    if (walk.failing < kShown) walk.shown += shown;
    walk.failing += failing;
    for (size_t n = get_number(in, at); n > 0; n--) walk.outcomes.insert(get(in, at));
    for (size_t n = get_number(in, at); n > 0; n--) {
        std::string op = get(in, at);
        for (size_t m = get_number(in, at); m > 0; m--) walk.codes_taken[op].insert(get_number(in, at));
    }
    for (size_t n = get_number(in, at); n > 0; n--) {
        Files state;
        for (size_t m = get_number(in, at); m > 0; m--) {
            std::string path = get(in, at);
            state[path] = get(in, at);
        }
        walk.states.insert(state);
    }
}

// The whole walk: natively in a process per core, each walking its part; on
// Windows in this one.
Walk walk_all(const Scenario& scenario) {
#ifdef _WIN32
    return walk_part(scenario, 0, 1);
#else
    const size_t parts = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    if (parts == 1) return walk_part(scenario, 0, 1);
    std::vector<std::pair<pid_t, int>> children;
    for (size_t part = 1; part < parts; part++) {
        int pipe_ends[2];
        if (pipe(pipe_ends) != 0) throw std::runtime_error("pipe");
        pid_t pid = fork();
        if (pid < 0) throw std::runtime_error("fork");
        if (pid == 0) {
            close(pipe_ends[0]);
            std::string bytes = encode(walk_part(scenario, part, parts));
            for (size_t done = 0; done < bytes.size();) {
                ssize_t n = write(pipe_ends[1], bytes.data() + done, bytes.size() - done);
                if (n <= 0) _exit(2);
                done += (size_t)n;
            }
            _exit(0);
        }
        close(pipe_ends[1]);
        children.push_back({pid, pipe_ends[0]});
    }
    Walk walk = walk_part(scenario, 0, parts);
    for (const auto& child : children) {
        std::string bytes;
        char buffer[65536];
        ssize_t n;
        while ((n = read(child.second, buffer, sizeof buffer)) > 0) bytes.append(buffer, (size_t)n);
        close(child.second);
        int status = 0;
        waitpid(child.first, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("a part of the walk ended with status " + std::to_string(status));
        add_encoded(bytes, walk);
    }
    return walk;
#endif
}

class FaultSchedules : public ::testing::TestWithParam<Scenario> {};

TEST_P(FaultSchedules, EveryScheduleAndEveryStopKeepsTheRules) {
    const Scenario& scenario = GetParam();
    auto start = std::chrono::steady_clock::now();
    const Walk walk = walk_all(scenario);
    std::vector<std::string> again;
    for (const auto& state : walk.states)
        for (auto& b : broken_on_the_run_again(scenario, state)) again.push_back(b);
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);

    std::cout << "fault schedules checked: " << walk.checked << ", stops: " << walk.stops
              << ", states run again: " << walk.states.size() << " (" << scenario.name << ", " << elapsed.count()
              << " ms)" << std::endl;
    Totals::schedules += walk.checked;
    Totals::stops += walk.stops;
    Totals::scenarios++;

    EXPECT_EQ(walk.failing, 0u) << walk.failing << " of " << walk.checked
                                << " schedules go wrong; the first ones:" << walk.shown;
    EXPECT_TRUE(again.empty()) << again.size() << " states go wrong when run again; the first: " << again.front();
    // The walk itself: every way a run can end was reached, and every
    // operation met every choice.
    EXPECT_EQ(walk.outcomes, scenario.outcomes);
    for (const auto& op : walk.codes_taken) {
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
