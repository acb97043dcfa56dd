// The pieces of quenderbal_play that decide, on their own: its command line,
// the JSON it writes, the program check on crafted headers, the helper's
// two refusals, the quoting (split back by the helper's own splitter), the
// kinds and exit statuses, reading the helper's log, the retries and the
// backups' names; on Windows the upper case and the name of the lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "backups.h"
#include "cli.h"
#include "image_check.h"
#include "json.h"
#include "log_entry.h"
#include "platform.h"
#include "portable.h"
#include "quoting.h"
#include "quoting_cases.h"
#include "quoting_cases_json.h"
#include "report.h"
#include "retry.h"
#include "rules.h"

#ifdef _WIN32
#include <windows.h>

#include "win/text_win.h"
#endif

using namespace quenderbal;

// --- the command line --------------------------------------------------------

TEST(CommandLine, OptionsComeBeforeTheGameDirectoryOnly) {
    CommandLine line = parse_command_line({"--events", "--program", "bin/g.exe", "--new", "g.new", "--log", "u.txt",
                                           "--retry-for", "2.5", "dir", "--events", "--program", "x"});
    ASSERT_EQ(line.error, "");
    EXPECT_TRUE(line.events);
    EXPECT_EQ(line.options.program, "bin/g.exe");
    EXPECT_EQ(line.options.new_file, "g.new");
    EXPECT_EQ(line.options.log, "u.txt");
    EXPECT_EQ(line.options.retry_for, 2.5);
    EXPECT_EQ(line.options.game_dir, "dir");
    EXPECT_EQ(line.options.game_args, (std::vector<std::string>{"--events", "--program", "x"}));
}

TEST(CommandLine, OneDoubleDashAfterTheGameDirectoryIsDropped) {
    EXPECT_EQ(parse_command_line({"dir", "--", "--", "a"}).options.game_args, (std::vector<std::string>{"--", "a"}));
    EXPECT_EQ(parse_command_line({"dir", "a", "--"}).options.game_args, (std::vector<std::string>{"a", "--"}));
    CommandLine plain = parse_command_line({"dir"});
    EXPECT_EQ(plain.error, "");
    EXPECT_FALSE(plain.events);
    EXPECT_EQ(plain.options.program, "game.exe");
    EXPECT_EQ(plain.options.new_file, "game.new");
    EXPECT_EQ(plain.options.log, "update.log");
    EXPECT_EQ(plain.options.retry_for, 20);
}

TEST(CommandLine, WrongUsageSaysWhat) {
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"--events"},
        {"--no-wait", "dir"},
        {"--", "dir"},
        {"--program"},
        {"--program", "", "dir"},
        {"--retry-for", "-1", "dir"},
        {"--retry-for", "3601", "dir"},
        {"--retry-for", "1e3", "dir"},
        {"--sha256", "abc", "dir"},
        {"--sha256", std::string(63, 'a') + "g", "dir"},
        {""},
    };
    for (const auto& words : wrong) EXPECT_NE(parse_command_line(words).error, "") << ::testing::PrintToString(words);
    EXPECT_EQ(parse_command_line({"--sha256", std::string(64, 'F'), "dir"}).options.sha256, std::string(64, 'F'));
}

// --- JSON ----------------------------------------------------------------------

TEST(Json, EscapesWhatTheRfcRequires) {
    EXPECT_EQ(json_string("plain"), "\"plain\"");
    EXPECT_EQ(json_string("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(json_string("\r\n\t\x01\x1f"), "\"\\r\\n\\t\\u0001\\u001f\"");
    EXPECT_EQ(json_string(std::string("a\0b", 3)), "\"a\\u0000b\"");
    EXPECT_EQ(json_string("D:\\Spiele\\\xC3\x9F\xE2\x82\xAC\xF0\x9F\x8E\xAE"),
              "\"D:\\\\Spiele\\\\\xC3\x9F\xE2\x82\xAC\xF0\x9F\x8E\xAE\"");
}

TEST(Json, BytesThatAreNoUtf8BecomeReplacementCharacters) {
    const char* replacement = "\xEF\xBF\xBD";
    for (const char* bad : {"\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xE2\x82", "\xF4\x90\x80\x80"}) {
        std::string out = json_string(std::string("a") + bad + "b");
        EXPECT_EQ(out.compare(0, 2, "\"a"), 0) << out;
        EXPECT_NE(out.find(replacement), std::string::npos) << out;
        EXPECT_EQ(out.compare(out.size() - 2, 2, "b\""), 0) << out;
    }
}

TEST(Json, TheResultHasExactlyItsFourFields) {
    Result r;
    r.played = true;
    r.kind = Kind::held;
    r.reason = "quenderbal_helper: Failed to rename 'a' to 'b', error 13: Permission denied, exit.";
    EXPECT_EQ(result_json(r),
              "{\"played\":true,\"updated\":false,\"kind\":\"held\",\"reason\":\"quenderbal_helper: Failed to rename "
              "'a' to 'b', error 13: Permission denied, exit.\"}\n");
    Event e;
    e.name = "waiting_for_held_file";
    e.file = "C:\\g\\game.new";
    e.seconds = 0.5;
    e.message = "m";
    EXPECT_EQ(
        event_json(e),
        "{\"event\":\"waiting_for_held_file\",\"file\":\"C:\\\\g\\\\game.new\",\"seconds\":0.500,\"message\":\"m\"}\n");
    e.seconds = 2;
    EXPECT_NE(event_json(e).find("\"seconds\":2,"), std::string::npos);
}

// --- kinds and exit statuses -------------------------------------------------------

TEST(Kinds, NamesAndExitStatuses) {
    const std::vector<std::pair<Kind, const char*>> names = {
        {Kind::none, "none"},
        {Kind::held, "held"},
        {Kind::denied, "denied"},
        {Kind::cannot_start, "cannot-start"},
        {Kind::hash_mismatch, "hash-mismatch"},
        {Kind::not_a_program, "not-a-program"},
        {Kind::arguments_refused, "arguments-refused"},
        {Kind::batch_arguments, "batch-arguments"},
        {Kind::lock_timeout, "lock-timeout"},
        {Kind::helper_missing, "helper-missing"},
        {Kind::update_failed, "update-failed"},
        {Kind::cancelled, "cancelled"},
        {Kind::usage, "usage"},
    };
    for (const auto& n : names) EXPECT_STREQ(kind_name(n.first), n.second);
    Result r;
    r.played = true;
    EXPECT_EQ(r.exit_status(), 0);
    r.kind = Kind::held;
    EXPECT_EQ(r.exit_status(), 1);
    r.played = false;
    EXPECT_EQ(r.exit_status(), 2);
}

// --- the program check -----------------------------------------------------------

namespace {

// A small PE image: MZ header, PE header at 0x80, an optional header of the
// machine's form, one section whose raw data ends at the file's end.
struct Image {
    std::vector<unsigned char> bytes = std::vector<unsigned char>(0x400, 0);
    void put16(size_t at, uint16_t v) {
        bytes[at] = (unsigned char)v;
        bytes[at + 1] = (unsigned char)(v >> 8);
    }
    void put32(size_t at, uint32_t v) {
        put16(at, (uint16_t)v);
        put16(at + 2, (uint16_t)(v >> 16));
    }
    explicit Image(uint16_t machine) {
        bool wide = machine == kMachineAmd64 || machine == kMachineArm64;
        uint16_t optional = wide ? 240 : 224;
        bytes[0] = 'M';
        bytes[1] = 'Z';
        put32(0x3C, 0x80);
        put32(0x80, 0x00004550);
        put16(0x84, machine);
        put16(0x86, 1);                     // sections
        put16(0x94, optional);              // optional header size
        put16(0x96, 0x0002 | 0x0100);       // executable, 32-bit words
        put16(0x98, wide ? 0x20B : 0x10B);  // magic
        put32(0x98 + 60, 0x200);            // size of headers
        size_t section = 0x98 + optional;
        put32(section + 16, 0x200);  // raw size
        put32(section + 20, 0x200);  // raw data at
    }
    std::string refusal(const std::vector<uint16_t>& machines = {kMachineAmd64, kMachineI386}) const {
        return pe_refusal(bytes.data(), bytes.size(), bytes.size(), machines);
    }
};

}  // namespace

TEST(ProgramCheck, TakesAProgramForAMachineTheSystemRuns) {
    EXPECT_EQ(Image(kMachineAmd64).refusal(), "");
    EXPECT_EQ(Image(kMachineI386).refusal(), "");
    EXPECT_EQ(Image(kMachineArm64).refusal({kMachineArm64}), "");
    EXPECT_NE(Image(kMachineArm64).refusal(), "");
    EXPECT_NE(Image(kMachineAmd64).refusal({kMachineI386}), "");
}

TEST(ProgramCheck, RefusesEveryBrokenHeader) {
    struct Case {
        const char* what;
        std::function<void(Image&)> spoil;
    };
    const std::vector<Case> cases = {
        {"no MZ", [](Image& i) { i.bytes[0] = 'X'; }},
        {"PE header past the end", [](Image& i) { i.put32(0x3C, 0xFFFFFFF0u); }},
        {"PE header in the last bytes", [](Image& i) { i.put32(0x3C, (uint32_t)i.bytes.size() - 8); }},
        {"no PE signature", [](Image& i) { i.bytes[0x81] = 'X'; }},
        {"magic of the other form", [](Image& i) { i.put16(0x98, 0x10B); }},
        {"unknown machine", [](Image& i) { i.put16(0x84, 0x0200); }},
        {"not executable", [](Image& i) { i.put16(0x96, 0x0100); }},
        {"a DLL", [](Image& i) { i.put16(0x96, 0x2102); }},
        {"headers past the end", [](Image& i) { i.put32(0x98 + 60, 0x401); }},
        {"section past the end", [](Image& i) { i.put32(0x98 + 240 + 16, 0x201); }},
        {"section far past the end", [](Image& i) { i.put32(0x98 + 240 + 20, 0xFFFFFFFFu); }},
        {"section table cut short", [](Image& i) { i.put16(0x86, 40); }},
        {"optional header cut short", [](Image& i) { i.put16(0x94, 0xFFFF); }},
    };
    for (const Case& c : cases) {
        Image image(kMachineAmd64);
        c.spoil(image);
        EXPECT_NE(image.refusal(), "") << c.what;
    }
}

// Every prefix of a good image is refused, and no cut reads past what it has.
TEST(ProgramCheck, AnyCutOfAGoodImageIsRefused) {
    Image image(kMachineI386);
    for (size_t n = 0; n < image.bytes.size(); n++) {
        std::vector<unsigned char> cut(image.bytes.begin(), image.bytes.begin() + n);
        EXPECT_NE(pe_refusal(cut.data(), cut.size(), cut.size(), {kMachineI386}), "") << n;
    }
}

TEST(ProgramCheck, ElfForThisMachineOnly) {
    unsigned char elf[64] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
    elf[16] = 3;   // a position-independent program
    elf[18] = 62;  // x86-64
    EXPECT_EQ(elf_refusal(elf, sizeof elf, 62, true), "");
    EXPECT_NE(elf_refusal(elf, sizeof elf, 183, true), "");
    EXPECT_NE(elf_refusal(elf, sizeof elf, 62, false), "");
    elf[16] = 1;  // an object file
    EXPECT_NE(elf_refusal(elf, sizeof elf, 62, true), "");
    EXPECT_NE(elf_refusal(elf, 10, 62, true), "");
}

// --- the helper's refusals ----------------------------------------------------------

TEST(BatchRule, TellsABatchFileAsWindowsReadsItsName) {
    for (const char* name : {"game.bat", "GAME.CMD", "game.Bat.", "game.cmd . .", "dir.x/run.bat"})
        EXPECT_TRUE(is_batch_file(name)) << name;
    for (const char* name : {"game.exe", "bat", "game.bat.exe", "game.batx", "game_bat"})
        EXPECT_FALSE(is_batch_file(name)) << name;
    EXPECT_TRUE(is_exe_file("GAME.EXE. "));
    EXPECT_FALSE(is_exe_file("game.exe.new"));
}

TEST(BatchRule, RefusesWhatCmdActsOnAsTheGameWouldReceiveIt) {
    auto once = [](const std::vector<std::string>& args) {
        std::vector<std::string> words;
        for (const auto& a : args) words.push_back(quoted_for_game(a, true));
        return words;
    };
    for (const char* refused : {"a&b", "a|b", "<in", ">out", "^", "(x)", "%PATH%", "!x!", "a\rb", "a\nb", "a\"b", "\""})
        EXPECT_FALSE(cmd_reads_alike(once({"ok", refused}))) << refused;
    for (const char* taken : {"level 3", "a,b", "x=1", "a;b", "back\\", "", "-windowed"})
        EXPECT_TRUE(cmd_reads_alike(once({taken}))) << taken;
}

TEST(BatchRule, QuotesWhatSplitsABatchFilesArguments) {
    EXPECT_EQ(quoted_for_game("a,b", true), "\"a,b\"");
    EXPECT_EQ(quoted_for_game("x=1", true), "\"x=1\"");
    EXPECT_EQ(quoted_for_game("a;b", true), "\"a;b\"");
    EXPECT_EQ(quoted_for_game("a,b", false), "a,b");
    EXPECT_EQ(quoted_for_game("plain", true), "plain");
}

// --- the quoting, split back by the helper ------------------------------------------

// The helper's own splitter (portable.h), and the one call of the system it
// makes, answered here: either no lead bytes, as in the UTF-8 build, or
// those of code page 932, whose second bytes may be 0x5C, a backslash's
// code.
static bool in_932 = false;
int os_is_lead_byte(unsigned char c) { return in_932 && ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)); }

namespace {

using Words = std::vector<std::string>;

Words split(const std::string& line) {
    std::vector<char> text(line.size() + 64);
    char* argv[64];
    int argc = split_command_line(line.c_str(), text.data(), text.size(), argv, 64);
    EXPECT_GE(argc, 0) << line;
    return Words(argv, argv + (argc < 0 ? 0 : argc));
}

// How a line reaches the helper: Play writes UTF-8 (UTF-16 to Windows), and
// the helper reads it converted into its code page. ソ (U+30BD) is 83 5C
// in code page 932; every other character of these tests is ASCII.
struct CodePage {
    const char* name;
    bool lead_bytes;
    std::string (*convert)(std::string);
};
const CodePage kCodePages[] = {
    {"UTF-8", false, [](std::string text) { return text; }},
    {"932", true,
     [](std::string text) {
         for (size_t at = text.find("\xE3\x82\xBD"); at != std::string::npos; at = text.find("\xE3\x82\xBD", at))
             text.replace(at, 3, "\x83\x5C");
         return text;
     }},
};

struct InCodePage {
    explicit InCodePage(const CodePage& page) { in_932 = page.lead_bytes; }
    ~InCodePage() { in_932 = false; }
};

// The helper and the game in a folder of blanks and ソ: the splitter reads
// every line's program name too.
const std::string kHelper = "C:\\My Games\\\xE3\x82\xBD\\quenderbal_helper.exe";
const std::string kGame = "C:\\My Games\\\xE3\x82\xBD\\game.exe";
const Words kSwitches = {"/MZ=20261215T103000", "/MO=game.exe", "/MT=game.new", "/ML=C:\\My Games\\update.log"};

// What the game receives for args through the helper, in page: Play's
// command line for the helper, split by it (the four switches last), and
// the game's command line that it writes from what it received.
::testing::AssertionResult reach_the_game(const Words& args, const CodePage& page) {
    InCodePage in(page);
    Words for_game, helper_words;
    for (const std::string& arg : args) for_game.push_back(quoted_for_game(arg, false));
    helper_words = for_game;
    helper_words.insert(helper_words.end(), kSwitches.begin(), kSwitches.end());
    Words expected = {kHelper};
    expected.insert(expected.end(), helper_words.begin(), helper_words.end());
    for (std::string& word : expected) word = page.convert(word);
    std::string line = page.convert(command_line(kHelper, helper_words));
    Words helper_got = split(line);
    if (helper_got != expected)
        return ::testing::AssertionFailure()
               << "the helper split " << line << " into " << ::testing::PrintToString(helper_got);
    std::string game_line = "\"" + page.convert(kGame) + "\"";
    for (size_t i = 1; i <= for_game.size(); i++) game_line += " " + helper_got[i];
    Words game_expected = {kGame};
    game_expected.insert(game_expected.end(), args.begin(), args.end());
    for (std::string& word : game_expected) word = page.convert(word);
    Words game_got = split(game_line);
    if (game_got != game_expected)
        return ::testing::AssertionFailure()
               << "the game split " << game_line << " into " << ::testing::PrintToString(game_got);
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(Quoting, KnownWordsAreQuotedAsTheCRuntimeSplitsThem) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"level 3", "\"level 3\""},
        {"", "\"\""},
        {"a\"b", "\"a\\\"b\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\", "back\\"},
        {"back \\", "\"back \\\\\""},
        {"C:\\My Games\\", "\"C:\\My Games\\\\\""},  // the closing quote keeps its backslash
        {"x\\\"y", "\"x\\\\\\\"y\""},
        {"tab\there", "\"tab\there\""},
        {"/ML=D:\\My Games\\update.log", "\"/ML=D:\\My Games\\update.log\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quoted_for_game(c.first, false), c.second) << c.first;
        EXPECT_EQ(split("\"C:\\g\\game.exe\" " + c.second + " next"), (Words{"C:\\g\\game.exe", c.first, "next"}))
            << c.first;
    }
    // Twice, for the helper: it receives the once-quoted text.
    EXPECT_EQ(command_line("C:\\g\\quenderbal_helper.exe", {quoted_for_game("level 3", false), "/MZ=t"}),
              "\"C:\\g\\quenderbal_helper.exe\" \"\\\"level 3\\\"\" /MZ=t");
}

// The table every launcher's and binding's tests read: each argument quoted
// once is the row's for_game, those quoted again its helper line, and the
// game receives the row's game_receives.
TEST(Quoting, EveryRowOfTheSharedQuotingTable) {
    const std::vector<QuotingCase> cases = read_quoting_cases(quoting_cases_json);
    ASSERT_FALSE(cases.empty());
    for (const QuotingCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.game_receives, c.game_args) << "the game receives what Play was given";
        ASSERT_EQ(c.for_game.size(), c.game_args.size());
        std::string pass_through;
        for (size_t i = 0; i < c.game_args.size(); i++) {
            EXPECT_EQ(quoted_for_game(c.game_args[i], false), c.for_game[i]) << c.game_args[i];
            append_word(pass_through, c.for_game[i]);
        }
        EXPECT_EQ(pass_through, c.helper_line);
        EXPECT_TRUE(reach_the_game(c.game_args, kCodePages[0]));
    }
}

// Every argument of up to five pieces out of a blank, a tab, a quote, a
// backslash, a letter and ソ, between two neighbours, in UTF-8 and in code
// page 932.
TEST(Quoting, EveryArgumentOfUpToFivePiecesReachesTheGameAsGiven) {
    const std::string pieces[] = {" ", "\t", "\"", "\\", "a", "\xE3\x82\xBD"};
    Words all = {""};
    for (size_t start = 0, length = 1; length <= 5; length++) {
        size_t end = all.size();
        for (size_t i = start; i < end; i++)
            for (const auto& p : pieces) all.push_back(all[i] + p);
        start = end;
    }
    for (const CodePage& page : kCodePages) {
        SCOPED_TRACE(page.name);
        for (const std::string& arg : all) ASSERT_TRUE(reach_the_game({"first", arg, "z"}, page)) << "[" << arg << "]";
    }
}

namespace {

// Code page 1252's best fit for the characters these cases use.
std::string best_fit_1252(char16_t c) {
    switch (c) {
    case 0xFF02: return "\"";  // FULLWIDTH QUOTATION MARK
    case 0xFF0B: return "+";   // FULLWIDTH PLUS SIGN
    case 0xFF21: return "A";   // FULLWIDTH LATIN CAPITAL LETTER A
    case 0x0141: return "L";   // L WITH STROKE
    case 0x00E9: return "\xE9";
    case 0x4E00: return "?";  // not in the code page
    }
    return c < 0x80 ? std::string(1, (char)c) : "?";
}

}  // namespace

TEST(ArgumentRule, RefusesACharacterBestFitTurnsIntoAMark) {
    for (const char* refused : {"\xEF\xBC\x82", "a\xEF\xBC\x8B"})
        EXPECT_TRUE(best_fit_alters(to_utf16(refused), best_fit_1252)) << refused;
    for (const char* taken : {"plain \"quoted\" +-&", "\xEF\xBC\xA1", "\xC5\x81ukasz", "caf\xC3\xA9", "\xE4\xB8\x80"})
        EXPECT_FALSE(best_fit_alters(to_utf16(taken), best_fit_1252)) << taken;
}

// Best fit turned c into converted: whether the helper refuses it.
static bool refused(char16_t c, const std::string& converted) {
    return best_fit_alters(std::u16string(1, c), [&](char16_t) { return converted; });
}

// A refusal that should not be stops players whose names or paths merely
// lose an accent; one missed lets a game argument from outside (an invite
// link, a player name) become options or commands of its own.
TEST(ArgumentRule, ACharacterTurnedIntoAnAsciiMarkIsRefused) {
    const struct {
        char16_t c;
        std::string converted;
        bool refused;
        const char* what;
    } cases[] = {
        // What splits or quotes arguments, or begins an option.
        {0xFF02, "\"", true, "FULLWIDTH QUOTATION MARK, best fit in 1252"},
        {0x00A5, "\\", true, "YEN SIGN in 932"},
        {0x20A9, "\\", true, "WON SIGN in 949"},
        {0xFF0F, "/", true, "FULLWIDTH SOLIDUS: an option's slash"},
        {0x2002, " ", true, "EN SPACE"},
        {0x3000, "\t", true, "a space that some table gave as a tab"},
        // What a game reads as a command of its own.
        {0xFF0B, "+", true, "FULLWIDTH PLUS SIGN: a '+exec'"},
        {0xFF0D, "-", true, "FULLWIDTH HYPHEN-MINUS: a '-connect'"},
        {0x2212, "-", true, "MINUS SIGN in 1252"},
        {0xFF05, "%", true, "FULLWIDTH PERCENT SIGN: a '%PATH%'"},
        {0xFF06, "&", true, "FULLWIDTH AMPERSAND"},
        {0xFF5C, "|", true, "FULLWIDTH VERTICAL LINE"},
        {0xFF1D, "=", true, "FULLWIDTH EQUALS SIGN"},
        {0xFF0E, ".", true, "FULLWIDTH FULL STOP"},
        {0x2044, "/", true, "FRACTION SLASH in 1252"},
        {0x00B4, "/", true, "ACUTE ACCENT in 1253"},
        {0xFF01, "!", true, "FULLWIDTH EXCLAMATION MARK"},
        {0x0101, "\x01", true, "a character some table gave as a control character"},
        {0xFF5E, "~", true, "FULLWIDTH TILDE"},
        // Look-alikes that say the same.
        {0x00A5, "Y", false, "YEN SIGN in 1250: a letter"},
        {0x0141, "L", false, "L WITH STROKE in 1252: a letter for a letter"},
        {0xFF2C, "L", false, "FULLWIDTH LATIN CAPITAL LETTER L"},
        {0x03B1, "a", false, "alpha in 1252"},
        {0xFF11, "1", false, "FULLWIDTH DIGIT ONE"},
        {0x00B9, "1", false, "SUPERSCRIPT ONE"},
        {0xFF1F, "?", false, "FULLWIDTH QUESTION MARK"},
        {0x4E00, "?", false, "a character the code page lacks"},
        // Not one ASCII byte.
        {0x00A5, "\xA5", false, "YEN SIGN in 1252, which has it"},
        {0x30BD, "\x83\\", false, "KATAKANA SO in 932: its second byte is 5C"},
        {0xFF0B, "\x81\x7B", false, "FULLWIDTH PLUS SIGN in 932, a character of its own"},
        {0x00A5, "\xC2\xA5", false, "YEN SIGN in UTF-8"},
        {0xFF02, "", false, "a conversion that failed"},
    };
    for (const auto& c : cases) EXPECT_EQ(refused(c.c, c.converted), c.refused) << c.what;
}

TEST(ArgumentRule, EveryAsciiMarkIsRefusedAndNoLetterDigitOrQuestionMark) {
    // From a character beyond ASCII (U+FF01 to U+FF5E are the fullwidth forms
    // of '!' to '~'), every ASCII byte but the look-alikes that say the same.
    const std::string harmless = "0123456789?ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    for (unsigned byte = 1; byte < 0x80; byte++)
        EXPECT_EQ(refused((char16_t)(0xFEE0 + byte), std::string(1, (char)byte)),
                  harmless.find((char)byte) == std::string::npos)
            << byte;
    // Every code page writes ASCII as itself: the quotes, backslashes,
    // slashes, blanks, tabs and marks the caller wrote are its own.
    for (unsigned c = 1; c < 0x80; c++) EXPECT_FALSE(refused((char16_t)c, std::string(1, (char)c))) << c;
}

TEST(ArgumentRule, Utf16OfAnyUtf8) {
    EXPECT_EQ(to_utf16("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE"), (std::u16string{u'a', 0xE9, 0x20AC, 0xD83C, 0xDFAE}));
    EXPECT_EQ(to_utf16("\xFF"
                       "a"),
              (std::u16string{0xFFFD, u'a'}));
    EXPECT_EQ(to_utf16("\xED\xA0\x80"), (std::u16string{0xFFFD, 0xFFFD, 0xFFFD}));
}

// --- the helper's log and the backups -------------------------------------------------

TEST(HelperLog, TheLastEntryOnOneLine) {
    std::string log = "quenderbal_helper: Done\r\n\trenamed 'a' to 'b'\r\n\r\n"
                      "quenderbal_helper: Failed to rename 'a' to 'b', error 13: Permission denied, exit.\r\n\r\n";
    EXPECT_EQ(one_line(last_entry(log)),
              "quenderbal_helper: Failed to rename 'a' to 'b', error 13: Permission denied, exit.");
    EXPECT_EQ(one_line(last_entry("quenderbal_helper: Done\r\n\trenamed 'a' to 'b'\r\n\r\n")),
              "quenderbal_helper: Done \trenamed 'a' to 'b'");
    EXPECT_EQ(last_entry("noise"), "");
}

// --- the retries ---------------------------------------------------------------------

namespace {

const std::string kProgram = "D:\\Games\\Q\\game.exe";
const std::string kNew = "D:\\Games\\Q\\game.new";
const std::string kBackup = "D:\\Games\\Q\\game-20261215T103000.exe";

std::string same_key(const std::string& path) { return path; }

std::string rename_failed(const std::string& from, const std::string& to, const std::string& error) {
    return "quenderbal_helper: Failed to rename '" + from + "' to '" + to + "', error " + error + ", exit.";
}

}  // namespace

// Only a move of this update's files that failed with error 13 is taken for
// a held file, and waited out (or, where the folder takes no new file, for
// a folder nobody may change). A failure taken wrongly for a held file keeps
// the player waiting for nothing; one missed fails an update that a few
// seconds would have let through.
TEST(Retry, OnlyAMoveOfThisUpdateFailedWithError13IsAHeldFile) {
    const struct {
        std::string what, entry, in_use;
        bool error_13;
    } cases[] = {
        {"the new file held", rename_failed(kNew, kProgram, "13: Permission denied"), kNew, true},
        {"the program held", rename_failed(kProgram, kBackup, "13: Permission denied"), kProgram, true},
        {"the backup held on the way back", rename_failed(kBackup, kProgram, "13: Permission denied"), kBackup, true},
        {"a backup left behind", rename_failed(kProgram, kBackup, "17: File exists"), "", false},
        {"the new file gone", rename_failed(kNew, kProgram, "2: No such file or directory"), "", false},
        {"a full disk", rename_failed(kNew, kProgram, "28: No space left on device"), "", false},
        {"another drive", rename_failed(kNew, kProgram, "18: Improper link"), "", false},
        {"error 130 is not 13", rename_failed(kNew, kProgram, "130: Unknown"), "", false},
        {"a file this update does not move", rename_failed("D:\\other.exe", kProgram, "13: Permission denied"), "",
         true},
        {"a name refused", "quenderbal_helper: File name '..\\game.new' leads out of the helper directory, exit.", "",
         false},
        {"the download missing", "quenderbal_helper: Target file '" + kNew + "' does not exist, errno=2, exit.", "",
         false},
        {"a new program that does not start",
         "quenderbal_helper: Unable to execute '" + kProgram + ". Error Code: 193', exit.", "", false},
        {"the restore's own entry",
         "quenderbal_helper: Failed to restore '" + kProgram + "' from '" + kBackup + "', error 13: Permission denied",
         "", false},
        {"no entry", "", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(file_in_use(c.entry, {kProgram, kNew, kBackup}, same_key), c.in_use) << c.what;
        EXPECT_EQ(is_error_13(c.entry), c.error_13) << c.what;
    }
}

// A name may hold the entry's own words: every way to split it is tried.
TEST(Retry, ANameHoldingTheEntrysWordsIsSplitRight) {
    const std::string dir = "D:\\It' to 'Q";
    const std::string from = dir + "\\game.new", to = dir + "\\game.exe";
    EXPECT_EQ(file_in_use(rename_failed(from, to, "13: Permission denied"), {to, from}, same_key), from);
}

// Play names its files from the game directory as it was given, the helper
// from its own path: another case, other separators, a doubled or trailing
// one, the long-path prefix or a step up and down again name the same files
// where the system says so, or a held download is never waited out.
TEST(Retry, KnowsItsFilesWrittenOtherwiseAsTheSystemDoes) {
    namespace fs = std::filesystem;
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    const fs::path made = fs::temp_directory_path() / ("qh-play-key-" + std::to_string(now));
    fs::create_directories(made / "sub");
    const std::string dir = platform::full_path(made.u8string());
    const char sep = platform::kSeparator;
    auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), [](char c) { return (char)tolower((unsigned char)c); });
        return text;
    };
    struct Case {
        std::string what, dir;
        bool same;
    };
    std::vector<Case> cases = {
        {"as the helper writes it", dir, true},
        {"a doubled separator", dir + sep + sep, true},
        {"a step down and up again", dir + sep + "sub" + sep + "..", true},
        {"another directory", dir + "2", false},
        {"the directory above", dir.substr(0, dir.rfind(sep)), false},
    };
    if (platform::kSeparator == '\\') {
        cases.push_back({"another case", lower(dir), true});
        std::string slashes = dir;
        std::replace(slashes.begin(), slashes.end(), '\\', '/');
        cases.push_back({"forward slashes", slashes, true});
        cases.push_back({"the long-path prefix", "\\\\?\\" + dir, true});
    }
    const std::string held = rename_failed(dir + sep + "game.new", dir + sep + "game.exe", "13: Permission denied");
    for (const Case& c : cases) {
        const std::vector<std::string> moved = {c.dir + sep + "game.exe", c.dir + sep + "game.new",
                                                c.dir + sep + "game-20261215T103000.exe"};
        EXPECT_EQ(file_in_use(held, moved, platform::path_key), c.same ? dir + sep + "game.new" : "") << c.what;
    }
    fs::remove_all(made);
}

TEST(Retry, WaitsGrowFromHalfASecondToFourAndEndWithTheRetryTime) {
    const struct {
        int waits_before;
        double elapsed, last_run, budget;
        unsigned wait_ms;
    } cases[] = {
        {0, 2.2, 2.2, 20, 500},   {1, 4.9, 2.2, 20, 1000},  {2, 8.1, 2.2, 20, 2000},
        {3, 12.3, 2.2, 20, 4000}, {4, 12.3, 2.2, 20, 4000},  // no longer than four seconds
        {3, 13.0, 3.0, 20, 4000},                            // the next run ends right at the retry time
        {3, 13.1, 3.0, 20, 0},                               // and a moment later it would not
        {0, 2.2, 2.2, 4.8, 0},                               // not even one more run fits
        {0, 2.2, 2.2, 0, 0},                                 // no retry time: the first failure is final
        {0, 0.5, 0.1, 20, 500},                              // a quick failure (a process start under wine)
        {0, 0, 0, 20, 500},                                  // the new file held before any run
    };
    for (const auto& c : cases)
        EXPECT_EQ(next_wait_ms(c.waits_before, c.elapsed, c.last_run, c.budget), c.wait_ms)
            << c.waits_before << " waits before, " << c.elapsed << " s gone, a run of " << c.last_run
            << " s, a retry time of " << c.budget << " s";
}

// A scanner holds the new file for hold seconds from the first run on; a
// run of the helper starts after the start's cost and makes three attempts
// one second apart, the first after the hold succeeding. What the default
// retry time outlasts, and where it ends.
TEST(Retry, TheDefaultRetryTimeOutlastsHoldsOfSecondsAndEndsWithinItself) {
    struct Played {
        bool updated;
        double seconds;  // from the first run's start to the last run's end
    };
    auto against_a_scanner = [](double hold, double start_cost, double budget) {
        double now = 0;
        for (int waits = 0;; waits++) {
            double first_attempt = now + start_cost;
            for (int k = 0; k < 3; k++)
                if (first_attempt + k >= hold) return Played{true, first_attempt + k};
            double run = 2 + start_cost;
            now += run;
            unsigned wait = next_wait_ms(waits, now, run, budget);
            if (wait == 0) return Played{false, now};
            now += wait / 1000.0;
        }
    };
    const double retry_for = Options().retry_for;
    for (double start_cost : {0.0, 0.1, 1.5}) {  // natively, under wine64, in the emulated machine
        SCOPED_TRACE("a start costs " + std::to_string(start_cost) + " s");
        for (double hold : {1.5, 6.0, 12.0})
            EXPECT_TRUE(against_a_scanner(hold, start_cost, retry_for).updated) << "a hold of " << hold << " s";
        Played held_for_good = against_a_scanner(1e9, start_cost, retry_for);
        EXPECT_FALSE(held_for_good.updated);
        EXPECT_LE(held_for_good.seconds, retry_for);
    }
}

// --- the backups' names ---------------------------------------------------------------

// Which files Play takes for backups of its own making, which it deletes
// and the newest of which it puts back after an interrupted update: a name
// taken wrongly deletes a file that is no backup.
TEST(Backups, TheTagGoesBeforeTheFileNamesExtension) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"game.exe", "game-20261215T103000.exe"},         {"bin\\game.exe", "bin\\game-20261215T103000.exe"},
        {"bin/game.exe", "bin/game-20261215T103000.exe"}, {"game.v2.exe", "game.v2-20261215T103000.exe"},
        {"my.dir\\game", "my.dir\\game-20261215T103000"},  // a dot in a directory is no extension
        {"my.dir/game", "my.dir/game-20261215T103000"},   {"game", "game-20261215T103000"},
    };
    for (const auto& c : cases) EXPECT_EQ(backup_name(c.first, "20261215T103000"), c.second) << c.first;
}

TEST(Backups, OnlyPlaysOwnTagsCount) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"20261215T103000", true},
        {"20261215T103000-2", true},
        {"20261215T103000-99", true},
        {"A1B2C3D4E5F6", false},  // a tagged name: another launcher's, or a program kept on purpose
        {"20261215", false},
        {"20261215T10300", false},
        {"20261215T1030000", false},
        {"20261215t103000", false},
        {"2026121XT103000", false},
        {"20261215T103000-", false},
        {"20261215T103000-x", false},
        {"20261215T103000_2", false},
        {"20261215T103000-2-3", false},
        {"20261215T103000-123456", false},
        {"old", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_launcher_tag(c.first), c.second) << c.first;
}

TEST(Backups, AreOrderedByTimeThenByTheirNumber) {
    std::vector<std::string> tags = {"20261215T103000-10", "20270101T000000", "20261215T103000", "20261215T103000-2",
                                     "20261214T235959-3"};
    std::sort(tags.begin(), tags.end(), made_before);
    EXPECT_EQ(tags, (std::vector<std::string>{"20261214T235959-3", "20261215T103000", "20261215T103000-2",
                                              "20261215T103000-10", "20270101T000000"}));
}

TEST(Backups, OnlyTheLauncherFormOldestFirst) {
    std::vector<std::string> names = {"game-20261215T103000-2.exe",
                                      "game-20261215T103000.exe",
                                      "game-A1B2C3D4E5F6.exe",
                                      "game-20251215T103000.exe",
                                      "game.exe",
                                      "other-20261215T103000.exe",
                                      "game-20261215T103000-10.exe"};
    EXPECT_EQ(backup_tags("game.exe", names), (std::vector<std::string>{"20251215T103000", "20261215T103000",
                                                                        "20261215T103000-2", "20261215T103000-10"}));
    EXPECT_EQ(backup_name("bin/game.exe", "T"), "bin/game-T.exe");
}

#ifdef _WIN32
// --- upper case and the lock's name (Windows) ----------------------------------

namespace {

// The upper case the lock's name had in every earlier version: all of the
// text through USER32's CharUpperBuffW.
std::wstring char_upper_buff(std::wstring text) {
    if (!text.empty()) CharUpperBuffW(&text[0], (DWORD)text.size());
    return text;
}

// Every earlier version's name: FNV-1a over the UTF-16 units.
std::string lock_name_of(const std::wstring& upper_long_path) {
    unsigned long long hash = 14695981039346656037ull;
    for (wchar_t c : upper_long_path) {
        hash ^= (unsigned short)c;
        hash *= 1099511628211ull;
    }
    char name[64];
    snprintf(name, sizeof name, "Local\\quenderbal-launcher-%016llx", hash);
    return name;
}

std::string hex_of(unsigned unit) {
    char text[8];
    snprintf(text, sizeof text, "%04X", unit);
    return text;
}

}  // namespace

// Play takes ASCII text upper without USER32: it must come out as
// CharUpperBuffW has it, alone and beside text of any other unit.
TEST(UpperCase, EveryUnitOfTheBmpAsCharUpperBuffW) {
    std::vector<std::string> differ;
    for (unsigned unit = 0; unit < 0x10000; unit++) {
        std::wstring alone(1, (wchar_t)unit), among = L"c:\\Games\\a" + alone + L"z.exe";
        if (platform::upper_case(alone) != char_upper_buff(alone) ||
            platform::upper_case(among) != char_upper_buff(among))
            differ.push_back(hex_of(unit));
    }
    EXPECT_TRUE(differ.empty()) << differ.size() << " units differ, the first " << differ.front();
    EXPECT_EQ(platform::upper_case(L""), L"");
}

// The names of earlier versions, so that they and this one exclude each
// other: pinned for two folders that do not exist (their path then goes in
// as it is given), and against the earlier way for more.
TEST(LockName, StaysTheNameOfEarlierVersions) {
    EXPECT_EQ(platform::lock_name("C:\\no such dir\\Quenderbal Game"), "Local\\quenderbal-launcher-c6ea42e427940486");
    // ö has an upper case on every Windows; ß none of the same length.
    EXPECT_EQ(platform::lock_name(platform::utf8(L"C:\\Spiele nicht da\\Gr\u00f6\u00dfe")),
              "Local\\quenderbal-launcher-3c030a549a720cf2");
    for (const wchar_t* dir : {L"C:\\windows", L"c:\\no such dir\\\u0434\u0438\u0440", L"C:\\x\\\u00e9t\u00e9 i",
                               L"C:\\no such dir\\\u01c6\u1f80\u2170"})
        EXPECT_EQ(platform::lock_name(platform::utf8(dir)), lock_name_of(char_upper_buff([&] {
                      std::wstring full(32768, L'\0');
                      DWORD n = GetLongPathNameW(dir, &full[0], (DWORD)full.size());
                      return n == 0 || n >= full.size() ? std::wstring(dir) : full.substr(0, n);
                  }())))
            << platform::utf8(dir);
}
#endif
