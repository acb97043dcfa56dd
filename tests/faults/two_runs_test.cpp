// Two runs of the helper at once on the same files, beside a scanner that
// holds the download for a while and a launcher's start-up check: every order
// in which their calls can meet the files, each run the real helper on its
// own.
//
// A run is the helper against the platform double, whose calls are relayed
// (fake::World::relay) to the walk's world, the one world the runs share,
// where they are made. A run's next call follows from its command line and
// what came back from its calls before, nothing else: so it is found by
// running the helper again from its start, its calls before answered as they
// were (each must be the call it made before), up to its first new call,
// where the run is ended. The runs meet only in the files: each keeps its own
// state, as two processes of the helper do, and no run sees the other's. A
// run's next call, once found for what came back before, is not looked for
// again. A run waits at each call until the walk lets it go on: the walk
// chooses whose call comes next wherever two actors wait at a call that
// touches a file. The calls that touch none (the own path, the console, the
// waits, the exit) are made at once.
//
// The walk tries every order, depth first, each from a fresh start: the runs
// are started again and led along the choices of the order before, up to
// where the next order departs. An order ends where it reaches a state that
// an order before it reached: the files, the programs started, whether the
// scanner holds, and what each actor has done so far (for a run, every call
// it made and what came back, which is all its next steps depend on). From
// there on it would go as that one did, whose ways on are walked. So every
// state is reached and every step from it made, once; the number of orders,
// the ways from the start to an end, is counted from the steps between the
// states. Each run has a log of its own, which no other actor touches: its
// calls on it are made at once too.
//
// No call fails but as the files make it fail: a move onto a name that is
// taken, of a file that is gone, of the new file while the scanner holds it.
// So the walk is finite. The scanner holds the new file from the start and
// lets go once, at any point.
//
// Each order is judged by the rules of several runs (run_rules.h) once every
// actor has ended. Where the helper alone cannot keep them, the scenario says
// so, the walk shows the first orders that break them, and the scenario is
// walked once more as quenderbal_play lets it happen: one launcher at
// a time per game directory, so that its check and its run do not overlap
// another's (docs/play.md, One launcher at a time). That walk must hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "platform.h"
#include "run_rules.h"

namespace {

using fake::Call;
using fake::Op;
using Files = std::map<std::string, std::string>;

const std::string kLogDirectory = "D:\\logs";
const std::string kFinal = "D:\\apps\\game.exe";
const std::string kTarget = "D:\\apps\\game.new";
const std::string kTaggedName = "game-A1B2C3D4E5F6.exe";
const std::string kOtherTaggedName = "game-F6E5D4C3B2A1.exe";
// Backup tags of the form launchers give backups, so that Play's check knows the
// backups; the second is the newer.
const std::string kTag = "20261215T103000";
const std::string kLaterTag = "20261215T103000-2";
const std::string kBackup = "D:\\apps\\game-" + kTag + ".exe";
const std::string kLaterBackup = "D:\\apps\\game-" + kLaterTag + ".exe";

const std::string kNewProgram = "new program";
const std::string kOldProgram = "old program";
const std::string kTaggedProgram = "tagged program";
const std::string kReplacedProgram = "replaced program";

// ---------------------------------------------------------------------------
// Actors

enum class Kind {
    run,      // the helper with a command line
    check,    // Play's start-up check: the program file
              // missing beside a backup of its form, the newest backup goes back
    scanner,  // holds the new file from the start, lets go once
};

struct Actor {
    Kind kind;
    std::string name;
    std::string output, tag;  // a run's /MO= and /MZ=
};

// Each run has a log of its own, which no other actor touches: its calls on
// it are no choice points.
std::string log_of(const Actor& run) { return kLogDirectory + "\\" + run.name + ".log"; }

std::vector<std::string> command_line(const Actor& run) {
    return {"-x", "/MZ=" + run.tag, "/MO=" + run.output, "/MT=game.new", "/ML=" + log_of(run)};
}

// What an actor does next: a call of the double, or the scanner letting go.
struct Step {
    Call call;
    bool release = false;
};

std::string describe(const Step& step) { return step.release ? "lets go of " + kTarget : fake::describe(step.call); }

// An actor as one order meets it.
struct Live {
    const Actor* actor = nullptr;
    std::vector<fake::Outcome> outcomes;  // a run's: what came back from each of its calls
    std::string answers;                  // the same, written out
    int stage = 0;                        // a check's: how far it has come
    std::string newest;                   // a check's: the newest backup it found
    bool started = false, done = false;
    Step next;
    fake::RunRecord record;
    std::string history;  // what it has done, and what came of it
};

// ---------------------------------------------------------------------------
// Scenarios

struct Scenario {
    std::string name;
    Files files;
    std::vector<Actor> actors;
    std::string old_path;  // where the program the update replaces lies: the final path, or a tagged output
    // Every order keeps the rules, with no launcher taking turns.
    bool holds_alone;
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

const Actor kRunA = {Kind::run, "A", "game.exe", kTag};
const Actor kRunB = {Kind::run, "B", "game.exe", kTag};
const Actor kRunBLater = {Kind::run, "B", "game.exe", kLaterTag};
const Actor kTaggedA = {Kind::run, "A", kTaggedName, kTag};
const Actor kTaggedB = {Kind::run, "B", kTaggedName, kTag};
const Actor kOtherTaggedB = {Kind::run, "B", kOtherTaggedName, kTag};
const Actor kCheck = {Kind::check, "launcher", "", ""};
const Actor kScanner = {Kind::scanner, "scanner", "", ""};

const Files kUntagged = {{kFinal, kOldProgram}, {kTarget, kNewProgram}};
const Files kTagged = {{"D:\\apps\\" + kTaggedName, kTaggedProgram},
                       {"D:\\apps\\" + kOtherTaggedName, kTaggedProgram},
                       {kFinal, kReplacedProgram},
                       {kTarget, kNewProgram}};

// Whether each scenario holds alone, as the walk found it. Where it does not,
// the first orders that break the rules are shown, and the guide's "Two runs
// at once" writes them down.
std::vector<Scenario> scenarios() {
    return {
        {"UntaggedSameTag", kUntagged, {kRunA, kRunB}, kFinal, true},
        {"UntaggedTwoTags", kUntagged, {kRunA, kRunBLater}, kFinal, true},
        {"UntaggedSameTagHeld", kUntagged, {kRunA, kRunB, kScanner}, kFinal, true},
        {"UntaggedTwoTagsHeld", kUntagged, {kRunA, kRunBLater, kScanner}, kFinal, true},
        // Each run deletes what stands at the final path before its move in:
        // the other's new program, too.
        {"TaggedSameOutput", kTagged, {kTaggedA, kTaggedB}, "D:\\apps\\" + kTaggedName, false},
        {"TaggedTwoOutputs", kTagged, {kTaggedA, kOtherTaggedB}, "D:\\apps\\" + kTaggedName, false},
        {"TaggedSameOutputHeld", kTagged, {kTaggedA, kTaggedB, kScanner}, "D:\\apps\\" + kTaggedName, false},
        {"UntaggedBesideTheCheck", kUntagged, {kRunA, kCheck}, kFinal, true},
        // The check puts the old program back between the run's move aside
        // and its delete of the final path; the move in fails, and the way
        // back finds no backup.
        {"UntaggedHeldBesideTheCheck", kUntagged, {kRunA, kCheck, kScanner}, kFinal, false},
        {"TwoRunsBesideTheCheck", kUntagged, {kRunA, kRunBLater, kCheck}, kFinal, false},
    };
}

// ---------------------------------------------------------------------------
// One order

// Who may step: with turns taken, a launcher's actor (a run, the check) only
// while no other one has begun and not yet ended; the scanner always.
bool may_step(const std::vector<Live>& live, size_t i, bool turns) {
    if (live[i].done) return false;
    if (!turns || live[i].actor->kind == Kind::scanner) return true;
    for (size_t j = 0; j < live.size(); j++)
        if (j != i && live[j].actor->kind != Kind::scanner && live[j].started && !live[j].done) return false;
    return true;
}

uint64_t mix(uint64_t hash, const std::string& text) {
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    hash ^= 0x100;
    return hash * 1099511628211ull;
}

// A choice point of the walk: each actor's next step (described, to see that
// an order led along again goes the same way), who may step, who was tried,
// who is being tried.
struct Node {
    std::vector<std::string> next;
    std::vector<bool> may;
    std::vector<size_t> tried;
    size_t chosen = 0;
};

// Where an order ended: at a state reached before, or with every actor ended.
struct Order {
    uint64_t state = 0;                                                   // the state it reached
    std::vector<std::pair<std::pair<uint64_t, size_t>, uint64_t>> steps;  // each step: from a state, whose, to a state
    bool ended = false;
    std::vector<std::string> schedule;  // each step made, by whom, and how it went
    std::vector<std::string> broken;
};

// Walks every state the actors can reach, depth first, each step from each
// state once. An order is led from the start along the choices of the one
// before to where it departs, then on while it reaches states not reached
// before; it ends at a state reached before (whose way on is walked already)
// or where every actor has ended. A state is the files, the programs started,
// whether the scanner holds, and what each actor has done: for a run, every
// call it made and what came back, which is all its next steps depend on.
class Walk {
public:
    Walk(const Scenario& scenario, bool turns) : scenario_(scenario), turns_(turns) {}

    // Runs the next order; false when there is none left.
    bool next(Order* order) {
        if (started_ && !bump()) return false;
        started_ = true;
        *order = run();
        return true;
    }

private:
    // The deepest choice with an actor untried that may step becomes that
    // actor; the path below it goes.
    bool bump() {
        while (!path_.empty()) {
            Node& node = path_.back();
            node.tried.push_back(node.chosen);
            for (size_t i = 0; i < node.may.size(); i++) {
                if (node.may[i] && std::find(node.tried.begin(), node.tried.end(), i) == node.tried.end()) {
                    node.chosen = i;
                    return true;
                }
            }
            path_.pop_back();
        }
        return false;
    }

    void set_up() {
        fake::reset();
        fake::put_directory(kLogDirectory);
        for (const auto& f : scenario_.files) fake::put_file(f.first, f.second);
        first_new_id_ = fake::world().next_id;
        held_ = false;
        for (const Actor& actor : scenario_.actors) held_ |= actor.kind == Kind::scanner;
        fake::world().inject = [this](const Call& call) -> unsigned long {
            bool on_target = (call.op == Op::move || call.op == Op::remove) && fake::same_path(call.path, kTarget);
            return held_ && on_target ? ERROR_CODE_SHARING_VIOLATION : 0;
        };
    }

    uint64_t state_of(const std::vector<Live>& live) const {
        uint64_t hash = 14695981039346656037ull;
        for (const auto& entry : fake::world().nodes) {
            // A file made during the order (a log) is known by its place and
            // bytes; its identity only says when it was made.
            hash = mix(hash, entry.first);
            if (entry.second.id < first_new_id_) hash = mix(hash, std::to_string(entry.second.id));
            hash = mix(hash, entry.second.content);
        }
        for (const fake::Started& started : fake::world().spawns) hash = mix(hash, std::to_string(started.id));
        hash = mix(hash, held_ ? "held" : "free");
        for (const Live& l : live)
            hash = mix(mix(hash, l.history), l.done ? "ended" : l.started ? "begun" : "not begun");
        return hash;
    }

    // A run's next call: the helper run again from its start, each call it
    // made before answered as it was then, up to its first new one.
    Call next_call(Live& live) {
        std::string key = live.actor->name + "\n" + live.answers;
        auto known = next_calls_.find(key);
        if (known != next_calls_.end()) return known->second;
        size_t at = 0;
        Call next;
        bool stopped = false;
        std::string astray;
        fake::world().relay = [&](const Call& call) -> fake::Outcome {
            if (at < live.outcomes.size()) {
                const Call& before = live.record.calls[at];
                if (call.op == before.op && call.path == before.path && call.other == before.other &&
                    call.number == before.number)
                    return live.outcomes[at++];
                astray = fake::describe(call) + " where it made " + fake::describe(before);
            } else {
                next = call;
            }
            stopped = true;
            fake::end_run(0);
        };
        fake::reset_helper();
        int status = fake::run(command_line(*live.actor));
        fake::world().relay = nullptr;
        if (!astray.empty()) {
            ADD_FAILURE() << live.actor->name << " went another way when run again, at its call " << at + 1 << ": "
                          << astray;
            live.done = true;
            return next;
        }
        if (!stopped)
            next = Call{Op::exit, "", "", (unsigned long)status};  // it returned: the exit, as os_exit makes it
        next_calls_.emplace(std::move(key), next);
        return next;
    }

    // Makes a run's call in the world and keeps what came of it.
    void serve(Live& live, const Call& call) {
        fake::Outcome outcome = fake::serve(call);
        const Call& made = fake::world().calls.back();
        live.record.calls.push_back(made);
        live.history += fake::describe(made) + "=" + std::to_string(made.error) + "," + std::to_string(outcome.code) +
                        "," + std::to_string(outcome.size) + "," + std::to_string(outcome.same) + ";";
        if (call.op == Op::exit) {
            live.record.status = (int)call.number;
            live.done = true;
            return;
        }
        live.answers += std::to_string(outcome.code) + "," + std::to_string(outcome.size) + "," +
                        std::to_string(outcome.is_directory) + "," + std::to_string(outcome.same) + "," +
                        std::to_string(outcome.length) + "," + std::to_string(outcome.text.size()) + ":" +
                        outcome.text + ";";
        live.outcomes.push_back(std::move(outcome));
    }

    // Makes the calls of a run that touch no file but its own log, up to its
    // next one that does, or its end.
    void take_next_call(Live& live) {
        while (!live.done) {
            Call call = next_call(live);
            if (live.done) return;  // it went another way
            if (call.op != Op::own_path && call.op != Op::console && call.op != Op::sleep && call.op != Op::exit &&
                !fake::same_path(call.path, log_of(*live.actor))) {
                live.next = Step{call};
                return;
            }
            serve(live, call);
        }
    }

    // The check's next step, from how far it has come.
    void plan_check(Live& live) {
        switch (live.stage) {
        case 0: live.next = Step{{Op::status, kFinal, ""}}; break;
        case 1: live.next = Step{{Op::status, kBackup, ""}}; break;
        case 2: live.next = Step{{Op::status, kLaterBackup, ""}}; break;
        case 3: live.next = Step{{Op::move, live.newest, kFinal}}; break;
        }
    }

    void step(Live& live, std::vector<std::string>* schedule) {
        std::string made = live.actor->name + ": " + describe(live.next);
        live.started = true;
        switch (live.actor->kind) {
        case Kind::run: {
            serve(live, live.next.call);
            const Call& call = live.record.calls.back();
            if (call.error) made += " (fails " + std::to_string(call.error) + ")";
            take_next_call(live);
            break;
        }
        case Kind::check: {
            long long size;
            int directory;
            const Call& call = live.next.call;
            unsigned long code = call.op == Op::status ? os_file_status(call.path.c_str(), &size, &directory)
                                                       : os_move(call.path.c_str(), call.other.c_str());
            if (code) made += " (fails " + std::to_string(code) + ")";
            live.history += made + ";";
            if (live.stage == 0 && code == 0) live.done = true;                              // the program is there
            if ((live.stage == 1 || live.stage == 2) && code == 0) live.newest = call.path;  // listed oldest first
            if (live.stage == 2 && live.newest.empty()) live.done = true;                    // no backup
            if (live.stage == 3) live.done = true;
            live.stage++;
            if (!live.done) plan_check(live);
            break;
        }
        case Kind::scanner:
            held_ = false;
            live.done = true;
            break;
        }
        schedule->push_back(made);
    }

    Order run() {
        Order order;
        set_up();
        const fake::RunFiles files = fake::note_run_files(scenario_.old_path, kTarget);
        std::vector<Live> live(scenario_.actors.size());
        for (size_t i = 0; i < live.size(); i++) {
            live[i].actor = &scenario_.actors[i];
            live[i].record.name = live[i].actor->name;
            switch (live[i].actor->kind) {
            case Kind::run: take_next_call(live[i]); break;
            case Kind::check: plan_check(live[i]); break;
            case Kind::scanner: live[i].next = Step{{}, true}; break;
            }
        }
        order.state = state_of(live);
        for (size_t depth = 0;; depth++) {
            std::vector<std::string> next(live.size());
            std::vector<bool> may(live.size());
            bool any = false;
            for (size_t i = 0; i < live.size(); i++) {
                may[i] = may_step(live, i, turns_);
                if (!live[i].done) next[i] = describe(live[i].next);
                any |= may[i];
            }
            if (depth == path_.size()) {
                // A state reached before: its way on is walked, or being walked.
                if (!seen_.insert(order.state).second) break;
                if (!any) {
                    order.ended = true;
                    break;
                }
                Node node;
                node.next = next;
                node.may = may;
                node.chosen = (size_t)(std::find(may.begin(), may.end(), true) - may.begin());
                path_.push_back(node);
            } else if (next != path_[depth].next || may != path_[depth].may) {
                ADD_FAILURE() << "the actors went another way when led along the same order, at step " << depth;
                break;
            }
            uint64_t from = order.state;
            step(live[path_[depth].chosen], &order.schedule);
            order.state = state_of(live);
            order.steps.push_back({{from, path_[depth].chosen}, order.state});
        }
        if (order.ended) {
            std::vector<fake::RunRecord> runs;
            for (const Live& l : live)
                if (l.actor->kind == Kind::run) runs.push_back(l.record);
            order.broken = fake::broken_by_runs(files, kFinal, runs);
            for (const auto& f : scenario_.files)
                if (f.second == kTaggedProgram && fake::content(f.first) != kTaggedProgram)
                    order.broken.push_back("the tagged file " + f.first + " was touched");
        }
        return order;
    }

    const Scenario& scenario_;
    const bool turns_;
    bool started_ = false;
    bool held_ = false;
    int first_new_id_ = 0;
    std::vector<Node> path_;
    std::set<uint64_t> seen_;
    std::map<std::string, Call> next_calls_;  // a run's next call, by its name and what came back before
};

// What a walk came to: the states reached, the steps between them, the
// states where every actor has ended, and how many orders there are: every
// way from the start to an end, a way through the states.
struct Tally {
    size_t states = 0, steps = 0, ends = 0, breaking_ends = 0;
    long double orders = 0, breaking_orders = 0;
    std::map<std::string, size_t> by_rule;  // end states that break each rule
    std::vector<std::string> shown;         // the first orders that break the rules, written out
    double seconds = 0;
};

Tally walk(const Scenario& scenario, bool turns) {
    const size_t kShown = 2;
    Tally tally;
    auto start = std::chrono::steady_clock::now();
    std::map<std::pair<uint64_t, size_t>, uint64_t> step_to;  // from a state, by whose step, to a state
    std::map<uint64_t, bool> ends;                            // the end states: whether they break the rules
    Walk walk(scenario, turns);
    Order order;
    while (walk.next(&order)) {
        for (const auto& made : order.steps) step_to[made.first] = made.second;
        if (!order.ended) continue;
        ends[order.state] = !order.broken.empty();
        if (order.broken.empty()) continue;
        std::set<std::string> rules;
        for (const std::string& b : order.broken) rules.insert(b.size() > 2 && b[1] == ' ' ? b.substr(2) : b);
        for (const std::string& rule : rules) tally.by_rule[rule]++;
        if (tally.shown.size() < kShown) {
            std::string text;
            for (const std::string& s : order.schedule) text += "\n      " + s;
            text += "\n    breaks:";
            for (const std::string& b : order.broken) text += " " + b + ";";
            tally.shown.push_back(text);
        }
    }
    std::map<uint64_t, std::vector<uint64_t>> steps;  // from each state, where each of its steps leads
    for (const auto& made : step_to) steps[made.first.first].push_back(made.second);
    // The orders: the ways from each state to an end, counted from the ends back.
    std::map<uint64_t, std::pair<long double, long double>> ways;  // all, and those to an end that breaks
    std::function<std::pair<long double, long double>(uint64_t)> count = [&](uint64_t state) {
        auto known = ways.find(state);
        if (known != ways.end()) return known->second;
        std::pair<long double, long double> here(0, 0);
        auto end = ends.find(state);
        if (end != ends.end()) here = {1, end->second ? 1 : 0};
        auto out = steps.find(state);
        if (out != steps.end())
            for (uint64_t next : out->second) {
                auto below = count(next);
                here.first += below.first;
                here.second += below.second;
            }
        ways[state] = here;
        return here;
    };
    std::set<uint64_t> reached;
    for (const auto& from : steps) {
        reached.insert(from.first);
        tally.steps += from.second.size();
        for (uint64_t to : from.second) reached.insert(to);
    }
    for (const auto& end : ends) reached.insert(end.first);
    tally.states = reached.size();
    tally.ends = ends.size();
    for (const auto& end : ends) tally.breaking_ends += end.second;
    // The start: the one state that no step leads to.
    std::set<uint64_t> led_to;
    for (const auto& from : steps) led_to.insert(from.second.begin(), from.second.end());
    for (uint64_t state : reached)
        if (!led_to.count(state)) {
            auto all = count(state);
            tally.orders += all.first;
            tally.breaking_orders += all.second;
        }
    tally.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return tally;
}

std::string summary(const Tally& tally) {
    char text[512];
    snprintf(text, sizeof text,
             "%zu states, %zu steps between them, %zu end states of which %zu break the rules; "
             "%.0Lf orders of which %.0Lf break the rules (%.1f s)",
             tally.states, tally.steps, tally.ends, tally.breaking_ends, tally.orders, tally.breaking_orders,
             tally.seconds);
    std::string out = text;
    for (const auto& rule : tally.by_rule)
        out += "\n    end states where " + rule.first + ": " + std::to_string(rule.second);
    return out;
}

class TwoRuns : public ::testing::TestWithParam<Scenario> {};

TEST_P(TwoRuns, EveryOrderKeepsTheRulesOrTheLaunchersTurnsKeepThem) {
    const Scenario& scenario = GetParam();
    Tally alone = walk(scenario, false);
    std::cout << "two runs, " << scenario.name << ", every order: " << summary(alone) << std::endl;
    for (const std::string& shown : alone.shown) std::cout << "    an order that breaks them:" << shown << std::endl;
    if (scenario.holds_alone) {
        EXPECT_EQ(alone.breaking_ends, 0u) << "orders that break the rules; the first ones above";
        return;
    }
    // Written down as unsafe without the launcher's turns: the walk must
    // still find such an order, or the scenario (and the guide) say too much.
    EXPECT_GT(alone.breaking_ends, 0u) << "every order keeps the rules now: the scenario holds alone";
    Tally turns = walk(scenario, true);
    std::cout << "two runs, " << scenario.name << ", one launcher at a time: " << summary(turns) << std::endl;
    for (const std::string& shown : turns.shown) std::cout << "    an order that breaks them:" << shown << std::endl;
    EXPECT_EQ(turns.breaking_ends, 0u) << "orders that break the rules though the launchers take turns";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, TwoRuns, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

}  // namespace
