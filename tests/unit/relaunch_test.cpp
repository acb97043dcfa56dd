// The child's command line and its start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver.h"
#include "fake_platform.h"

namespace {

// Checks the text the helper builds for its child, and then a whole run of the helper up to the
// child's start, against a fake platform. command_line_for calls the builder inside
// fake::run_stage, which gives -1 when the builder returned and the exit status, 1 here, when it
// ended the run. The Relaunch tests go through fake::run instead and read the recorded spawns,
// actions, log and file contents. The fake world is shared state, so each test resets it before it
// acts.
std::string command_line_for(const std::string& final_path, std::vector<std::string> args, int* status) {
    // Static storage starts zeroed, so the return finds a terminator even if the first build
    // writes nothing. After a refused build the text means nothing, and callers go by the status.
    static char line[COMMAND_LINE_ROOM];
    std::vector<char*> argv;
    // The pointers reach into args, which is this function's own copy and outlives the build. For
    // an empty string &a[0] is its terminator, so "" arrives as an empty C string.
    for (auto& a : args) argv.push_back(&a[0]);
    *status = fake::run_stage([&] {
        build_child_command_line(final_path.c_str(), argv.data(), (int)argv.size(), line);
    });
    return line;
}

TEST(ChildCommandLine, QuotedPathThenTheArgumentsUnchanged) {
    fake::reset();
    int status;
    EXPECT_EQ(command_line_for("D:\\My Games\\game.exe", {}, &status), "\"D:\\My Games\\game.exe\"");
    // Arguments are joined by single blanks and not quoted again: "b c" goes in bare, and the
    // empty argument shows as two blanks in a row.
    EXPECT_EQ(command_line_for("D:\\a\\game.exe", {"-a", "b c", "", "\"q\""}, &status),
              "\"D:\\a\\game.exe\" -a b c  \"q\"");
    EXPECT_EQ(status, -1);
}

TEST(ChildCommandLine, FitsUpTo8191BytesAndIsRefusedBeyond) {
    const std::string path = "D:\\apps\\game.exe";  // quoted: 18 bytes
    for (size_t total : {size_t(8191), size_t(8192)}) {
        fake::reset();
        // Takes off the path, its two quotes and the blank before the argument. For 8191 that
        // leaves 8172 bytes: 18 + 1 + 8172 = 8191.
        std::string arg(total - path.size() - 2 - 1, 'a');
        int status;
        std::string line = command_line_for(path, {arg}, &status);
        if (total == 8191) {
            EXPECT_EQ(status, -1);
            EXPECT_EQ(line.size(), 8191u);
        } else {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(
                fake::log_text(),
                "quenderbal_helper: Command line for 'D:\\apps\\game.exe' is longer than 8191 bytes, exit.\r\n\r\n");
        }
    }
}

TEST(ChildCommandLine, ABatchFileGetsNoTextThatCmdWouldReadOtherwise) {
    const std::string refused =
        "quenderbal_helper: Arguments for batch file 'D:\\apps\\game.bat' hold characters that cmd.exe would act on, "
        "exit.\r\n\r\n";
    // Quotes are counted over all arguments together: a" with b has one and is refused, a" with "b
    // has two and starts. A backslash does not take a quote out of the count.
    const struct {
        std::vector<std::string> args;
        bool starts;
    } cases[] = {
        {{}, true},
        {{"-windowed", "\"level 3\"", "name=Bob", "C:\\saves\\", "\x83\x5c\"x\""},
         true},                // ソ"x": a quote after a second byte
        {{"\x83\x7c"}, true},  // ポ: its second byte is '|''s
        {{"x&calc"}, false},
        {{"%PATH%"}, false},
        {{"!x!"}, false},
        {{"a|b"}, false},
        {{"<in"}, false},
        {{">out"}, false},
        {{"^"}, false},
        {{"(x)"}, false},
        {{"a\nb"}, false},
        {{"a\rb"}, false},
        {{"\"a\\\" b\""}, false},  // an escaped quote: the C runtime's text, a closing quote to cmd.exe
        {{"\"open"}, false},
        {{"a\"", "b"}, false},  // an odd number of quotes in all
        {{"a\"", "\"b"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        fake::reset();
        fake::put_file("D:\\apps\\game.bat", "");
        int status;
        command_line_for("D:\\apps\\game.bat", c.args, &status);
        EXPECT_EQ(status, c.starts ? -1 : 1);
        EXPECT_EQ(fake::log_text(), c.starts ? "" : refused);
        // Any other program gets the same text as it is.
        fake::reset();
        command_line_for("D:\\apps\\game.exe", c.args, &status);
        EXPECT_EQ(status, -1);
    }
}

TEST(ChildCommandLine, BatchFilesAreKnownByExtensionInAnyCaseAndPastTrailingDotsAndBlanks) {
    // Windows drops trailing dots and blanks when it opens a file, so "game.cmd. . " still runs
    // game.cmd. The argument a&b is refused for batch files alone, so status 1 shows that the name
    // was recognised.
    for (const std::string name :
         {"game.bat", "GAME.BAT", "game.Cmd", "game.bat.", "game.cmd. . ", "game-A1B2C3D4E5F6.bat"}) {
        SCOPED_TRACE(name);
        fake::reset();
        int status;
        command_line_for("D:\\apps\\" + name, {"a&b"}, &status);
        EXPECT_EQ(status, 1);
    }
    // The last extension decides, and it has to match whole: game.bat.exe is no batch file, and
    // neither is a name without a dot.
    for (const std::string name : {"game.exe", "game.bat.exe", "game.batch", "gamebat", "game.ba", "bat"}) {
        SCOPED_TRACE(name);
        fake::reset();
        int status;
        command_line_for("D:\\apps\\" + name, {"a&b"}, &status);
        EXPECT_EQ(status, -1);
    }
}

class Relaunch : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        fake::put_file("D:\\apps\\game.exe", "old");
        fake::put_file("D:\\apps\\new.bin", "new");
    }
};

TEST_F(Relaunch, StartsTheFinalPathWithThePassThroughArguments) {
    // The slash options steer the helper and stay out of the child's command line. The plain
    // arguments keep their order.
    EXPECT_EQ(fake::run({"-a", "b c", "/MZ=T", "/MO=game.exe", "/MT=new.bin", "/ML=log.txt"}), 0);
    ASSERT_EQ(fake::world().spawns.size(), 1u);
    EXPECT_EQ(fake::world().spawns[0].program, "D:\\apps\\game.exe");
    EXPECT_EQ(fake::world().spawns[0].command_line, "\"D:\\apps\\game.exe\" -a b c");
}

TEST_F(Relaunch, AFailedStartIsLoggedAndKeepsTheOldProgramUnderItsBackupName) {
    // A code other than 0 makes the call fail with that code, and 0 lets it through. The swap
    // therefore succeeds and the start alone fails.
    fake::world().inject = [](const fake::Call& call) {
        return call.op == fake::Op::spawn ? (unsigned long)ERROR_CODE_BAD_EXE_FORMAT : 0ul;
    };
    EXPECT_EQ(fake::run({"/MZ=T", "/MO=game.exe", "/MT=new.bin", "/ML=log.txt"}), 1);
    std::string log = fake::log_text("log.txt");
    // Cuts off the entry about the finished swap. If the launch entry were absent, find would give
    // npos and substr would throw, which also fails the test.
    EXPECT_EQ(log.substr(log.find("quenderbal_helper: Launching")),
              "quenderbal_helper: Launching 'D:\\apps\\game.exe'...\r\n\r\n"
              "quenderbal_helper: Unable to execute 'D:\\apps\\game.exe. Error Code: 193', exit.\r\n\r\n");
    EXPECT_EQ(fake::content("D:\\apps\\game.exe"), "new");
    // The old program is whole under its backup name, for the launcher to put back.
    EXPECT_EQ(fake::content("D:\\apps\\game-T.exe"), "old");
}

TEST_F(Relaunch, ABatchProgramWithArgumentsCmdWouldActOnIsRefusedBeforeAnyFileIsTouched) {
    fake::put_file("D:\\apps\\game.bat", "old");
    // The output name must be a batch file here, as the same argument is passed on unchanged to an
    // .exe.
    EXPECT_EQ(fake::run({"x&calc", "/MZ=T", "/MO=game.bat", "/MT=new.bin", "/ML=log.txt"}), 1);
    EXPECT_EQ(fake::content("D:\\apps\\game.bat"), "old");
    EXPECT_EQ(fake::content("D:\\apps\\new.bin"), "new");
    // Deleting the log is the one action allowed, so a move, a wait or a start fails the test. The
    // check on the command line therefore has to come before the swap.
    for (const auto& call : fake::actions()) EXPECT_EQ(call, "delete log.txt");
    EXPECT_TRUE(fake::world().spawns.empty());
}

TEST_F(Relaunch, ACommandLineTooLongIsRefusedBeforeAnyFileIsTouched) {
    // With the quoted path and the blank this makes 18 + 1 + 8200 = 8219 bytes, over the limit of
    // 8191.
    EXPECT_EQ(fake::run({std::string(8200, 'a'), "/MZ=T", "/MO=game.exe", "/MT=new.bin", "/ML=log.txt"}), 1);
    EXPECT_EQ(fake::content("D:\\apps\\game.exe"), "old");
    EXPECT_EQ(fake::content("D:\\apps\\new.bin"), "new");
    for (const auto& call : fake::actions()) EXPECT_EQ(call, "delete log.txt");
}

}  // namespace
