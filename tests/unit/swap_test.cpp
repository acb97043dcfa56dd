// The swap under the schedules that matter: which move fails in which
// attempt, what is waited, what is logged, where every file ends up.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fake_platform.h"

namespace {

using Calls = std::vector<std::string>;

const std::string kGame = "D:\\apps\\game.exe";
const std::string kNew = "D:\\apps\\new.bin";
const std::string kBackup = "D:\\apps\\game-T.exe";
const std::string kTagged = "D:\\apps\\game-A1B2C3D4E5F6.exe";

std::string entry(const std::string& message) { return "quenderbal_helper: " + message + "\r\n\r\n"; }

const std::string kDoneUntagged = entry("Done\r\n\trenamed '" + kNew + "' to '" + kGame + "',\r\n\t'" + kGame +
                                        "' saved as '" + kBackup + "'");
const std::string kDoneTagged = entry("Done, renamed '" + kNew + "' to '" + kGame + "'");
const std::string kLaunching = entry("Launching '" + kGame + "'...");

// Fails the n-th call (counting from 1) of an operation on a source with a code.
struct Failures {
    std::map<std::string, std::vector<int>> attempts;  // "move FROM" or "delete PATH" -> failing call numbers
    std::map<std::string, unsigned long> codes;
    std::map<std::string, int> seen;
    unsigned long operator()(const fake::Call& call) {
        if (call.op != fake::Op::move && call.op != fake::Op::remove) return 0;
        std::string key = (call.op == fake::Op::move ? "move " : "delete ") + call.path;
        int n = ++seen[key];
        auto it = attempts.find(key);
        if (it == attempts.end()) return 0;
        for (int k : it->second)
            if (k == n || k == 0) return codes.count(key) ? codes[key] : 32;
        return 0;
    }
};

class Swap : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        fake::put_file(kGame, "old");
        fake::put_file(kNew, "new");
    }
    int run_untagged() { return fake::run({"/MZ=T", "/MO=game.exe", "/MT=new.bin", "/ML=log.txt"}); }
    int run_tagged() {
        fake::put_file(kTagged, "tagged");
        return fake::run({"/MZ=T", "/MO=game-A1B2C3D4E5F6.exe", "/MT=new.bin", "/ML=log.txt"});
    }
    void fail(const Failures& f) {
        auto shared = std::make_shared<Failures>(f);
        fake::world().inject = [shared](const fake::Call& call) { return (*shared)(call); };
    }
    // The file operations and waits, in order.
    static Calls actions() {
        Calls out;
        for (const auto& c : fake::actions())
            if (c != "delete log.txt") out.push_back(c);
        return out;
    }
    static std::string log() { return fake::log_text("log.txt"); }
};

TEST_F(Swap, UntaggedMovesAsideMovesInAndDeletesTheBackup) {
    EXPECT_EQ(run_untagged(), 0);
    // The backup goes only once the new program runs.
    EXPECT_EQ(actions(), (Calls{"move " + kGame + " " + kBackup, "delete " + kGame, "move " + kNew + " " + kGame,
                                "spawn " + kGame, "delete " + kBackup}));
    EXPECT_EQ(log(), kDoneUntagged + kLaunching);
    EXPECT_EQ(fake::content(kGame), "new");
    EXPECT_FALSE(fake::has_file(kBackup));
    EXPECT_FALSE(fake::has_file(kNew));
}

TEST_F(Swap, UntaggedKeepsABackupThatCannotBeDeleted) {
    fail({{{"delete " + kBackup, {0}}}, {{"delete " + kBackup, 5}}});
    EXPECT_EQ(run_untagged(), 0);
    EXPECT_EQ(fake::content(kGame), "new");
    EXPECT_EQ(fake::content(kBackup), "old");
    EXPECT_EQ(log(), kDoneUntagged + kLaunching);
}

TEST_F(Swap, UntaggedWithABackupLeftByAnEarlierRunGivesUpAfterThreeAttempts) {
    fake::put_file(kBackup, "older");
    EXPECT_EQ(run_untagged(), 1);
    Calls move = {"move " + kGame + " " + kBackup};
    EXPECT_EQ(actions(), (Calls{move[0], "sleep 1000", move[0], "sleep 1000", move[0]}));
    EXPECT_EQ(log(), entry("Failed to rename '" + kGame + "' to '" + kBackup + "', error 17: File exists, exit."));
    EXPECT_EQ(fake::content(kGame), "old");
    EXPECT_EQ(fake::content(kNew), "new");
    EXPECT_EQ(fake::content(kBackup), "older");
    EXPECT_TRUE(fake::world().spawns.empty());
}

TEST_F(Swap, AFileFreedDuringAWaitIsMovedAndOnlySuccessIsLogged) {
    // The old program is busy in the first attempt.
    fail({{{"move " + kGame, {1}}}, {}});
    EXPECT_EQ(run_untagged(), 0);
    EXPECT_EQ(actions(), (Calls{"move " + kGame + " " + kBackup, "sleep 1000", "move " + kGame + " " + kBackup,
                                "delete " + kGame, "move " + kNew + " " + kGame, "spawn " + kGame,
                                "delete " + kBackup}));
    EXPECT_EQ(log(), kDoneUntagged + kLaunching);

    // The new program is busy in the first two attempts: the old one goes
    // back before each wait, so the final path is never empty across one.
    SetUp();
    fail({{{"move " + kNew, {1, 2}}}, {}});
    EXPECT_EQ(run_untagged(), 0);
    Calls aside = {"move " + kGame + " " + kBackup, "delete " + kGame}, in = {"move " + kNew + " " + kGame},
          back = {"move " + kBackup + " " + kGame};
    EXPECT_EQ(actions(), (Calls{aside[0], aside[1], in[0], back[0], "sleep 1000", aside[0], aside[1], in[0], back[0],
                                "sleep 1000", aside[0], aside[1], in[0], "spawn " + kGame, "delete " + kBackup}));
    EXPECT_EQ(log(), kDoneUntagged + kLaunching);
}

TEST_F(Swap, AnOldProgramThatCannotGoBackStaysUnderTheBackupPath) {
    // Something else takes the final path while the old program is aside;
    // it is neither overwritten nor lost, and the old program waits.
    fail({{{"move " + kNew, {0}}}, {}});
    bool taken = false;
    fake::world().watch = [&taken](const fake::Call& call) {
        if (!taken && call.op == fake::Op::move && call.path == kBackup) {
            taken = true;
            fake::put_file(kGame, "other");
        }
    };
    EXPECT_EQ(run_untagged(), 1);
    Calls in = {"move " + kNew + " " + kGame}, back = {"move " + kBackup + " " + kGame};
    EXPECT_EQ(actions(), (Calls{"move " + kGame + " " + kBackup, "delete " + kGame, in[0], back[0], "sleep 1000",
                                in[0], back[0], "sleep 1000", in[0], back[0]}));
    EXPECT_EQ(log(), entry("Failed to restore '" + kGame + "' from '" + kBackup + "', error 17: File exists") +
                         entry("Failed to rename '" + kNew + "' to '" + kGame + "', error 13: Permission denied, exit."));
    EXPECT_EQ(fake::content(kGame), "other");
    EXPECT_EQ(fake::content(kBackup), "old");
    EXPECT_EQ(fake::content(kNew), "new");

    // Once it can go back, it does, and the next attempt starts afresh.
    SetUp();
    fail({{{"move " + kNew, {1, 2}}, {"move " + kBackup, {1}}}, {}});
    EXPECT_EQ(run_untagged(), 0);
    Calls aside = {"move " + kGame + " " + kBackup, "delete " + kGame};
    EXPECT_EQ(actions(), (Calls{aside[0], aside[1], in[0], back[0], "sleep 1000", in[0], back[0], "sleep 1000",
                                aside[0], aside[1], in[0], "spawn " + kGame, "delete " + kBackup}));
    EXPECT_EQ(log(), kDoneUntagged + kLaunching);
    EXPECT_FALSE(fake::has_file(kBackup));
}

TEST_F(Swap, UntaggedPutsTheOldProgramBackWhenTheNewOneCannotBeMovedIn) {
    fail({{{"move " + kNew, {0}}}, {}});
    EXPECT_EQ(run_untagged(), 1);
    Calls attempt = {"move " + kGame + " " + kBackup, "delete " + kGame, "move " + kNew + " " + kGame,
                     "move " + kBackup + " " + kGame};
    Calls expected;
    for (int k = 1; k <= 3; k++) {
        if (k > 1) expected.push_back("sleep 1000");
        expected.insert(expected.end(), attempt.begin(), attempt.end());
    }
    EXPECT_EQ(actions(), expected);
    EXPECT_EQ(log(), entry("Failed to rename '" + kNew + "' to '" + kGame + "', error 13: Permission denied, exit."));
    EXPECT_EQ(fake::content(kGame), "old");
    EXPECT_EQ(fake::content(kNew), "new");
    EXPECT_FALSE(fake::has_file(kBackup));
}

TEST_F(Swap, AFailedRestoreIsLoggedBeforeTheFailure) {
    fail({{{"move " + kNew, {0}}, {"move " + kBackup, {0}}}, {{"move " + kNew, 112}, {"move " + kBackup, 5}}});
    EXPECT_EQ(run_untagged(), 1);
    EXPECT_EQ(log(), entry("Failed to restore '" + kGame + "' from '" + kBackup + "', error 13: Permission denied") +
                         entry("Failed to rename '" + kNew + "' to '" + kGame +
                               "', error 28: No space left on device, exit."));
    EXPECT_EQ(fake::content(kBackup), "old");
    EXPECT_EQ(fake::content(kNew), "new");
}

TEST_F(Swap, TaggedReplacesTheFileAtTheFinalPathAndLeavesTheTaggedOne) {
    EXPECT_EQ(run_tagged(), 0);
    EXPECT_EQ(actions(), (Calls{"delete " + kGame, "move " + kNew + " " + kGame, "spawn " + kGame}));
    EXPECT_EQ(log(), kDoneTagged + kLaunching);
    EXPECT_EQ(fake::content(kGame), "new");
    EXPECT_EQ(fake::content(kTagged), "tagged");
}

TEST_F(Swap, TaggedRetriesDeleteAndMoveAndGivesUpAfterThreeAttempts) {
    const struct {
        std::string name;
        Failures failures;
        std::string error;
    } cases[] = {
        {"target busy throughout", {{{"move " + kNew, {0}}}, {}}, "error 13: Permission denied"},
        {"running program at the final path", {{{"delete " + kGame, {0}}}, {{"delete " + kGame, 5}}},
         "error 17: File exists"},
    };
    for (const auto& c : cases) {
        SetUp();
        fail(c.failures);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run_tagged(), 1);
        Calls attempt = {"delete " + kGame, "move " + kNew + " " + kGame};
        EXPECT_EQ(actions(), (Calls{attempt[0], attempt[1], "sleep 1000", attempt[0], attempt[1], "sleep 1000",
                                    attempt[0], attempt[1]}));
        EXPECT_EQ(log(), entry("Failed to rename '" + kNew + "' to '" + kGame + "', " + c.error + ", exit."));
        EXPECT_EQ(fake::content(kNew), "new");
        EXPECT_EQ(fake::content(kTagged), "tagged");
        EXPECT_TRUE(fake::world().spawns.empty());
    }
}

TEST_F(Swap, TaggedTargetFreedDuringTheFirstWait) {
    fail({{{"move " + kNew, {1}}}, {}});
    EXPECT_EQ(run_tagged(), 0);
    EXPECT_EQ(log(), kDoneTagged + kLaunching);
    EXPECT_EQ(fake::content(kGame), "new");
}

}  // namespace
