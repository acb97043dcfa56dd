// The launcher's command lines, split by the helper's own splitter: every
// argument comes back as it was given, also after the second round, when the
// helper hands an argument on to the game.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "platform.h"
#include "quoting_cases.h"
#include "quoting_cases_json.h"

// Lead bytes as in code page 932, where the second byte of a double-byte
// character may be 0x5C, a backslash's code: both the splitter and the
// quoting see them. The quoting table is UTF-8 text, as the UTF-8 build reads
// its command line: it is split with no lead bytes at all.
static bool in_utf8 = false;
static bool cp932_lead(unsigned char c) {
    return !in_utf8 && ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC));
}
int os_is_lead_byte(unsigned char c) { return cp932_lead(c); }
bool is_lead_byte(unsigned char c) { return cp932_lead(c); }

namespace {

using Args = std::vector<std::string>;

Args split(const std::string& line) {
    std::vector<char> text(line.size() + 64);
    char* argv[16];
    int argc = split_command_line(line.c_str(), text.data(), text.size(), argv, 16);
    EXPECT_GE(argc, 0) << line;
    return Args(argv, argv + (argc < 0 ? 0 : argc));
}

const std::string kHelper = "C:\\My Games\\quenderbal_helper.exe";

// The helper's command line for the given arguments.
std::string helper_line(const Args& args) {
    std::string line;
    append_program(line, kHelper);
    for (const auto& a : args) append_argument(line, a);
    return line;
}

TEST(LauncherCommandLine, KnownArgumentsAreQuotedAsTheRuntimeExpects) {
    const struct {
        std::string arg, quoted;
    } cases[] = {
        {"-windowed", "-windowed"},
        {"", "\"\""},
        {"b c", "\"b c\""},
        {"tab\there", "\"tab\there\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\My Games\\", "\"C:\\My Games\\\\\""},   // the closing quote keeps its backslash
        {"C:\\dir\\", "C:\\dir\\"},                    // no quote, nothing to double
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"/ML=D:\\My Games\\update.log", "\"/ML=D:\\My Games\\update.log\""},
        {"\x95\\ x", "\"\x95\\ x\""},                  // a double-byte character ending in 0x5C
        {"\x95\\ \x95\\", "\"\x95\\ \x95\\\""},        // ... right before the closing quote
    };
    for (const auto& c : cases) {
        std::string line;
        append_argument(line, c.arg);
        EXPECT_EQ(line, c.quoted) << c.arg;
        EXPECT_EQ(split(helper_line({c.arg, "next"})), (Args{kHelper, c.arg, "next"})) << c.arg;
    }
}

// Every argument of up to five pieces out of blank, tab, quote, backslash,
// a letter and a double-byte character whose second byte is 0x5C.
Args all_arguments() {
    const std::string pieces[] = {" ", "\t", "\"", "\\", "a", "\x95\\"};
    Args all = {""};
    for (size_t start = 0, length = 1; length <= 5; length++) {
        size_t end = all.size();
        for (size_t i = start; i < end; i++)
            for (const auto& p : pieces) all.push_back(all[i] + p);
        start = end;
    }
    return all;
}

TEST(LauncherCommandLine, EveryArgumentSplitsBackAsGivenBetweenItsNeighbours) {
    for (const auto& arg : all_arguments()) {
        ASSERT_EQ(split(helper_line({"first", arg, "z"})), (Args{kHelper, "first", arg, "z"}))
            << "argument [" << arg << "], line " << helper_line({"first", arg, "z"});
    }
}

TEST(LauncherCommandLine, AGameArgumentQuotedTwiceReachesTheGameAsGiven) {
    // The helper receives the argument quoted for the game and puts it, as
    // received, after the quoted final path and a blank.
    const std::string final_path = "C:\\My Games\\game.exe";
    for (const auto& arg : all_arguments()) {
        std::string for_game;
        append_argument(for_game, arg);
        Args helper_args = split(helper_line({for_game, "/MZ=T"}));
        ASSERT_EQ(helper_args, (Args{kHelper, for_game, "/MZ=T"})) << "argument [" << arg << "]";
        std::string child_line = "\"" + final_path + "\" " + helper_args[1];
        ASSERT_EQ(split(child_line), (Args{final_path, arg})) << "argument [" << arg << "], child line " << child_line;
    }
}

// The table the recipes share (examples/recipes/quoting_cases.json): each
// argument quoted once is the table's for_game piece, each piece quoted again
// gives the table's helper line; the helper's splitter takes that line back
// into the pieces and the four switches, and the game's command line the
// helper writes from the pieces splits into what the game is to receive.
TEST(LauncherCommandLine, EveryRowOfTheSharedQuotingTable) {
    struct Utf8 {
        Utf8() { in_utf8 = true; }
        ~Utf8() { in_utf8 = false; }
    } utf8;
    const std::vector<QuotingCase> cases = read_quoting_cases(quoting_cases_json);
    ASSERT_GE(cases.size(), 10u);
    const std::string final_path = "C:\\My Games\\game.exe";
    const Args switches = {"/MZ=20261215T103000", "/MO=game.exe", "/MT=game.new", "/ML=C:\\My Games\\update.log"};
    for (const QuotingCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.game_receives, c.game_args) << "the game receives what the launcher was given";
        ASSERT_EQ(c.for_game.size(), c.game_args.size());
        std::string pass_through;
        for (size_t i = 0; i < c.game_args.size(); i++) {
            std::string for_game;
            append_argument(for_game, c.game_args[i]);
            EXPECT_EQ(for_game, c.for_game[i]) << "argument [" << c.game_args[i] << "]";
            append_argument(pass_through, for_game);
        }
        EXPECT_EQ(pass_through, c.helper_line);

        std::string line;
        append_program(line, kHelper);
        if (!c.helper_line.empty()) line += " " + c.helper_line;
        for (const std::string& s : switches) append_argument(line, s);
        Args helper_args = {kHelper};
        helper_args.insert(helper_args.end(), c.for_game.begin(), c.for_game.end());
        helper_args.insert(helper_args.end(), switches.begin(), switches.end());
        EXPECT_EQ(split(line), helper_args) << line;

        std::string child_line = "\"" + final_path + "\"";
        for (const std::string& piece : c.for_game) child_line += " " + piece;
        Args game = {final_path};
        game.insert(game.end(), c.game_receives.begin(), c.game_receives.end());
        EXPECT_EQ(split(child_line), game) << child_line;
    }
}

// The wide quoting (CreateProcessW, Qt) writes the table's text too, on
// UTF-16 text, whatever the characters outside ASCII.
TEST(LauncherCommandLine, TheWideQuotingWritesEveryRowOfTheTable) {
    // UTF-8 into UTF-16 code units, a pair for a character beyond the first
    // plane (wchar_t is wider off Windows, and holds units all the same).
    auto utf16 = [](const std::string& text) {
        std::wstring out;
        for (size_t i = 0; i < text.size();) {
            unsigned char c = (unsigned char)text[i];
            int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
            unsigned code = extra == 0 ? c : c & (0x3F >> extra);
            for (int k = 1; k <= extra; k++) code = code << 6 | ((unsigned char)text[i + k] & 0x3F);
            if (code >= 0x10000) {
                out += (wchar_t)(0xD800 + ((code - 0x10000) >> 10));
                code = 0xDC00 + ((code - 0x10000) & 0x3FF);
            }
            out += (wchar_t)code;
            i += 1 + extra;
        }
        return out;
    };
    for (const QuotingCase& c : read_quoting_cases(quoting_cases_json)) {
        SCOPED_TRACE(c.name);
        std::wstring pass_through;
        for (size_t i = 0; i < c.game_args.size(); i++) {
            std::wstring for_game;
            append_argument(for_game, utf16(c.game_args[i]));
            EXPECT_TRUE(for_game == utf16(c.for_game[i])) << "argument [" << c.game_args[i] << "]";
            append_argument(pass_through, for_game);
        }
        EXPECT_TRUE(pass_through == utf16(c.helper_line)) << c.helper_line;
    }
}

TEST(LauncherCommandLine, TheQuotingTableReaderSaysWhatIsWrong) {
    const struct {
        std::string text, error;
    } cases[] = {
        {R"({"cases": [{"name": "x", "game_args": ["a"]}]})", ""},
        {R"({"cases": [{"name": "\u00e9\ud83c\udfae\t"}]})", ""},
        {R"({"cases": [{"name": "x", "game_arg": ["a"]}]})", "unknown field game_arg"},
        {R"({"cases": [{"name": "x", "best_fit_turns": 1}]})", "expected true or false"},
        {R"({"cases": [{"name": "x}]})", "string never ends"},
        {R"({"cases": []} x)", "text after the table"},
    };
    for (const auto& c : cases) {
        std::string error;
        try {
            std::vector<QuotingCase> read = read_quoting_cases(c.text);
            if (c.text.find("u00e9") != std::string::npos) EXPECT_EQ(read.at(0).name, "\xC3\xA9\xF0\x9F\x8E\xAE\t");
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        if (c.error.empty())
            EXPECT_EQ(error, "") << c.text;
        else
            EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
    }
}

TEST(LauncherCommandLine, TheProgramNameKeepsItsBlanksAndBackslashes) {
    for (const std::string path : {"C:\\My Games\\quenderbal_helper.exe", "D:\\\x95\\\\quenderbal_helper.exe",
                                   "E:\\x\\quenderbal_helper.exe"}) {
        std::string line;
        append_program(line, path);
        append_argument(line, "-x");
        EXPECT_EQ(split(line), (Args{path, "-x"})) << line;
    }
}

}  // namespace
