// The reference launcher (examples/launcher) with the built helper: it updates
// the game or itself and hands its arguments on intact; whatever happens to the
// update, a game starts (the program as it is when the update fails or there
// is none); it puts back the program of an interrupted update and deletes the
// backups that earlier updates left. A Windows program: these run under wine
// only, and fail there when QH_LAUNCHER does not name it.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

using Args = std::vector<std::string>;

// Process starts under wine are slow, and slower still in an emulated
// machine: wait generously for what must come.
const double kPatience = 60;

// The game directory after a run that leaves nothing behind: the game and its
// record, the launcher, the helper and the log; no backup, no download.
const std::vector<std::string> kNothingLeftOver = {"game.exe", "game.exe.record", "launcher.exe",
                                                   "quenderbal_helper.exe", "update.log"};

// What a launcher prints when another one is at work in its game directory.
std::string lock_wait_line(const std::string& game_dir) {
    return "launcher: another launcher is at work in '" + Sandbox::for_helper(game_dir) +
           "'; waiting for it to finish\r\n";
}

class Launcher : public ::testing::Test {
protected:
    void SetUp() override {
        if (!windows()) GTEST_SKIP() << "the launcher is a Windows program";
        ASSERT_NE(env_value("QH_LAUNCHER"), "")
            << "QH_LAUNCHER must name the launcher.exe built beside the helper (ctest and the test kit set it)";
        box_.put_launcher("launcher.exe");
        box_.put_child("game.exe");
        write_file(box_.path("game.exe"), read_file(box_.path("game.exe")) + "old");
        box_.put_child("game.new");
    }
    // Runs the launcher from the directory above the game's.
    Result launch(const Args& args) const { return box_.run_program("launcher.exe", args, box_.root()); }
    std::string log() const { return read_file(box_.path("update.log")); }
    std::string p(const std::string& name) const { return box_.helper_path(name); }

    // The backup tag of the log's "Done" entry for program.
    std::string logged_tag(const std::string& program) const {
        std::string stem = program.substr(0, program.rfind('.'));
        std::smatch m;
        std::string text = log();
        std::regex saved("saved as '[^']*\\\\" + stem + "-([0-9]{8}T[0-9]{6}(-[0-9]+)?)\\.exe'");
        return std::regex_search(text, m, saved) ? m[1].str() : "";
    }
    // The log of an untagged swap of program with new_file and its start.
    std::string swap_log(const std::string& program, const std::string& new_file, const std::string& tag) const {
        std::string backup = program.substr(0, program.rfind('.')) + "-" + tag + ".exe";
        return entry("Done\r\n\trenamed '" + p(new_file) + "' to '" + p(program) + "',\r\n\t'" + p(program) +
                     "' saved as '" + p(backup) + "'") +
               entry("Launching '" + p(program) + "'...");
    }
    // The log shows an untagged swap of program with new_file and its start,
    // and program holds new_bytes. Returns the swap's tag.
    std::string expect_swapped(const std::string& program, const std::string& new_file,
                               const std::string& new_bytes) const {
        std::string tag = logged_tag(program);
        EXPECT_NE(tag, "") << log();
        EXPECT_EQ(log(), swap_log(program, new_file, tag));
        EXPECT_EQ(read_file(box_.path(program)), new_bytes);
        return tag;
    }
    // Whether the log is that of runs one after another: one or more that met
    // a held game.new, each with its failure entry, then the one that swapped
    // it in and started the game.
    ::testing::AssertionResult held_runs_then_swap() const {
        const std::string text = log(), tag = logged_tag("game.exe");
        if (tag.empty()) return ::testing::AssertionFailure() << "no swap of game.exe in the log:\n" << text;
        const std::string held = entry("Failed to rename '" + p("game.new") + "' to '" + p("game.exe") +
                                       "', error 13: Permission denied, exit.");
        const std::string done = swap_log("game.exe", "game.new", tag);
        bool ok = text.size() >= done.size() + held.size() &&
                  text.compare(text.size() - done.size(), done.size(), done) == 0;
        for (size_t at = 0; ok && at < text.size() - done.size(); at += held.size())
            ok = text.compare(at, held.size(), held) == 0;
        if (ok) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "expected entries\n" << held << "one or more times, then\n"
                                             << done << "got:\n" << text;
    }
    // The record's lines for a program started with args.
    std::string arg_lines(const std::string& program, const Args& args) const {
        std::string lines = "argc=" + std::to_string(args.size() + 1) + "\narg0=" + p(program) + "\n";
        for (size_t i = 0; i < args.size(); i++) lines += "arg" + std::to_string(i + 1) + "=" + args[i] + "\n";
        return lines;
    }

    Sandbox box_;
};

TEST_F(Launcher, UpdatesTheGameAndStartsItFromTheGameDirectoryWithItsOwnArguments) {
    std::string new_bytes = read_file(box_.path("game.new"));
    Result r = launch({"-windowed", "--level", "3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string record = box_.wait_record("game.exe", kPatience);
    ASSERT_NE(record, "") << "the game was not started";
    EXPECT_NE(record.find(arg_lines("game.exe", {"-windowed", "--level", "3"})), std::string::npos) << record;
    EXPECT_NE(record.find("cwd=" + Sandbox::for_helper(box_.dir()) + "\n"), std::string::npos) << record;

    std::string tag = expect_swapped("game.exe", "game.new", new_bytes);
    EXPECT_EQ(list_dir(box_.dir()), kNothingLeftOver) << "the backup of a program that was not running is deleted";
}

TEST_F(Launcher, ArgumentsWithBlanksQuotesAndTrailingBackslashesReachTheHelperIntact) {
    // What the launcher is given, and what the helper receives: the argument
    // quoted for the game, which the helper hands on as it is.
    const struct {
        std::string given, helper_receives;
    } cases[] = {
        {"plain", "plain"},
        {"b c", R"("b c")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(C:\My Games\)", R"("C:\My Games\\")"},
        {R"(back\)", R"(back\)"},
        {R"(\")", R"("\\\"")"},
        {R"(a\\"b c)", R"("a\\\\\"b c")"},
        {"", R"("")"},
        {"tab\there", "\"tab\there\""},
        {"--wait", "--wait"},
    };
    Args given, received;
    for (const auto& c : cases) {
        given.push_back(c.given);
        received.push_back(c.helper_receives);
    }
    // The log path holds blanks too, and counts from the game directory.
    make_dir(box_.path("log dir"));
    Args args = {"--log", "log dir\\update log.txt", "--"};
    args.insert(args.end(), given.begin(), given.end());
    Result r = launch(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");

    std::string record = box_.wait_record("game.exe", kPatience);
    ASSERT_NE(record, "") << "the game was not started";
    std::string helper_args;
    for (const auto& a : received) helper_args += " " + a;
    EXPECT_NE(record.find("cmdline=\"" + p("game.exe") + "\"" + helper_args + "\n"), std::string::npos)
        << "the helper did not receive\n" << helper_args << "\n" << record;
    EXPECT_NE(record.find(arg_lines("game.exe", given)), std::string::npos) << record;
    EXPECT_NE(read_file(box_.path("log dir/update log.txt")).find("Launching '" + p("game.exe") + "'..."),
              std::string::npos);
}

// Windows lets a running program's file be renamed but not deleted: the
// helper moves the running launcher aside and starts the new one, which finds
// no new game and starts the game as it is, logging nothing.
TEST_F(Launcher, UpdatesItselfThenTheNewLauncherStartsTheGameWithoutASpuriousEntry) {
    ASSERT_TRUE(remove_file(box_.path("game.new")));
    std::string old_game = read_file(box_.path("game.exe"));
    write_file(box_.path("launcher.exe"), read_file(box_.path("launcher.exe")) + "old");
    std::string old_bytes = read_file(box_.path("launcher.exe"));
    box_.put_launcher("launcher.new");
    std::string new_bytes = read_file(box_.path("launcher.new"));
    Result r = launch({"--program", "launcher.exe", "--new", "launcher.new", "-x", "b c"});
    EXPECT_EQ(r.status, 0);
    // The new launcher starts while the old one still holds the lock of the
    // game directory, or the helper still runs, and waits for them (saying
    // so where it shares the old one's standard error, as under wine)
    // instead of giving up.
    const std::string helper_wait = "launcher: quenderbal_helper.exe still runs in '" +
                                    Sandbox::for_helper(box_.dir()) + "'; waiting for it to end\r\n";
    for (const std::string& said : {lock_wait_line(box_.dir()) + helper_wait, lock_wait_line(box_.dir()),
                                    helper_wait})
        if (r.err == said) r.err = "";
    EXPECT_EQ(r.err, "") << "the old launcher said more than that the new one waited";

    std::string record = box_.wait_record("game.exe", kPatience);
    ASSERT_NE(record, "") << "the new launcher did not start the game";
    EXPECT_NE(record.find(arg_lines("game.exe", {"-x", "b c"})), std::string::npos) << record;
    EXPECT_NE(record.find("cwd=" + Sandbox::for_helper(box_.dir()) + "\n"), std::string::npos) << record;
    EXPECT_EQ(read_file(box_.path("game.exe")), old_game);
    std::string tag = expect_swapped("launcher.exe", "launcher.new", new_bytes);
    // The old launcher waited for the helper, so the helper could not delete
    // its file; the new launcher deletes it unless the old one still runs.
    if (exists(box_.path("launcher-" + tag + ".exe")))
        EXPECT_EQ(read_file(box_.path("launcher-" + tag + ".exe")), old_bytes);
    EXPECT_FALSE(exists(box_.path("launcher.new")));
}

TEST_F(Launcher, WithoutWaitingUpdatesItselfAndExits) {
    std::string old_bytes = read_file(box_.path("launcher.exe"));
    box_.put_child("launcher.new");
    std::string new_bytes = read_file(box_.path("launcher.new"));
    Result r = launch({"--no-wait", "--program", "launcher.exe", "--new", "launcher.new", "-x"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string record = box_.wait_record("launcher.exe", kPatience);
    ASSERT_NE(record, "") << "the new launcher was not started; its launcher said: " << r.err << "; the log: " << log();
    EXPECT_NE(record.find(arg_lines("launcher.exe", {"-x"})), std::string::npos) << record;
    std::string tag = expect_swapped("launcher.exe", "launcher.new", new_bytes);
    // Whether the old launcher had ended when the helper deleted the backup
    // depends on timing: either the backup is gone or it holds the old file.
    if (exists(box_.path("launcher-" + tag + ".exe")))
        EXPECT_EQ(read_file(box_.path("launcher-" + tag + ".exe")), old_bytes);
    EXPECT_FALSE(exists(box_.path("launcher.new")));
}

TEST_F(Launcher, PicksATagWhoseBackupIsNotTakenYet) {
    // Names taken by updates of the same second, for every second of the
    // next two minutes, which the launcher must leave alone: directories
    // (never taken for its backups; held files would need a process each).
    // It goes on to the next free tag.
    time_t now = time(nullptr);
    std::vector<std::string> stamps;
    for (time_t t = now - 2; t < now + 120; t++) {
        char stamp[32];
        strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", gmtime(&t));
        stamps.push_back(stamp);
        make_dir(box_.path(std::string("game-") + stamp + ".exe"));
        make_dir(box_.path(std::string("game-") + stamp + "-2.exe"));
    }
    Result r = launch({});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string tag = logged_tag("game.exe");
    ASSERT_EQ(tag.size(), 17u) << log();
    EXPECT_EQ(tag.substr(15), "-3");
    EXPECT_NE(std::find(stamps.begin(), stamps.end(), tag.substr(0, 15)), stamps.end()) << tag;
    EXPECT_TRUE(exists(box_.path("game-" + tag.substr(0, 15) + "-2.exe")));
    EXPECT_NE(box_.wait_record("game.exe", kPatience), "");
}

TEST_F(Launcher, WithNoNewFileStartsTheProgramItselfAndLeavesTheLogAlone) {
    ASSERT_TRUE(remove_file(box_.path("game.new")));
    std::string old_bytes = read_file(box_.path("game.exe"));
    write_file(box_.path("update.log"), entry("Earlier entry"));
    for (const Args& options : {Args{}, Args{"--no-wait"}}) {
        SCOPED_TRACE(options.empty() ? "waiting" : options[0]);
        Args args = options;
        args.insert(args.end(), {"-windowed", "b c", R"(say "hi")"});
        Result r = launch(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        std::string record = box_.wait_record("game.exe", kPatience);
        ASSERT_NE(record, "") << "the game was not started";
        EXPECT_NE(record.find(arg_lines("game.exe", {"-windowed", "b c", R"(say "hi")"})), std::string::npos)
            << record;
        EXPECT_NE(record.find("cwd=" + Sandbox::for_helper(box_.dir()) + "\n"), std::string::npos) << record;
        EXPECT_EQ(log(), entry("Earlier entry"));
        EXPECT_EQ(read_file(box_.path("game.exe")), old_bytes);
        EXPECT_EQ(list_dir(box_.dir()), kNothingLeftOver);
        remove_file(box_.path("game.exe.record"));
    }
}

// Play always starts a game: when the update fails, the launcher says why in
// one line, from this run's log entry, and starts the program as it is.
TEST_F(Launcher, AFailedUpdateSaysWhyAndStartsTheProgramAsItIs) {
    const std::string failed = "launcher: the update failed (quenderbal_helper exit status 1): ";
    const std::string no_entry = "the update failed (quenderbal_helper exit status 1): no new entry in the log '";
    const std::string fallback = "' (when it cannot be written, the helper writes logging.txt in the game directory)";
    make_dir(box_.path("new dir"));
    const struct {
        std::string what;
        Args options;
        std::string err;
        // What the helper itself writes to standard error, which it may have
        // (wine hands it the launcher's).
        std::string helper_err;
        bool held_new = false, immutable_log = false;
    } cases[] = {
        // A scanner holds the download for longer than the helper tries, and
        // the launcher is told not to try again.
        {"new file held, no retries",
         {"--retry-for", "0"},
         failed + "quenderbal_helper: Failed to rename '" + p("game.new") + "' to '" + p("game.exe") +
             "', error 13: Permission denied, exit.\r\n",
         "",
         true},
        {"new file a directory",
         {"--new", "new dir"},
         failed + "quenderbal_helper: Target file '" + p("new dir") + "' is a directory, exit.\r\n",
         ""},
        // The log cannot be written: the helper falls back to logging.txt.
        {"log in a missing directory",
         {"--new", "new dir", "--log", "no such dir\\update.log"},
         "launcher: " + no_entry + p("no such dir\\update.log") + fallback + "\r\n",
         "quenderbal_helper: Error cannot open logfile '" + p("no such dir\\update.log") + "'! Error Code: 3\r\n"},
        // Nor can it when it is immutable: the earlier entry is still all there is.
        {"log immutable",
         {"--new", "new dir"},
         "launcher: " + no_entry + p("update.log") + fallback + "\r\n",
         "quenderbal_helper: Error cannot open logfile '" + p("update.log") + "'! Error Code: 5\r\n",
         false,
         true},
    };
    std::string old_bytes = read_file(box_.path("game.exe"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An earlier run's entry is no reason for this one.
        write_file(box_.path("update.log"), entry("Earlier failure, exit."));
        // Root may write anywhere; an immutable file stops even root.
        if (c.immutable_log) ASSERT_TRUE(protect(box_.path("update.log")));
        // Held through the launcher's start, the helper's and its retries.
        int holder = c.held_new ? box_.hold("game.new", kHeldThroughoutMs) : 0;
        Args args = c.options;
        args.insert(args.end(), {"--", "-windowed", "b c"});
        Result r = launch(args);
        if (holder) release(holder);
        if (c.immutable_log) unprotect(box_.path("update.log"));
        EXPECT_EQ(r.status, 1);
        if (c.helper_err.empty() || r.err.compare(0, c.helper_err.size(), c.helper_err) != 0)
            EXPECT_EQ(r.err, c.err);
        else
            EXPECT_EQ(r.err, c.helper_err + c.err);
        std::string record = box_.wait_record("game.exe", kPatience);
        ASSERT_NE(record, "") << "the old game was not started";
        EXPECT_NE(record.find(arg_lines("game.exe", {"-windowed", "b c"})), std::string::npos) << record;
        EXPECT_NE(record.find("cwd=" + Sandbox::for_helper(box_.dir()) + "\n"), std::string::npos) << record;
        EXPECT_EQ(read_file(box_.path("game.exe")), old_bytes);
        EXPECT_TRUE(exists(box_.path("game.new")));
        remove_file(box_.path("game.exe.record"));
    }
}

// What the launcher prints each time it waits for a held file.
std::string waiting_line(const std::string& held) {
    return "launcher: '" + held + "' is in use by another program (a scanner checking it, say); trying the update "
           "again in ";
}

// Whether text is one or more of the launcher's lines waiting for held, and
// then rest.
::testing::AssertionResult waits_then(const std::string& text, const std::string& held, const std::string& rest) {
    const std::string line = waiting_line(held);
    size_t at = 0, waits = 0;
    for (; text.compare(at, line.size(), line) == 0; waits++) {
        size_t end = text.find(" s\r\n", at + line.size());
        if (end == std::string::npos) break;
        std::string seconds = text.substr(at + line.size(), end - at - line.size());
        if (seconds.empty() || seconds.find_first_not_of("0123456789.") != std::string::npos) break;
        at = end + 4;
    }
    if (waits > 0 && text.substr(at) == rest) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected lines \"" << line << "N s\", then \"" << rest << "\"; got:\n"
                                         << text;
}

// A scanner that holds a fresh download for seconds, longer than the helper's
// three attempts: the launcher runs the helper again after a wait, saying what
// it waits for, and the new game starts in the end.
TEST_F(Launcher, OutlastsAScannerThatHoldsTheNewFileForSeconds) {
    std::string new_bytes = read_file(box_.path("game.new"));
    // The scanner lets go once the launcher has met its hold and waits, however
    // slowly the machine starts programs; the budget outlasts any slow start.
    int holder = box_.hold("game.new", kHeldThroughoutMs);
    const std::string err = box_.root() + "/launcher.err";
    int launcher =
        start_process(box_.path("launcher.exe"), {"--retry-for", "600", "--", "-x"}, box_.root(), "", err, true);
    bool waits = wait_for_text(err, waiting_line(p("game.new"))) != "";
    release(holder);
    int status = wait_pid(launcher);
    ASSERT_TRUE(waits) << "the launcher did not meet the held file:\n" << read_file(err);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(waits_then(read_file(err), p("game.new"), ""));
    remove_file(err);
    std::string record = box_.wait_record("game.exe", kPatience);
    ASSERT_NE(record, "") << "the game was not started";
    EXPECT_NE(record.find(arg_lines("game.exe", {"-x"})), std::string::npos) << record;
    EXPECT_EQ(read_file(box_.path("game.exe")), new_bytes);

    EXPECT_TRUE(held_runs_then_swap());
    EXPECT_EQ(list_dir(box_.dir()), kNothingLeftOver);
}

// Held for good: the launcher tries again while a run more ends within its
// budget, then says why the update failed and starts the old game.
TEST_F(Launcher, GivesUpOnAFileHeldForGoodWithinItsBudgetAndStartsTheOldGame) {
    // Room for two runs of the helper (three attempts, two seconds, and the
    // starts) and the wait between them, however slowly processes start here.
    double start = start_cost();
    double budget = 2 * (2.0 + 4 * start) + 2.0;
    SCOPED_TRACE("a start costs " + std::to_string(start) + " s, the budget is " + std::to_string(budget) + " s");
    std::string old_bytes = read_file(box_.path("game.exe"));
    int holder = box_.hold("game.new", kHeldThroughoutMs);
    Result r = launch({"--retry-for", std::to_string(budget), "--", "-x"});
    release(holder);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(waits_then(r.err, p("game.new"),
                           "launcher: the update failed (quenderbal_helper exit status 1): quenderbal_helper: Failed to "
                           "rename '" + p("game.new") + "' to '" + p("game.exe") +
                               "', error 13: Permission denied, exit.\r\n"));
    // The launcher's own start, the old game's, and a run that took longer
    // than the one before it.
    EXPECT_LT(r.seconds, budget + 6 * start + 1.0);
    std::string record = box_.wait_record("game.exe", kPatience);
    ASSERT_NE(record, "") << "the old game was not started";
    EXPECT_NE(record.find(arg_lines("game.exe", {"-x"})), std::string::npos) << record;
    EXPECT_EQ(read_file(box_.path("game.exe")), old_bytes);
    EXPECT_TRUE(exists(box_.path("game.new")));
}

// Error 13 also comes from a folder nobody may change, which no wait changes:
// the launcher gives up at once.
TEST_F(Launcher, DoesNotWaitOutAFolderNobodyMayChange) {
    // The log exists, so that the helper can append to it there.
    write_file(box_.path("update.log"), entry("Earlier entry"));
    ASSERT_TRUE(protect(box_.dir()));
    Result r = launch({});
    unprotect(box_.dir());
    EXPECT_EQ(r.status, 1) << "the old game was started";
    const std::string begins = "launcher: the update failed (quenderbal_helper exit status 1): quenderbal_helper: "
                               "Failed to rename '" + p("game.exe") + "' to '" + p("game-");
    const std::string ends = ".exe', error 13: Permission denied, exit.\r\n";
    EXPECT_EQ(r.err.compare(0, begins.size(), begins), 0) << r.err;
    ASSERT_GE(r.err.size(), begins.size() + ends.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - ends.size()), ends) << r.err;
    EXPECT_EQ(r.err.find(waiting_line(p("game.exe"))), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("\r\n"), r.err.size() - 2) << "one line: " << r.err;
    EXPECT_TRUE(exists(box_.path("game.new")));
}

// Play clicked twice: the second launcher waits while the first one updates
// (here for as long as a scanner holds the download), then finds nothing to
// update and starts the game. One update, its entries in one sequence, and
// nothing lost.
TEST_F(Launcher, PlayTwiceDuringAnUpdateGivesOneUpdateAndLosesNothing) {
    std::string new_bytes = read_file(box_.path("game.new"));
    int holder = box_.hold("game.new", kHeldThroughoutMs);
    const std::string first_err = box_.root() + "/first.err", second_err = box_.root() + "/second.err";
    // Budgets that outlast any slow start here: the scanner lets go when the test says.
    int first = start_process(box_.path("launcher.exe"), {"--retry-for", "600", "--", "-x"}, box_.root(), "",
                              first_err, true);
    bool first_waits = wait_for_text(first_err, waiting_line(p("game.new"))) != "";
    int second = first_waits ? start_process(box_.path("launcher.exe"), {"--retry-for", "600", "--", "-y"},
                                             box_.root(), "", second_err, true)
                             : 0;
    bool second_waits = second && wait_for_text(second_err, lock_wait_line(box_.dir())) != "";
    release(holder);
    int first_status = wait_pid(first), second_status = second ? wait_pid(second) : -1;
    ASSERT_TRUE(first_waits) << "the first launcher did not meet the held file:\n" << read_file(first_err);
    ASSERT_TRUE(second_waits) << "the second launcher did not wait for the first:\n" << read_file(second_err);
    EXPECT_EQ(first_status, 0);
    EXPECT_TRUE(waits_then(read_file(first_err), p("game.new"), ""));
    EXPECT_EQ(second_status, 0);
    EXPECT_EQ(read_file(second_err), lock_wait_line(box_.dir())) << "the second launcher did more than wait";

    // The first launcher's runs, one after another; the second ran none.
    EXPECT_TRUE(held_runs_then_swap());
    EXPECT_EQ(read_file(box_.path("game.exe")), new_bytes);
    EXPECT_NE(box_.wait_record("game.exe", kPatience), "") << "no game was started";
    remove_file(first_err);
    remove_file(second_err);
    EXPECT_EQ(list_dir(box_.dir()), kNothingLeftOver);
}

// A launcher started without waiting (--no-wait) ends while its helper runs:
// the next launcher waits for that helper too, which a program running from
// the helper's file stands in for here, until the test lets it end.
TEST_F(Launcher, WaitsForAHelperThatStillRuns) {
    ASSERT_TRUE(remove_file(box_.path("game.new")));
    box_.put_child("quenderbal_helper.exe");
    int helper = box_.start_program("quenderbal_helper.exe", {"--until=helper-may-end"});
    ASSERT_NE(box_.wait_record("quenderbal_helper.exe", kPatience), "") << "the stand-in helper did not start";
    const std::string err = box_.root() + "/launcher.err";
    int launcher = start_process(box_.path("launcher.exe"), {"-x"}, box_.root(), "", err, true);
    const std::string line =
        "launcher: quenderbal_helper.exe still runs in '" + Sandbox::for_helper(box_.dir()) + "'; waiting for it to end\r\n";
    bool waits = wait_for_text(err, line) != "";
    write_file(box_.root() + "/helper-may-end", "");
    EXPECT_EQ(wait_pid(launcher), 0);
    wait_pid(helper);
    EXPECT_TRUE(waits) << read_file(err);
    EXPECT_EQ(read_file(err), line);
    std::string record = box_.wait_record("game.exe", kPatience);
    EXPECT_NE(record.find(arg_lines("game.exe", {"-x"})), std::string::npos) << record;
}

// A new program that does not start (a truncated download): the old one is
// still there under the update's backup name (here because it still runs),
// and the launcher puts the files back as they were before the update and
// starts the old program.
TEST_F(Launcher, PutsTheOldProgramBackWhenTheNewOneDoesNotStart) {
    std::string old_bytes = read_file(box_.path("game.exe"));
    box_.put_text("game.new", "a truncated download\n");
    int old_game = box_.start_program("game.exe", {"--sleep=" + std::to_string(kHeldThroughoutMs)});  // ended below
    ASSERT_NE(box_.wait_record("game.exe", kPatience), "") << "the old game did not start";
    remove_file(box_.path("game.exe.record"));

    Result r = launch({"-x"});
    release(old_game);
    EXPECT_EQ(r.status, 1);
    std::string tag = logged_tag("game.exe");
    ASSERT_NE(tag, "") << log();
    // The error codes are the system's: 193 on Windows, wine's own under wine.
    std::regex said("launcher: the update failed \\(quenderbal_helper exit status 1\\): quenderbal_helper: "
                    "Unable to execute '[^']*\\. Error Code: [0-9]+', exit\\.\r\n"
                    "launcher: cannot start '[^']*', error [0-9]+\r\n"
                    "launcher: put the old program back from '([^']*)'; the new one is '([^']*)' again\r\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.err, m, said)) << r.err;
    EXPECT_EQ(m[1].str(), p("game-" + tag + ".exe"));
    EXPECT_EQ(m[2].str(), p("game.new"));
    std::string record = box_.wait_record("game.exe", kPatience);
    ASSERT_NE(record, "") << "the old game was not started again";
    EXPECT_NE(record.find(arg_lines("game.exe", {"-x"})), std::string::npos) << record;
    EXPECT_EQ(read_file(box_.path("game.exe")), old_bytes);
    EXPECT_EQ(read_file(box_.path("game.new")), "a truncated download\n");
    EXPECT_FALSE(exists(box_.path("game-" + tag + ".exe")));
}

TEST_F(Launcher, WithNeitherProgramNorBackupSaysSoAndStartsNothing) {
    Result r = launch({"--program", "gone.exe"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "launcher: the update failed (quenderbal_helper exit status 1): quenderbal_helper: Output file '" +
                         p("gone.exe") + "' does not exist, errno=2, exit.\r\nlauncher: cannot start '" +
                         p("gone.exe") + "', error 2\r\n");
    EXPECT_TRUE(exists(box_.path("game.new")));
}

// Stopped between its two moves, an update leaves no program file and the old
// program under its backup name; the next start puts the newest backup back
// before anything else, and the update then goes through.
TEST_F(Launcher, PutsBackTheProgramOfAnInterruptedUpdate) {
    std::string new_bytes = read_file(box_.path("game.new"));
    ASSERT_TRUE(rename_file(box_.path("game.exe"), box_.path("game-20261215T103000-2.exe")));
    box_.put_text("game-20261215T103000.exe", "an older backup");
    box_.put_text("game-A1B2C3D4E5F6.exe", "not one of the launcher's backups");
    Result r = launch({"-x"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "launcher: '" + p("game.exe") + "' was missing after an interrupted update; put '" +
                         p("game-20261215T103000-2.exe") + "' back\r\n");
    std::string record = box_.wait_record("game.exe", kPatience);
    ASSERT_NE(record, "") << "the game was not started";
    std::string tag = expect_swapped("game.exe", "game.new", new_bytes);
    EXPECT_EQ(list_dir(box_.dir()),
              (std::vector<std::string>{"game-A1B2C3D4E5F6.exe", "game.exe", "game.exe.record", "launcher.exe",
                                        "quenderbal_helper.exe", "update.log"}));
}

TEST_F(Launcher, DeletesLeftoverBackupsOfItsOwnFormThatNothingHolds) {
    ASSERT_TRUE(remove_file(box_.path("game.new")));
    const std::vector<std::string> leftovers = {"game-20250101T000000.exe", "game-20250101T000000-2.exe",
                                                "launcher-20250101T000000.exe"};
    // Names of other forms are none of the launcher's business.
    const std::vector<std::string> others = {"game-A1B2C3D4E5F6.exe", "game-notes.exe", "game-20250101T000000.txt",
                                             "other-20250101T000000.exe"};
    for (const auto& name : leftovers) box_.put_text(name, "earlier");
    for (const auto& name : others) box_.put_text(name, "kept");
    // A backup whose old program still runs cannot be deleted, nor one held.
    box_.put_text("game-20250102T000000.exe", "held");
    int holder = box_.hold("game-20250102T000000.exe", kHeldThroughoutMs);
    Result r = launch({});
    release(holder);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(box_.wait_record("game.exe", kPatience), "") << "the game was not started";
    std::vector<std::string> left = others;
    left.insert(left.end(), {"game-20250102T000000.exe", "game.exe", "game.exe.record", "launcher.exe",
                             "quenderbal_helper.exe"});
    std::sort(left.begin(), left.end());
    EXPECT_EQ(list_dir(box_.dir()), left);
}

TEST_F(Launcher, RefusesACommandLineItsCodePageTurnedAndStartsNothing) {
    // A shortcut or a store's client starts the launcher with the wide calls;
    // U+FF02 would reach it as a quote and move its options.
    auto before = list_dir(box_.dir());
    Result r = launch({"--", "a\xef\xbc\x82 --new other.bin"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err,
              "launcher: the command line holds characters that the system code page turns into quotes, slashes or "
              "blanks, so its arguments are not the ones given; nothing was started\r\n");
    EXPECT_EQ(list_dir(box_.dir()), before);
    EXPECT_FALSE(exists(box_.path("game.exe.record"))) << "no game started";
}

}  // namespace
}  // namespace e2e
