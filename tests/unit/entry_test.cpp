// The checks of the command line, in their order, and the log probe.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "platform.h"

namespace {

using Args = std::vector<std::string>;

// Messages start with this prefix on the console and in the log alike. What differs is the end:
// one line break on the console, two in a log entry.
const std::string kEntry = "quenderbal_helper: ";

std::string entry(const std::string& message) { return kEntry + message + "\r\n\r\n"; }

// A helper in D:\apps beside its old program and a new one.
void fresh_world() {
    fake::reset();
    // The contents "old" and "new" tell the programs apart, so a test can see from the content of
    // game.exe whether a swap took place.
    fake::put_file("D:\\apps\\game.exe", "old");
    fake::put_file("D:\\apps\\new.bin", "new");
}

// Whether the log probe found the log at path empty and deleted it.
bool probe_deleted(const std::string& path) {
    // The path is compared as written, and the first probe of it decides. A false result means
    // either that the probe left the file alone or that there was no such probe, so it doesn't
    // prove that one happened.
    for (const auto& call : fake::world().calls)
        if (call.op == fake::Op::probe && call.path == path) return call.deleted;
    return false;
}

class Entry : public ::testing::Test {
protected:
    void SetUp() override { fresh_world(); }
};

// Until the log switch itself is accepted there is no log to write to. Too few arguments come
// first, then a last switch without a value (1), then a wrong prefix (2), which includes "/ml=" in
// small letters and another switch in the last place.
TEST_F(Entry, FirstChecksWriteToTheConsoleOnly) {
    const struct {
        Args args;
        std::string console;
    } cases[] = {
        {{}, "invalid number of arguments, exit."},
        {{"/MZ=T", "/MO=game.exe", "/MT=new.bin"}, "invalid number of arguments, exit."},
        {{"/MZ=T", "/MO=game.exe", "/MT=new.bin", "/ML="}, "Invalid parameters (1), exit."},
        {{"/MZ=T", "/MO=game.exe", "/MT=new.bin", "/ML"}, "Invalid parameters (1), exit."},
        {{"/MZ=T", "/MO=game.exe", "/MT=new.bin", "/ml=x"}, "Invalid parameters (2), exit."},
        {{"/MZ=T", "/MO=game.exe", "/MT=new.bin", "/MX=log.txt"}, "Invalid parameters (2), exit."},
        {{"/MZ=T", "/MO=game.exe", "/ML=log.txt", "/MT=new.bin"}, "Invalid parameters (2), exit."},
        {{"/MZ=T", "/MO=game.exe", "/MT=new.bin", "/ML=" + std::string(LOG_PATH_ROOM, 'l')},
         "Log file path is longer than 1023 bytes, exit."},
    };
    for (const auto& c : cases) {
        // The world is renewed for each row, since the console text is compared as a whole and
        // would otherwise still hold the message of the row before.
        fresh_world();
        EXPECT_EQ(fake::run(c.args), 1);
        EXPECT_EQ(fake::world().console, kEntry + c.console + "\r\n");
        for (const auto& call : fake::world().calls)
            EXPECT_NE(call.op, fake::Op::append) << "log written for " << c.console << ": " << fake::describe(call);
        EXPECT_TRUE(fake::world().spawns.empty());
    }
}

// The empty argument list would normally give "invalid number of arguments", so the second round
// proves that the altered line is checked even before the count.
TEST_F(Entry, ACommandLineTheSystemAlteredIsRefusedBeforeAnyOtherCheckOrFile) {
    // Right arguments, and wrong ones that another check would report first:
    // the altered line is reported whatever it holds.
    for (const Args& args : {Args{"x", "/MZ=T", "/MO=game.exe", "/MT=new.bin", "/ML=log.txt"}, Args{}}) {
        fresh_world();
        fake::world().command_line_altered = true;
        EXPECT_EQ(fake::run(args), 1);
        EXPECT_EQ(fake::world().console,
                  kEntry + "Command line holds characters that the system code page turns into quotes, slashes or "
                           "blanks, exit.\r\n");
        EXPECT_TRUE(fake::actions().empty()) << "no file touched, not even the log probed";
        // Appends are looked for among the raw calls, because actions() stays empty even in runs
        // that write a log entry.
        for (const auto& call : fake::world().calls) EXPECT_NE(call.op, fake::Op::append) << fake::describe(call);
        EXPECT_EQ(fake::content("D:\\apps\\game.exe"), "old");
    }
}

// The lengths of all three switches are checked before any prefix. With "/MO=game.exe", "/MZ=T",
// "/MT=" both faults are present, and the message is (1) for the empty value, not (2) for the
// order.
TEST_F(Entry, SwitchChecksWriteToTheLogLengthsBeforePrefixes) {
    const struct {
        Args args;
        std::string message;
    } cases[] = {
        {{"/MZ=", "/MO=game.exe", "/MT=new.bin"}, "Invalid parameters (1), exit."},
        {{"/MZ=T", "/MO=", "/MT=new.bin"}, "Invalid parameters (1), exit."},
        {{"/MZ=T", "/MO=game.exe", "/MT"}, "Invalid parameters (1), exit."},
        // Lengths first: the last switch is too short, the first ones in the wrong order.
        {{"/MO=game.exe", "/MZ=T", "/MT="}, "Invalid parameters (1), exit."},
        {{"/MO=game.exe", "/MZ=T", "/MT=new.bin"}, "Invalid parameters (2), exit."},
        {{"/mz=T", "/MO=game.exe", "/MT=new.bin"}, "Invalid parameters (2), exit."},
        {{"/MZ=T", "/MT=game.exe", "/MT=new.bin"}, "Invalid parameters (2), exit."},
        {{"/MZ=T", "/MO=game.exe", "/MO=new.bin"}, "Invalid parameters (2), exit."},
    };
    for (const auto& c : cases) {
        fresh_world();
        // The log's directory must exist, or the probe would fail with code 3 and the message
        // would go to the default log instead.
        fake::put_directory("C:\\logs");
        Args args = c.args;
        // The extra argument in front shifts the switches by one place, which shows that they are
        // counted from the end of the command line and not from its start.
        args.insert(args.begin(), "-x");
        args.push_back("/ML=C:\\logs\\log.txt");
        EXPECT_EQ(fake::run(args), 1);
        EXPECT_EQ(fake::world().console, "");
        EXPECT_EQ(fake::log_text("C:\\logs\\log.txt"), entry(c.message));
        EXPECT_EQ(fake::content("D:\\apps\\game.exe"), "old");
        EXPECT_TRUE(fake::world().spawns.empty());
    }
}

// An unusable log is no reason to stop: the swap and the launch still happen with status 0, and
// the entries go to logging.txt in place of the path given.
TEST_F(Entry, AFailedProbeGoesToConsoleAndDefaultLogAndTheRunGoesOn) {
    int status = fake::run({"/MZ=T", "/MO=game.exe", "/MT=new.bin", "/ML=X:\\missing\\log.txt"});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(fake::world().console, kEntry + "Error cannot open logfile 'X:\\missing\\log.txt'! Error Code: 3\r\n");
    std::string log = fake::log_text("logging.txt");
    // The text before the first "Done" must be the probe's entry and the prefix of the next one,
    // so nothing else was logged in between. If "Done" were missing, find would return npos, the
    // whole log would be compared and the check would fail.
    EXPECT_EQ(log.substr(0, log.find("Done")),
              entry("Error cannot open logfile 'X:\\missing\\log.txt'! Error Code: 3") + kEntry);
    EXPECT_NE(log.find("Launching"), std::string::npos);
}

// The code 32 appears in the probe's own message and not in the entry after it. That later entry
// goes to the default log alone, while the console keeps just the probe's message.
TEST_F(Entry, TheProbeTakesTheLastErrorOnceAndPassesItOn) {
    fake::fail_calls({{fake::Op::probe, "C:\\locked.txt", fake::kEveryCall, ERROR_CODE_SHARING_VIOLATION}});
    fake::run({"/MZ=", "/MO=game.exe", "/MT=new.bin", "/ML=C:\\locked.txt"});
    EXPECT_EQ(fake::world().console, kEntry + "Error cannot open logfile 'C:\\locked.txt'! Error Code: 32\r\n");
    EXPECT_EQ(fake::log_text(), entry("Error cannot open logfile 'C:\\locked.txt'! Error Code: 32") +
                                    entry("Invalid parameters (1), exit."));
}

TEST_F(Entry, TheProbeKeepsALogWithContentAndLeavesNoEmptyOneBehind) {
    // An empty or new file is created by the probe, found empty and deleted
    // again; the first entry makes it anew.
    const std::string kLog = "D:\\apps\\log.txt";
    // The empty file and the missing one must end alike: the probe removes what it opened, and the
    // log then holds the new entry alone. With content, the earlier text stays in front of the
    // entry.
    const struct {
        const char* name;
        bool exists;
        std::string before;
        bool probe_deletes;
    } cases[] = {
        {"with content", true, "earlier\r\n", false},
        {"empty", true, "", true},
        {"not there yet", false, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_world();
        if (c.exists) fake::put_file(kLog, c.before);
        // The empty "/MT=" ends the run with one known message after the probe, so the log's final
        // text can be given exactly.
        fake::run({"/MZ=T", "/MO=game.exe", "/MT=", "/ML=" + kLog});
        EXPECT_EQ(probe_deleted(kLog), c.probe_deletes);
        // The probe's deletion shows in the deleted flag of its call and not among the actions, so
        // an entry here would mean a separate delete by path.
        EXPECT_TRUE(fake::actions().empty()) << "no deletion of its own by path";
        EXPECT_EQ(fake::log_text(kLog), c.before + entry("Invalid parameters (1), exit."));
    }
}

// Only the last four arguments are read as switches. The "/ML=x" and "/MZ=y" before them go to the
// program unchanged and in order, and do not replace the real values.
TEST_F(Entry, SwitchLikePassThroughArgumentsArePassedOn) {
    EXPECT_EQ(fake::run({"/ML=x", "/MZ=y", "/MZ=T", "/MO=game.exe", "/MT=new.bin", "/ML=log.txt"}), 0);
    ASSERT_EQ(fake::world().spawns.size(), 1u);
    EXPECT_EQ(fake::world().spawns[0].command_line, "\"D:\\apps\\game.exe\" /ML=x /MZ=y");
}

// The program's own name counts as the fifth argument beside the four switches. With nothing to
// pass on, the command line ends at the closing quote, without a trailing blank.
TEST_F(Entry, ExactlyFiveArgumentsStartTheProgramWithItsPathAlone) {
    EXPECT_EQ(fake::run({"/MZ=T", "/MO=game.exe", "/MT=new.bin", "/ML=log.txt"}), 0);
    ASSERT_EQ(fake::world().spawns.size(), 1u);
    EXPECT_EQ(fake::world().spawns[0].program, "D:\\apps\\game.exe");
    EXPECT_EQ(fake::world().spawns[0].command_line, "\"D:\\apps\\game.exe\"");
}

}  // namespace
