// When the launcher runs the helper again: only for a file in use, with waits
// that grow, and only while the next run ends within the budget. A failure
// taken wrongly for a held file keeps the player waiting for nothing; one
// missed fails an update that a few seconds would have let through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "retry.h"

namespace {

const std::string kProgram = "D:\\Games\\Q\\game.exe";
const std::string kNew = "D:\\Games\\Q\\game.new";
const std::string kBackup = "D:\\Games\\Q\\game-20261215T103000.exe";

// The tests' key: path_key with ASCII's upper case (the launcher's is the
// system's, after the file system has made the path full and long).
std::string key(const std::string& path) {
    return path_key(path, [](std::string text) {
        for (char& c : text)
            if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
        return text;
    });
}

std::string rename_failed(const std::string& from, const std::string& to, const std::string& error) {
    return "quenderbal_helper: Failed to rename '" + from + "' to '" + to + "', error " + error + ", exit.";
}

TEST(LauncherRetry, OnlyAMoveFailedWithError13IsTakenForAFileInUse) {
    const struct {
        std::string what, entry, in_use;
    } cases[] = {
        {"the new file held", rename_failed(kNew, kProgram, "13: Permission denied"), kNew},
        {"the program held", rename_failed(kProgram, kBackup, "13: Permission denied"), kProgram},
        {"the backup held on the way back", rename_failed(kBackup, kProgram, "13: Permission denied"), kBackup},
        {"a backup left behind", rename_failed(kProgram, kBackup, "17: File exists"), ""},
        {"the new file gone", rename_failed(kNew, kProgram, "2: No such file or directory"), ""},
        {"a full disk", rename_failed(kNew, kProgram, "28: No space left on device"), ""},
        {"another drive", rename_failed(kNew, kProgram, "18: Improper link"), ""},
        {"error 130 is not 13", rename_failed(kNew, kProgram, "130: Unknown"), ""},
        {"a file this update does not move", rename_failed("D:\\other.exe", kProgram, "13: Permission denied"), ""},
        {"a name refused", "quenderbal_helper: File name '..\\game.new' leads out of the helper directory, exit.", ""},
        {"the download missing", "quenderbal_helper: Target file '" + kNew + "' does not exist, errno=2, exit.", ""},
        {"a new program that does not start",
         "quenderbal_helper: Unable to execute '" + kProgram + ". Error Code: 193', exit.", ""},
        {"the restore's own entry", "quenderbal_helper: Failed to restore '" + kProgram + "' from '" + kBackup +
                                        "', error 13: Permission denied",
         ""},
        {"no entry", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(file_in_use(c.entry, {kProgram, kNew, kBackup}, key), c.in_use) << c.what;
}

// The launcher's own names of its files need not be the helper's bytes: its
// directory may come in another case, with forward slashes, a trailing
// separator or the long-path prefix. Windows takes them for one file, and so
// must the triage, or a held download is never waited out.
TEST(LauncherRetry, KnowsItsFilesWrittenOtherwiseAsWindowsDoes) {
    const std::string held = rename_failed(kNew, kProgram, "13: Permission denied");
    const struct {
        std::string what, dir;
        bool same;
    } cases[] = {
        {"as the helper writes it", "D:\\Games\\Q", true},
        {"another case", "d:\\games\\q", true},
        {"forward slashes", "D:/Games/Q", true},
        {"a trailing separator", "D:\\Games\\Q\\", true},
        {"a doubled separator", "D:\\Games\\\\Q", true},
        {"the long-path prefix", "\\\\?\\D:\\Games\\Q", true},
        {"another directory", "D:\\Games\\Q2", false},
        {"a directory above", "D:\\Games", false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> moved = {c.dir + "\\game.exe", c.dir + "\\game.new",
                                          c.dir + "\\game-20261215T103000.exe"};
        EXPECT_EQ(file_in_use(held, moved, key), c.same ? kNew : "") << c.what;
    }
    // The entry names the file as the helper wrote it, whatever the launcher's form.
    EXPECT_EQ(file_in_use(rename_failed("d:/games/q/GAME.NEW", kProgram, "13: Permission denied"),
                          {kProgram, kNew, kBackup}, key),
              "d:/games/q/GAME.NEW");
    // A UNC path keeps its two leading separators; the drive's root its one.
    EXPECT_EQ(key("//server/share/q/"), "\\\\SERVER\\SHARE\\Q");
    EXPECT_EQ(key("C:\\"), "C:\\");
}

// A name may hold the entry's own words: every way to split it is tried.
TEST(LauncherRetry, ANameHoldingTheEntrysWordsIsSplitRight) {
    const std::string dir = "D:\\It' to 'Q";
    const std::string from = dir + "\\game.new", to = dir + "\\game.exe";
    EXPECT_EQ(file_in_use(rename_failed(from, to, "13: Permission denied"), {to, from}, key), from);
}

TEST(LauncherRetry, WaitsGrowFromHalfASecondToFourAndEndWithTheBudget) {
    const struct {
        int waits_before;
        double elapsed, last_run, budget;
        unsigned wait_ms;
    } cases[] = {
        {0, 2.2, 2.2, 20, 500},
        {1, 4.9, 2.2, 20, 1000},
        {2, 8.1, 2.2, 20, 2000},
        {3, 12.3, 2.2, 20, 4000},
        {4, 12.3, 2.2, 20, 4000},      // no longer than four seconds
        {3, 13.0, 3.0, 20, 4000},      // the next run ends right at the budget
        {3, 13.1, 3.0, 20, 0},         // and a moment later it would not
        {0, 2.2, 2.2, 4.8, 0},         // not even one more run fits
        {0, 2.2, 2.2, 0, 0},           // no budget: the first failure is final
        {0, 0.5, 0.1, 20, 500},        // a quick failure (a process start under wine)
    };
    for (const auto& c : cases)
        EXPECT_EQ(next_wait_ms(c.waits_before, c.elapsed, c.last_run, c.budget), c.wait_ms)
            << c.waits_before << " waits before, " << c.elapsed << " s gone, a run of " << c.last_run
            << " s, a budget of " << c.budget << " s";
}

// A scanner holds the new file for hold seconds from the launcher's first
// run on; a run of the helper starts after the start's cost and makes three
// attempts one second apart, the first after the hold succeeding. What the
// default budget outlasts, and where it ends.
struct Played {
    bool updated;
    double seconds;  // from the first run's start to the last run's end
};
Played play_against_a_scanner(double hold, double start_cost, double budget) {
    double now = 0;
    for (int waits = 0;; waits++) {
        double first_attempt = now + start_cost;
        for (int k = 0; k < 3; k++)
            if (first_attempt + k >= hold) return {true, first_attempt + k};
        double run = 2 + start_cost;
        now += run;
        unsigned wait = next_wait_ms(waits, now, run, budget);
        if (wait == 0) return {false, now};
        now += wait / 1000.0;
    }
}

TEST(LauncherRetry, TheDefaultBudgetOutlastsHoldsOfSecondsAndEndsWithinItself) {
    for (double start_cost : {0.0, 0.1, 1.5}) {  // natively, under wine64, in the emulated machine
        SCOPED_TRACE("a start costs " + std::to_string(start_cost) + " s");
        for (double hold : {1.5, 6.0, 12.0}) {
            Played played = play_against_a_scanner(hold, start_cost, kDefaultRetrySeconds);
            EXPECT_TRUE(played.updated) << "a hold of " << hold << " s";
        }
        Played held_for_good = play_against_a_scanner(1e9, start_cost, kDefaultRetrySeconds);
        EXPECT_FALSE(held_for_good.updated);
        EXPECT_LE(held_for_good.seconds, kDefaultRetrySeconds);
    }
}

}  // namespace
