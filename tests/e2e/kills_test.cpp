// An untagged update stopped for real: the helper is killed at random moments
// of a run whose new file is held for a while (a scanner checking a fresh
// download), and the files it leaves are checked as a launcher would find
// them. A held file is a Windows matter, so this runs under wine only.

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

const int kHeldMs = 1500;
const unsigned kSeed = 18;

class Kills : public ::testing::Test {
protected:
    void SetUp() override {
        if (!windows()) GTEST_SKIP() << "held files are a Windows matter";
    }

    // A fresh folder: the old and the new program, told apart by a last line.
    void prepare(Sandbox& box) {
        box.put_child("game.exe");
        box.put_child("new.bin");
        old_ = read_file(box.path("game.exe")) + "old";
        new_ = read_file(box.path("new.bin")) + "new";
        write_file(box.path("game.exe"), old_);
        write_file(box.path("new.bin"), new_);
    }

    std::vector<std::string> switches(const Sandbox& box) const {
        return {"/MZ=T", "/MO=game.exe", "/MT=new.bin", "/ML=" + Sandbox::for_helper(box.root() + "/log.txt")};
    }

    // Which of the run's names holds content, or "" when none does.
    std::string where(const Sandbox& box, const std::string& content) const {
        for (const char* name : {"game.exe", "game-T.exe", "new.bin"})
            if (exists(box.path(name)) && read_file(box.path(name)) == content) return name;
        return "";
    }

    std::string old_, new_;
};

// How long the final path stays empty in one whole run, and how long the run takes.
struct Timing {
    double empty_ms = 0, run_ms = 0;
    int status = -1;
};

Timing time_a_held_run(const Sandbox& box, const std::vector<std::string>& args) {
    int holder = box.hold("new.bin", kHeldMs);
    auto start = std::chrono::steady_clock::now();
    auto last = start;
    int pid = box.start(args);
    Timing t;
    bool was_there = true;
    for (;;) {
        int status = 0;
        bool ended = has_ended(pid, &status);
        auto now = std::chrono::steady_clock::now();
        if (!was_there) t.empty_ms += std::chrono::duration<double, std::milli>(now - last).count();
        last = now;
        was_there = exists(box.path("game.exe"));
        if (ended) {
            t.status = status;
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    t.run_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    wait_pid(holder);
    return t;
}

TEST_F(Kills, TheFinalPathIsEmptyOnlyBetweenTwoMovesWhileTheNewFileIsHeld) {
    Sandbox box;
    prepare(box);
    Timing t = time_a_held_run(box, switches(box));
    printf("final path empty for %.0f ms of a %.0f ms run (new file held %d ms)\n", t.empty_ms, t.run_ms, kHeldMs);
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(read_file(box.path("game.exe")), new_);
    // Empty across a one-second wait would be 1000 ms or more.
    EXPECT_LT(t.empty_ms, 500);
}

TEST_F(Kills, AKilledUpdateLosesNothingAndTheSameCommandLineFinishesIt) {
    // How long such a run takes here, to spread the kills over all of it.
    double run_ms;
    {
        Sandbox box;
        prepare(box);
        run_ms = time_a_held_run(box, switches(box)).run_ms;
    }
    const int kills = start_cost() > 1.0 ? 10 : 20;  // the emulated machine starts slowly
    printf("killing %d runs of %.0f ms at random moments, seed %u\n", kills, run_ms, kSeed);
    std::mt19937 random(kSeed);
    std::uniform_real_distribution<double> moment(0, run_ms);
    int empty = 0, completed = 0;
    for (int i = 0; i < kills; i++) {
        Sandbox box;
        prepare(box);
        int holder = box.hold("new.bin", kHeldMs);
        double at_ms = moment(random);
        int pid = box.start(switches(box));
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(at_ms));
        kill_process(pid);
        wait_pid(pid);
        // A held file cannot be read on Windows: the hold ends with the run.
        release(holder);
        SCOPED_TRACE("kill " + std::to_string(i + 1) + " at " + std::to_string((int)at_ms) + " ms");

        // Nothing lost: each program under one of the run's names, unless the
        // update went through (the old one may then be deleted).
        std::string new_at = where(box, new_), old_at = where(box, old_);
        EXPECT_NE(new_at, "") << "the new program is gone";
        bool updated = new_at == "game.exe";
        completed += updated;
        if (!updated) EXPECT_NE(old_at, "") << "the old program is gone before the update completed";
        bool final_empty = !exists(box.path("game.exe"));
        empty += final_empty;
        if (final_empty) {
            // Stopped right after the move aside: the launcher puts the backup back.
            EXPECT_EQ(old_at, "game-T.exe");
            EXPECT_EQ(new_at, "new.bin");
            ASSERT_TRUE(rename_file(box.path("game-T.exe"), box.path("game.exe")));
        }

        // The same command line again completes the update or fails with its
        // message while a program stands at the final path.
        remove_file(box.root() + "/log.txt");
        Result again = box.run(switches(box));
        std::string log = read_file(box.root() + "/log.txt");
        if (again.status == 0) {
            EXPECT_EQ(read_file(box.path("game.exe")), new_);
        } else {
            EXPECT_NE(log.find(", exit."), std::string::npos) << log;
            EXPECT_TRUE(exists(box.path("game.exe")));
        }
        if (updated) EXPECT_EQ(again.status, 1) << "the update had completed: nothing left to do";
    }
    printf("final path empty after %d of %d kills; %d kills came after the update had completed\n", empty, kills,
           completed);
}

}  // namespace
}  // namespace e2e
