// The Windows rules for splitting a command line, as a table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portable.h"

namespace {

struct SplitCase {
    const char* line;
    std::vector<std::string> args;
};

std::vector<std::string> split(const std::string& line) {
    char text[512];
    char* argv[32];
    int argc = split_command_line(line.c_str(), text, sizeof text, argv, 32);
    EXPECT_GE(argc, 0) << line;
    std::vector<std::string> out;
    for (int i = 0; i < argc; i++) out.push_back(argv[i]);
    EXPECT_EQ(argv[argc], nullptr);
    return out;
}

const SplitCase kCases[] = {
    {"prog", {"prog"}},
    {"prog a b", {"prog", "a", "b"}},
    {"prog  \t a\t\tb  ", {"prog", "a", "b"}},
    {"\"C:\\My Games\\prog.exe\" -x", {"C:\\My Games\\prog.exe", "-x"}},
    {"\"my prog\"x y", {"my progx", "y"}},
    // Backslashes in the program name are plain, even before a quote.
    {"C:\\dir\\\"prog\" a", {"C:\\dir\\prog", "a"}},
    {"prog -a \"b c\"", {"prog", "-a", "b c"}},
    {"prog \"\"", {"prog", ""}},
    {"prog a\"b c\"d", {"prog", "ab cd"}},
    // Backslashes not before a quote stay.
    {"prog C:\\dir\\ a\\\\b", {"prog", "C:\\dir\\", "a\\\\b"}},
    // 2n backslashes and a quote: n backslashes, the quote toggles.
    {"prog a\\\\\"b c\"", {"prog", "a\\b c"}},
    {"prog \"x\\\\\" y", {"prog", "x\\", "y"}},
    // 2n+1 backslashes and a quote: n backslashes and a quote.
    {"prog a\\\"b", {"prog", "a\"b"}},
    {"prog a\\\\\\\"b", {"prog", "a\\\"b"}},
    // A doubled quote inside quotes gives one quote and ends quoting.
    {"prog \"a\"\"b\"", {"prog", "a\"b"}},
    {"prog \"a\"\" b\"", {"prog", "a\"", "b"}},
    {"prog \"a b\"\"\" c", {"prog", "a b\" c"}},
    // Outside quotes two quotes open and close an empty piece.
    {"prog a\"\"b", {"prog", "ab"}},
    // A double-byte character whose second byte is a backslash is taken whole.
    {"prog \x81\\\"a b\"", {"prog", "\x81\\a b"}},
    {"prog \"\x81\\\" c", {"prog", "\x81\\", "c"}},
    {"", {""}},
};

TEST(SplitCommandLine, FollowsTheWindowsRules) {
    for (const auto& c : kCases) EXPECT_EQ(split(c.line), c.args) << "line: " << c.line;
}

TEST(SplitCommandLine, RefusesWhatDoesNotFitItsBuffers) {
    char text[8];
    char* argv[3];
    EXPECT_EQ(split_command_line("prog abcdefgh", text, sizeof text, argv, 3), -1);
    char big[64];
    EXPECT_EQ(split_command_line("prog a b c", big, sizeof big, argv, 3), -1);
    EXPECT_EQ(split_command_line("prog a", big, sizeof big, argv, 3), 2);
}

}  // namespace
