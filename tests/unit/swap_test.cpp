// The swap under the schedules that matter: which move fails in which
// attempt, what is waited, what is logged, where every file ends up. One row
// a schedule; the failures it plans read as rows of the double's own.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "platform.h"

namespace {

using Calls = std::vector<std::string>;
using Files = std::map<std::string, std::string>;
using fake::kEveryCall;
using fake::Op;

const std::string kGame = "D:\\apps\\game.exe";
const std::string kNew = "D:\\apps\\new.bin";
const std::string kBackup = "D:\\apps\\game-T.exe";
const std::string kTagged = "D:\\apps\\game-A1B2C3D4E5F6.exe";

// The steps of an attempt, as the double describes them.
const std::string kAside = "move " + kGame + " " + kBackup;
const std::string kClear = "delete " + kGame;
const std::string kIn = "move " + kNew + " " + kGame;
const std::string kBack = "move " + kBackup + " " + kGame;
const std::string kWait = "sleep 1000";
const std::string kStart = "spawn " + kGame;
const std::string kDiscard = "delete " + kBackup;

std::string entry(const std::string& message) { return "quenderbal_helper: " + message + "\r\n\r\n"; }

const std::string kDoneUntagged = entry("Done\r\n\trenamed '" + kNew + "' to '" + kGame + "',\r\n\t'" + kGame +
                                        "' saved as '" + kBackup + "'");
const std::string kDoneTagged = entry("Done, renamed '" + kNew + "' to '" + kGame + "'");
const std::string kLaunching = entry("Launching '" + kGame + "'...");

std::string failed(const std::string& from, const std::string& to, const std::string& error) {
    return entry("Failed to rename '" + from + "' to '" + to + "', " + error + ", exit.");
}

struct Schedule {
    const char* name;
    std::vector<fake::Failure> failures;
    std::function<void()> arrange;  // more to the world before the run, or nothing
    int status;
    Calls actions;  // the moves, deletes, waits and starts, in order
    std::string log;
    Files files;  // what stands at the swap's paths afterwards
};

// The old program and the new file in D:\apps, and the tagged one if asked.
void fresh_world(bool tagged) {
    fake::reset();
    fake::put_file(kGame, "old");
    fake::put_file(kNew, "new");
    if (tagged) fake::put_file(kTagged, "tagged");
}

Calls actions() {
    Calls out;
    for (const auto& c : fake::actions())
        if (c != "delete log.txt") out.push_back(c);
    return out;
}

Files swap_files() {
    Files out;
    for (const auto& path : {kGame, kNew, kBackup, kTagged})
        if (fake::has_file(path)) out[path] = fake::content(path);
    return out;
}

void run_schedules(const std::vector<Schedule>& schedules, bool tagged) {
    const std::string output = tagged ? "/MO=game-A1B2C3D4E5F6.exe" : "/MO=game.exe";
    for (const auto& s : schedules) {
        SCOPED_TRACE(s.name);
        fresh_world(tagged);
        fake::fail_calls(s.failures);
        if (s.arrange) s.arrange();
        EXPECT_EQ(fake::run({"/MZ=T", output, "/MT=new.bin", "/ML=log.txt"}), s.status);
        EXPECT_EQ(actions(), s.actions);
        EXPECT_EQ(fake::log_text("log.txt"), s.log);
        EXPECT_EQ(swap_files(), s.files);
    }
}

TEST(Swap, Untagged) {
    // A file that something else puts at the final path while the old
    // program is aside, just before the old program would go back.
    auto final_path_taken = [] {
        auto taken = std::make_shared<bool>(false);
        fake::world().watch = [taken](const fake::Call& call) {
            if (!*taken && call.op == Op::move && call.path == kBackup) {
                *taken = true;
                fake::put_file(kGame, "other");
            }
        };
    };
    // One schedule to a row, over as many lines as it needs.
    // clang-format off
    const std::vector<Schedule> schedules = {
        // The backup goes only once the new program runs.
        {"every move succeeds", {}, nullptr, 0,
         {kAside, kClear, kIn, kStart, kDiscard}, kDoneUntagged + kLaunching,
         {{kGame, "new"}}},
        {"a backup that cannot be deleted stays",
         {{Op::remove, kBackup, kEveryCall, ERROR_CODE_ACCESS_DENIED}}, nullptr, 0,
         {kAside, kClear, kIn, kStart, kDiscard}, kDoneUntagged + kLaunching,
         {{kGame, "new"}, {kBackup, "old"}}},
        {"a backup left by an earlier run stops every attempt", {}, [] { fake::put_file(kBackup, "older"); }, 1,
         {kAside, kWait, kAside, kWait, kAside}, failed(kGame, kBackup, "error 17: File exists"),
         {{kGame, "old"}, {kNew, "new"}, {kBackup, "older"}}},
        {"an old program busy in the first attempt, only success logged",
         {{Op::move, kGame, {1}, ERROR_CODE_SHARING_VIOLATION}}, nullptr, 0,
         {kAside, kWait, kAside, kClear, kIn, kStart, kDiscard}, kDoneUntagged + kLaunching,
         {{kGame, "new"}}},
        // The old program goes back before each wait: the final path is never
        // empty across one.
        {"a new file busy in the first two attempts",
         {{Op::move, kNew, {1, 2}, ERROR_CODE_SHARING_VIOLATION}}, nullptr, 0,
         {kAside, kClear, kIn, kBack, kWait, kAside, kClear, kIn, kBack, kWait, kAside, kClear, kIn, kStart,
          kDiscard},
         kDoneUntagged + kLaunching, {{kGame, "new"}}},
        {"a new file busy throughout: the old program is back",
         {{Op::move, kNew, kEveryCall, ERROR_CODE_SHARING_VIOLATION}}, nullptr, 1,
         {kAside, kClear, kIn, kBack, kWait, kAside, kClear, kIn, kBack, kWait, kAside, kClear, kIn, kBack},
         failed(kNew, kGame, "error 13: Permission denied"), {{kGame, "old"}, {kNew, "new"}}},
        {"a failed move back is logged before the failure, with each move's own error",
         {{Op::move, kNew, kEveryCall, ERROR_CODE_DISK_FULL}, {Op::move, kBackup, kEveryCall, ERROR_CODE_ACCESS_DENIED}},
         nullptr, 1, {kAside, kClear, kIn, kBack, kWait, kIn, kBack, kWait, kIn, kBack},
         entry("Failed to restore '" + kGame + "' from '" + kBackup + "', error 13: Permission denied") +
             failed(kNew, kGame, "error 28: No space left on device"),
         {{kNew, "new"}, {kBackup, "old"}}},
        // Neither the other file nor the old program is overwritten or lost.
        {"something else takes the final path: the old program waits aside",
         {{Op::move, kNew, kEveryCall, ERROR_CODE_SHARING_VIOLATION}}, final_path_taken, 1,
         {kAside, kClear, kIn, kBack, kWait, kIn, kBack, kWait, kIn, kBack},
         entry("Failed to restore '" + kGame + "' from '" + kBackup + "', error 17: File exists") +
             failed(kNew, kGame, "error 13: Permission denied"),
         {{kGame, "other"}, {kNew, "new"}, {kBackup, "old"}}},
        {"an old program that can go back again does, and the next attempt starts afresh",
         {{Op::move, kNew, {1, 2}, ERROR_CODE_SHARING_VIOLATION},
          {Op::move, kBackup, {1}, ERROR_CODE_SHARING_VIOLATION}},
         nullptr, 0, {kAside, kClear, kIn, kBack, kWait, kIn, kBack, kWait, kAside, kClear, kIn, kStart, kDiscard},
         kDoneUntagged + kLaunching, {{kGame, "new"}}},
    };
    // clang-format on
    run_schedules(schedules, false);
}

TEST(Swap, Tagged) {
    // One schedule to a row, over as many lines as it needs.
    // clang-format off
    const std::vector<Schedule> schedules = {
        {"the file at the final path is replaced, the tagged one left", {}, nullptr, 0,
         {kClear, kIn, kStart}, kDoneTagged + kLaunching, {{kGame, "new"}, {kTagged, "tagged"}}},
        {"a target busy throughout",
         {{Op::move, kNew, kEveryCall, ERROR_CODE_SHARING_VIOLATION}}, nullptr, 1,
         {kClear, kIn, kWait, kClear, kIn, kWait, kClear, kIn}, failed(kNew, kGame, "error 13: Permission denied"),
         {{kNew, "new"}, {kTagged, "tagged"}}},
        {"a running program at the final path",
         {{Op::remove, kGame, kEveryCall, ERROR_CODE_ACCESS_DENIED}}, nullptr, 1,
         {kClear, kIn, kWait, kClear, kIn, kWait, kClear, kIn}, failed(kNew, kGame, "error 17: File exists"),
         {{kGame, "old"}, {kNew, "new"}, {kTagged, "tagged"}}},
        {"a target freed during the first wait, only success logged",
         {{Op::move, kNew, {1}, ERROR_CODE_SHARING_VIOLATION}}, nullptr, 0,
         {kClear, kIn, kWait, kClear, kIn, kStart}, kDoneTagged + kLaunching,
         {{kGame, "new"}, {kTagged, "tagged"}}},
    };
    // clang-format on
    run_schedules(schedules, true);
}

}  // namespace
