// The built helper, run as a process: its console and log bytes, exit status,
// the files it leaves and the child it starts.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

using Args = std::vector<std::string>;

const std::string kConsole = "quenderbal_helper: ";

// The switches of a run that swaps game.exe for new.bin with log.txt in the
// temporary directory.
Args switches(const Sandbox& box, const std::string& output = "game.exe", const std::string& target = "new.bin") {
    return {"/MZ=T", "/MO=" + output, "/MT=" + target, "/ML=" + Sandbox::for_helper(box.root() + "/log.txt")};
}

Args with(Args front, const Args& back) {
    front.insert(front.end(), back.begin(), back.end());
    return front;
}

TEST(CommandLine, RejectionsBeforeTheLogGoToStandardErrorOnly) {
    const struct {
        Args args;
        std::string message;
    } cases[] = {
        {{}, "invalid number of arguments, exit."},
        {{"/MZ=T", "/MO=game.exe", "/MT=new.bin"}, "invalid number of arguments, exit."},
        {{"/MZ=T", "/MO=game.exe", "/MT=new.bin", "/ML="}, "Invalid parameters (1), exit."},
        {{"/MZ=T", "/MO=game.exe", "/MT=new.bin", "/ml=x"}, "Invalid parameters (2), exit."},
        {{"/MZ=T", "/MO=game.exe", "/MT=new.bin", "/ML=" + std::string(1024, 'l')},
         "Log file path is longer than 1023 bytes, exit."},
    };
    for (const auto& c : cases) {
        Sandbox box;
        Result r = box.run(c.args);
        SCOPED_TRACE(c.message);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, kConsole + c.message + "\r\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(list_dir(box.root()), (std::vector<std::string>{"game dir"})) << "no log file";
    }
}

TEST(CommandLine, WithoutStandardErrorNothingBreaksAndNothingIsLeft) {
    Sandbox box;
    Result r = box.run({"a", "b"}, "", false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(list_dir(box.root()), (std::vector<std::string>{"game dir"}));
}

TEST(CommandLine, SwitchRejectionsGoToTheLog) {
    const struct {
        Args first_three;
        std::string message;
    } cases[] = {
        {{"/MZ=", "/MO=game.exe", "/MT=new.bin"}, "Invalid parameters (1), exit."},
        {{"/MZ=T", "/MO=game.exe", "/MT="}, "Invalid parameters (1), exit."},
        {{"/MO=game.exe", "/MZ=T", "/MT=new.bin"}, "Invalid parameters (2), exit."},
        {{"/MZ=T", "/MO=game.exe", "/mt=new.bin"}, "Invalid parameters (2), exit."},
    };
    for (const auto& c : cases) {
        Sandbox box;
        box.put_child("game.exe");
        box.put_text("new.bin", "new");
        Result r = box.run(with(c.first_three, {"/ML=" + Sandbox::for_helper(box.root() + "/log.txt")}));
        SCOPED_TRACE(c.message);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(box.root() + "/log.txt"), entry(c.message));
        EXPECT_EQ(read_file(box.path("new.bin")), "new");
    }
}

TEST(LogFile, AProbeThatFailsWritesBothChannelsAndTheRunGoesOnWithTheDefaultLog) {
    Sandbox box;
    std::string missing = Sandbox::for_helper(box.root() + "/missing/log.txt");
    Result r = box.run({"/MZ=", "/MO=game.exe", "/MT=new.bin", "/ML=" + missing});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kConsole + "Error cannot open logfile '" + missing + "'! Error Code: 3\r\n");
    EXPECT_EQ(read_file(box.root() + "/logging.txt"),
              entry("Error cannot open logfile '" + missing + "'! Error Code: 3") +
                  entry("Invalid parameters (1), exit."));
}

TEST(LogFile, ALogThatIsADirectoryCannotBeOpened) {
    Sandbox box;
    std::string dir = Sandbox::for_helper(box.dir());
    Result r = box.run({"/MZ=", "/MO=game.exe", "/MT=new.bin", "/ML=" + dir});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kConsole + "Error cannot open logfile '" + dir + "'! Error Code: 5\r\n");
    EXPECT_EQ(read_file(box.root() + "/logging.txt"),
              entry("Error cannot open logfile '" + dir + "'! Error Code: 5") + entry("Invalid parameters (1), exit."));
}

TEST(LogFile, AnExistingLogIsAppendedToAnEmptyOneMadeAgain) {
    for (const std::string before : {"earlier run\r\n", ""}) {
        Sandbox box;
        write_file(box.root() + "/log.txt", before);
        box.run({"/MZ=", "/MO=game.exe", "/MT=new.bin", "/ML=" + Sandbox::for_helper(box.root() + "/log.txt")});
        EXPECT_EQ(read_file(box.root() + "/log.txt"), before + entry("Invalid parameters (1), exit."));
    }
}

TEST(LogFile, ARelativeLogPathCountsFromTheCurrentDirectory) {
    Sandbox box;
    make_dir(box.root() + "/logs");
    make_dir(box.dir() + "/logs");
    std::string relative = std::string("logs") + Sandbox::sep() + "run.txt";
    Result r = box.run({"/MZ=", "/MO=game.exe", "/MT=new.bin", "/ML=" + relative}, box.root());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(box.root() + "/logs/run.txt"), entry("Invalid parameters (1), exit."));
    EXPECT_FALSE(exists(box.dir() + "/logs/run.txt"));
}

class Job : public ::testing::Test {
protected:
    void SetUp() override {
        box_.put_child("game.exe");
        box_.put_child("new.bin");
    }
    std::string log() const { return read_file(box_.root() + "/log.txt"); }
    std::string p(const std::string& name) const { return box_.helper_path(name); }
    Sandbox box_;
};

TEST_F(Job, UntaggedSwapLogsBothMovesStartsTheNewProgramAndRemovesTheBackup) {
    std::string old_bytes = read_file(box_.path("game.exe")) + "old";
    write_file(box_.path("game.exe"), old_bytes);  // still a program to the system
    Result r = box_.run(with({"-x"}, switches(box_)));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(log(), entry("Done\r\n\trenamed '" + p("new.bin") + "' to '" + p("game.exe") + "',\r\n\t'" +
                           p("game.exe") + "' saved as '" + p("game-T.exe") + "'") +
                         entry("Launching '" + p("game.exe") + "'..."));
    std::string record = box_.wait_record("game.exe");
    EXPECT_NE(record.find("arg0=" + p("game.exe") + "\n"), std::string::npos) << record;
    EXPECT_NE(record.find("arg1=-x\n"), std::string::npos) << record;
    EXPECT_FALSE(exists(box_.path("game-T.exe")));
    EXPECT_FALSE(exists(box_.path("new.bin")));
    EXPECT_NE(read_file(box_.path("game.exe")), old_bytes);
}

TEST_F(Job, TaggedSwapReplacesTheFinalFileAndKeepsTheTaggedOne) {
    box_.put_child("game-A1B2C3D4E5F6.exe");
    Result r = box_.run(switches(box_, "game-A1B2C3D4E5F6.exe"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(log(), entry("Done, renamed '" + p("new.bin") + "' to '" + p("game.exe") + "'") +
                         entry("Launching '" + p("game.exe") + "'..."));
    EXPECT_NE(box_.wait_record("game.exe"), "");
    EXPECT_TRUE(exists(box_.path("game-A1B2C3D4E5F6.exe")));
    EXPECT_FALSE(exists(box_.path("new.bin")));
}

TEST_F(Job, PassThroughArgumentsReachTheChildAsSplitByTheHelper) {
    Result r = box_.run(with({"-a", "b c"}, switches(box_)));
    ASSERT_EQ(r.status, 0);
    std::string record = box_.wait_record("game.exe");
    EXPECT_NE(record.find("argc=4\narg0=" + p("game.exe") + "\narg1=-a\narg2=b\narg3=c\n"), std::string::npos)
        << record;
    if (windows()) EXPECT_NE(record.find("cmdline=\"" + p("game.exe") + "\" -a b c\n"), std::string::npos) << record;
}

TEST_F(Job, TheChildRunsInTheHelpersCurrentDirectoryAndOutlivesIt) {
    // The child runs until this test lets it end: a helper that waited for
    // it would come back only after that, with "finished" in the record. (A
    // name relative to the child's current directory, without blanks: the
    // helper passes its arguments on unquoted.)
    Result r = box_.run(with({"--until=child-may-end"}, switches(box_)), box_.root());
    ASSERT_EQ(r.status, 0) << log();
    std::string record = box_.wait_record("game.exe");
    EXPECT_NE(record.find("cwd=" + Sandbox::for_helper(box_.root())), std::string::npos) << record;
    EXPECT_EQ(record.find("finished"), std::string::npos) << "the helper waited for its child";
    write_file(box_.root() + "/child-may-end", "");
    EXPECT_TRUE(box_.wait_finished("game.exe")) << "the child did not go on after the helper ended";
}

TEST_F(Job, ABackupLeftByAnEarlierRunStopsTheSwapAfterThreeAttempts) {
    box_.put_text("game-T.exe", "earlier");
    std::string old_bytes = read_file(box_.path("game.exe"));
    double start = start_cost();
    Result r = box_.run(switches(box_));
    EXPECT_EQ(r.status, 1);
    // Two one-second waits. The upper bound catches a run that waits far too
    // long; it allows for starts that are slow and vary (the emulated machine).
    EXPECT_GE(r.seconds, 1.9);
    EXPECT_LT(r.seconds, 4.0 + 4 * start);
    EXPECT_EQ(log(), entry("Failed to rename '" + p("game.exe") + "' to '" + p("game-T.exe") +
                           "', error 17: File exists, exit."));
    EXPECT_EQ(read_file(box_.path("game-T.exe")), "earlier");
    EXPECT_EQ(read_file(box_.path("game.exe")), old_bytes);
    EXPECT_TRUE(exists(box_.path("new.bin")));
    EXPECT_FALSE(exists(box_.path("game.exe.record")));
}

TEST_F(Job, AFinalFileThatIsNoProgramCannotBeStartedAndTheOldOneStaysAsTheBackup) {
    std::string old_bytes = read_file(box_.path("game.exe"));
    box_.put_text("new.bin", "just text\n");
    Result r = box_.run(switches(box_));
    EXPECT_EQ(r.status, 1);
    std::string expected_start = entry("Launching '" + p("game.exe") + "'...") +
                                 "quenderbal_helper: Unable to execute '" + p("game.exe") + ". Error Code: ";
    std::string text = log();
    ASSERT_NE(text.find(expected_start), std::string::npos) << text;
    std::string tail = text.substr(text.find(expected_start) + expected_start.size());
    int code = atoi(tail.c_str());
    EXPECT_GT(code, 0) << tail;
    if (!under_wine()) EXPECT_EQ(code, 193);  // wine says something else
    EXPECT_EQ(tail, std::to_string(code) + "', exit.\r\n\r\n");
    EXPECT_EQ(read_file(box_.path("game.exe")), "just text\n");
    // The working program is not given up for one that cannot start.
    EXPECT_EQ(read_file(box_.path("game-T.exe")), old_bytes);
}

TEST(Places, HelperDirectoriesWithBlanksAndPercentSigns) {
    for (const std::string dir : {"My Games", "100% done"}) {
        Sandbox box(dir);
        box.put_child("game.exe");
        box.put_child("new.bin");
        Result r = box.run(with({"x y"}, switches(box)));
        SCOPED_TRACE(dir);
        EXPECT_EQ(r.status, 0);
        std::string record = box.wait_record("game.exe");
        EXPECT_NE(record.find("arg0=" + box.helper_path("game.exe") + "\narg1=x\narg2=y\n"), std::string::npos)
            << record;
        EXPECT_NE(read_file(box.root() + "/log.txt").find("Launching '" + box.helper_path("game.exe") + "'..."),
                  std::string::npos);
    }
}

// A batch program runs through cmd.exe, which reads the game arguments again
// and acts on what it finds there, quotes or not.
const char kBatchRecord[] = "@echo off\r\n"
                            "set \"first=%~1\"\r\n"
                            ">\"%~f0.record\" echo arg1=%first%\r\n"
                            ">>\"%~f0.record\" echo end\r\n";

TEST(BatchProgram, ArgumentsCmdWouldActOnAreRefusedBeforeAnythingMoves) {
    std::vector<std::string> names = {"game.bat", "Game.CMD"};
    if (windows()) names.push_back("game.bat.");  // Windows drops the dot: game.bat runs
    for (const std::string& name : names) {
        Sandbox box;
        const std::string pwned = Sandbox::for_helper(box.root() + "/pwned.txt");
        for (const std::string& arg : Args{"x&echo pwned>" + pwned, "%PATH%", "\"a\\\" & calc\""}) {
            SCOPED_TRACE(name + " " + arg);
            box.put_text("game.bat", "@echo old\r\n");
            box.put_text("Game.CMD", "@echo old\r\n");
            box.put_text("new.bat", kBatchRecord);
            Result r = box.run(with({arg}, switches(box, name, "new.bat")));
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(read_file(box.root() + "/log.txt"), entry("Arguments for batch file '" + box.helper_path(name) +
                                                                "' hold characters that cmd.exe would act on, exit."));
            for (const char* program : {"game.bat", "Game.CMD"})
                EXPECT_EQ(read_file(box.path(program)), "@echo old\r\n");
            EXPECT_EQ(read_file(box.path("new.bat")), kBatchRecord);
            EXPECT_FALSE(exists(pwned));
            remove_file(box.root() + "/log.txt");
        }
    }
}

TEST(BatchProgram, PlainArgumentsAndQuotedBlanksReachIt) {
    if (!windows()) GTEST_SKIP() << "batch files are cmd.exe's";
    // The launcher quotes "level 3" for the game and again for the helper.
    // (Named "game.bat." it is refused alike, but only Windows starts it:
    // wine takes it for no program, 193.)
    Sandbox box;
    box.put_text("game.bat", "@echo old\r\n");
    box.put_text("new.bat", kBatchRecord);
    Result r = box.run(with({quoted("level 3"), "-x"}, switches(box, "game.bat", "new.bat")));
    EXPECT_EQ(r.status, 0) << read_file(box.root() + "/log.txt");
    EXPECT_EQ(wait_for_text(box.path("game.bat.record"), "end\r\n"), "arg1=level 3\r\nend\r\n");
}

// On Windows a file held open without sharing cannot be moved, and a running
// program's file cannot be deleted: the real cases of a busy file.
class Busy : public Job {
protected:
    void SetUp() override {
        if (!windows()) GTEST_SKIP() << "held files are a Windows matter";
        Job::SetUp();
    }
};

TEST_F(Busy, AnOldProgramFreedDuringTheFirstWaitIsSwappedWithOnlyTheSuccessLogged) {
    // Held past the helper's first attempt, which comes as soon as it has
    // started, and let go a second after its start, a second before its last
    // attempt. Counted from this run's own start, not from an estimate of
    // what a start costs, which a loaded emulated machine made wrong by more
    // than that second.
    int holder = box_.hold("game.exe", kHeldThroughoutMs);
    const auto started = std::chrono::steady_clock::now();
    int helper = box_.start(switches(box_));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    release(holder);
    const int status = wait_pid(helper);
    EXPECT_EQ(status, 0);
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 0.9);
    EXPECT_EQ(log(), entry("Done\r\n\trenamed '" + p("new.bin") + "' to '" + p("game.exe") + "',\r\n\t'" +
                           p("game.exe") + "' saved as '" + p("game-T.exe") + "'") +
                         entry("Launching '" + p("game.exe") + "'..."));
}

TEST_F(Busy, ATargetBusyThroughoutFailsTaggedAndPutsTheOldProgramBackUntagged) {
    const struct {
        const char* output;
        bool old_program_stays;  // untagged: put back; tagged: deleted, as every tagged attempt does
    } cases[] = {
        {"game.exe", true},
        {"game-A1B2C3D4E5F6.exe", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        Sandbox box;
        box.put_child("game.exe");
        box.put_child("new.bin");
        std::string old_bytes = read_file(box.path("game.exe")) + "old";
        write_file(box.path("game.exe"), old_bytes);
        if (std::string(c.output) != "game.exe") box.put_child(c.output);
        // Held through all three attempts, however slowly the helper runs.
        int holder = box.hold("new.bin", kHeldThroughoutMs);
        Result r = box.run(switches(box, c.output));
        release(holder);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(box.root() + "/log.txt"),
                  entry("Failed to rename '" + box.helper_path("new.bin") + "' to '" + box.helper_path("game.exe") +
                        "', error 13: Permission denied, exit."));
        EXPECT_TRUE(exists(box.path("new.bin")));
        EXPECT_TRUE(exists(box.path(c.output)));
        EXPECT_FALSE(exists(box.path("game-T.exe")));
        if (c.old_program_stays) EXPECT_EQ(read_file(box.path("game.exe")), old_bytes);
    }
}

TEST_F(Busy, ARunningOldProgramStaysAsTheBackupAndTheRunSucceeds) {
    // The old program runs (and records itself) while the helper swaps it out.
    std::string old_bytes = read_file(box_.path("game.exe"));
    std::string sleep = "--sleep=" + std::to_string(kHeldThroughoutMs);  // ended below
    int running = box_.start_program("game.exe", {sleep});
    ASSERT_NE(box_.wait_record("game.exe"), "");
    remove_file(box_.path("game.exe.record"));
    Result r = box_.run(switches(box_));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(box_.path("game-T.exe")), old_bytes);
    EXPECT_NE(box_.wait_record("game.exe"), "");
    release(running);
}

}  // namespace
}  // namespace e2e
