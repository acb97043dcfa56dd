// The reference launcher (examples/launcher) with the built helper: it updates
// the game or itself, hands its arguments on intact, and a waiting launcher
// reports a failed update. A Windows program: these run under wine only, and
// fail there when QH_LAUNCHER does not name it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

using Args = std::vector<std::string>;

// Process starts under wine are slow, and slower still in an emulated
// machine: wait generously for what must come.
const double kPatience = 60;

class Launcher : public ::testing::Test {
protected:
    void SetUp() override {
        if (!under_wine()) GTEST_SKIP() << "the launcher is a Windows program; these run under wine";
        const char* launcher = getenv("QH_LAUNCHER");
        ASSERT_TRUE(launcher && *launcher)
            << "QH_LAUNCHER must name the launcher.exe built beside the helper (scripts/wine-e2e sets it)";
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

    std::string tag = logged_tag("game.exe");
    ASSERT_NE(tag, "") << log();
    EXPECT_EQ(log(), swap_log("game.exe", "game.new", tag));
    EXPECT_EQ(read_file(box_.path("game.exe")), new_bytes);
    EXPECT_EQ(list_dir(box_.dir()),
              (std::vector<std::string>{"game.exe", "game.exe.record", "launcher.exe", "quenderbal_helper.exe",
                                        "update.log"}))
        << "the backup of a program that was not running is deleted";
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
    mkdir(box_.path("log dir").c_str(), 0755);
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
// helper moves the running launcher aside, and its backup stays as long as it
// runs.
TEST_F(Launcher, UpdatesItselfWhileItWaitsForTheHelperAndKeepsTheRunningFileAsTheBackup) {
    std::string old_bytes = read_file(box_.path("launcher.exe"));
    box_.put_child("launcher.new");
    std::string new_bytes = read_file(box_.path("launcher.new"));
    Result r = launch({"--wait", "--program", "launcher.exe", "--new", "launcher.new", "-x"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");

    std::string record = box_.wait_record("launcher.exe", kPatience);
    ASSERT_NE(record, "") << "the new launcher was not started";
    EXPECT_NE(record.find(arg_lines("launcher.exe", {"-x"})), std::string::npos) << record;
    std::string tag = logged_tag("launcher.exe");
    ASSERT_NE(tag, "") << log();
    EXPECT_EQ(log(), swap_log("launcher.exe", "launcher.new", tag));
    EXPECT_EQ(read_file(box_.path("launcher.exe")), new_bytes);
    EXPECT_EQ(read_file(box_.path("launcher-" + tag + ".exe")), old_bytes);
    EXPECT_FALSE(exists(box_.path("launcher.new")));
}

TEST_F(Launcher, UpdatesItselfAndExits) {
    std::string old_bytes = read_file(box_.path("launcher.exe"));
    box_.put_child("launcher.new");
    std::string new_bytes = read_file(box_.path("launcher.new"));
    Result r = launch({"--program", "launcher.exe", "--new", "launcher.new", "-x"});
    EXPECT_EQ(r.status, 0);
    ASSERT_NE(box_.wait_record("launcher.exe", kPatience), "") << "the new launcher was not started";
    std::string tag = logged_tag("launcher.exe");
    ASSERT_NE(tag, "") << log();
    EXPECT_EQ(log(), swap_log("launcher.exe", "launcher.new", tag));
    EXPECT_EQ(read_file(box_.path("launcher.exe")), new_bytes);
    // Whether the old launcher had ended when the helper deleted the backup
    // depends on timing: either the backup is gone or it holds the old file.
    if (exists(box_.path("launcher-" + tag + ".exe")))
        EXPECT_EQ(read_file(box_.path("launcher-" + tag + ".exe")), old_bytes);
    EXPECT_FALSE(exists(box_.path("launcher.new")));
}

TEST_F(Launcher, PicksATagWhoseBackupIsNotTakenYet) {
    // Backups left by updates of the same second (their old programs were
    // still running), for every second of the next two minutes: the launcher
    // goes on to the next free tag.
    time_t now = time(nullptr);
    std::vector<std::string> stamps;
    for (time_t t = now - 2; t < now + 120; t++) {
        char stamp[32];
        strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", gmtime(&t));
        stamps.push_back(stamp);
        box_.put_text(std::string("game-") + stamp + ".exe", "earlier");
        box_.put_text(std::string("game-") + stamp + "-2.exe", "earlier");
    }
    Result r = launch({"--wait"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string tag = logged_tag("game.exe");
    ASSERT_EQ(tag.size(), 17u) << log();
    EXPECT_EQ(tag.substr(15), "-3");
    EXPECT_NE(std::find(stamps.begin(), stamps.end(), tag.substr(0, 15)), stamps.end()) << tag;
    EXPECT_EQ(read_file(box_.path("game-" + tag.substr(0, 15) + "-2.exe")), "earlier");
    EXPECT_NE(box_.wait_record("game.exe", kPatience), "");
}

TEST_F(Launcher, AWaitingLauncherReportsAFailedUpdateWithTheReasonFromTheLog) {
    const std::string failed = "launcher: the update failed (quenderbal_helper exit status 1)";
    const struct {
        Args args;
        std::string err;
        // What the helper itself writes to standard error, which it may have
        // (wine hands it the launcher's).
        std::string helper_err;
        bool immutable_log = false;
    } cases[] = {
        {{"--wait", "--new", "missing.new"},
         failed + ":\r\n" + entry("Target file '" + p("missing.new") + "' does not exist, errno=2, exit."),
         ""},
        {{"--wait", "--program", "gone.exe"},
         failed + ":\r\n" + entry("Output file '" + p("gone.exe") + "' does not exist, errno=2, exit."), ""},
        // The log cannot be written: the helper falls back to logging.txt.
        {{"--wait", "--new", "missing.new", "--log", "no such dir\\update.log"},
         failed + "; the log '" + p("no such dir\\update.log") +
             "' has no new entry (when it cannot be written, the helper writes logging.txt in the game "
             "directory)\r\n",
         "quenderbal_helper: Error cannot open logfile '" + p("no such dir\\update.log") + "'! Error Code: 3\r\n"},
        // Nor can it when it is immutable: the earlier entry is still all there is.
        {{"--wait", "--new", "missing.new"},
         failed + "; the log '" + p("update.log") +
             "' has no new entry (when it cannot be written, the helper writes logging.txt in the game "
             "directory)\r\n",
         "quenderbal_helper: Error cannot open logfile '" + p("update.log") + "'! Error Code: 5\r\n", true},
    };
    std::string old_bytes = read_file(box_.path("game.exe"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back() + (c.immutable_log ? ", immutable log" : ""));
        // An earlier run's entry is no reason for this one.
        write_file(box_.path("update.log"), entry("Earlier failure, exit."));
        // Root may write anywhere; an immutable file stops even root.
        std::string log_file = "'" + box_.path("update.log") + "'";
        if (c.immutable_log) ASSERT_EQ(system(("chattr +i " + log_file).c_str()), 0) << "needs chattr, ext4-like /tmp";
        Result r = launch(c.args);
        if (c.immutable_log) system(("chattr -i " + log_file).c_str());
        if (c.helper_err.empty() || r.err.compare(0, c.helper_err.size(), c.helper_err) != 0)
            EXPECT_EQ(r.err, c.err);
        else
            EXPECT_EQ(r.err, c.helper_err + c.err);
        EXPECT_EQ(read_file(box_.path("game.exe")), old_bytes);
        EXPECT_TRUE(exists(box_.path("game.new")));
        EXPECT_FALSE(exists(box_.path("game.exe.record")));
    }
}

}  // namespace
}  // namespace e2e
