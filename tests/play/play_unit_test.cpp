// The pieces of quenderbal_play that decide, on their own: its command line,
// the JSON it writes, the program check on crafted headers, the helper's
// two refusals, the kinds and exit statuses, and reading the helper's log;
// on Windows the upper case and the name of the lock.
#include <gtest/gtest.h>

#include <cstring>

#include "backups.h"
#include "cli.h"
#include "image_check.h"
#include "json.h"
#include "log_entry.h"
#include "quoting.h"
#include "report.h"
#include "retry.h"
#include "rules.h"

#ifdef _WIN32
#include <windows.h>

#include "platform.h"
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
    EXPECT_EQ(event_json(e),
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
        put16(0x86, 1);                                  // sections
        put16(0x94, optional);                           // optional header size
        put16(0x96, 0x0002 | 0x0100);                    // executable, 32-bit words
        put16(0x98, wide ? 0x20B : 0x10B);               // magic
        put32(0x98 + 60, 0x200);                         // size of headers
        size_t section = 0x98 + optional;
        put32(section + 16, 0x200);                      // raw size
        put32(section + 20, 0x200);                      // raw data at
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

TEST(Quoting, EveryWordSplitsBackByTheCRuntimesRules) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},         {"level 3", "\"level 3\""},     {"", "\"\""},
        {"a\"b", "\"a\\\"b\""},     {"back\\", "back\\"},           {"back \\", "\"back \\\\\""},
        {"x\\\"y", "\"x\\\\\\\"y\""}, {"tab\there", "\"tab\there\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quoted_for_game(c.first, false), c.second) << c.first;
    // Twice, for the helper: it receives the once-quoted text.
    EXPECT_EQ(command_line("C:\\g\\quenderbal_helper.exe", {quoted_for_game("level 3", false), "/MZ=t"}),
              "\"C:\\g\\quenderbal_helper.exe\" \"\\\"level 3\\\"\" /MZ=t");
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
        case 0x4E00: return "?";   // not in the code page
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

TEST(ArgumentRule, Utf16OfAnyUtf8) {
    EXPECT_EQ(to_utf16("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE"), (std::u16string{u'a', 0xE9, 0x20AC, 0xD83C, 0xDFAE}));
    EXPECT_EQ(to_utf16("\xFF" "a"), (std::u16string{0xFFFD, u'a'}));
    EXPECT_EQ(to_utf16("\xED\xA0\x80"), (std::u16string{0xFFFD, 0xFFFD, 0xFFFD}));
}

// --- the helper's log and the backups -------------------------------------------------

TEST(HelperLog, TheLastEntryOnOneLine) {
    std::string log = "quenderbal_helper: Done\r\n\trenamed 'a' to 'b'\r\n\r\n"
                      "quenderbal_helper: Failed to rename 'a' to 'b', error 13: Permission denied, exit.\r\n\r\n";
    EXPECT_EQ(one_line(last_entry(log)), "quenderbal_helper: Failed to rename 'a' to 'b', error 13: Permission denied, exit.");
    EXPECT_EQ(one_line(last_entry("quenderbal_helper: Done\r\n\trenamed 'a' to 'b'\r\n\r\n")),
              "quenderbal_helper: Done \trenamed 'a' to 'b'");
    EXPECT_EQ(last_entry("noise"), "");
}

TEST(HelperLog, AHeldFileIsOneThisUpdateMoves) {
    auto key = [](const std::string& path) { return path; };
    const std::vector<std::string> moved = {"D:\\g\\game.exe", "D:\\g\\game.new", "D:\\g\\game-T.exe"};
    EXPECT_EQ(file_in_use("quenderbal_helper: Failed to rename 'D:\\g\\game.new' to 'D:\\g\\game.exe', error 13: "
                          "Permission denied, exit.",
                          moved, key),
              "D:\\g\\game.new");
    EXPECT_EQ(file_in_use("quenderbal_helper: Failed to rename 'D:\\g\\game.new' to 'D:\\g\\game.exe', error 17: "
                          "File exists, exit.",
                          moved, key),
              "");
    EXPECT_EQ(file_in_use("quenderbal_helper: Failed to rename 'D:\\x\\other' to 'D:\\g\\game.exe', error 13: x",
                          moved, key),
              "");
    EXPECT_TRUE(is_error_13("quenderbal_helper: Failed to rename 'a' to 'b', error 13: Permission denied, exit."));
    EXPECT_EQ(next_wait_ms(0, 0, 1, 20), 500u);
    EXPECT_EQ(next_wait_ms(3, 0, 1, 20), 4000u);
    EXPECT_EQ(next_wait_ms(0, 19, 1, 20), 0u);
}

TEST(Backups, OnlyTheLauncherFormOldestFirst) {
    std::vector<std::string> names = {"game-20261215T103000-2.exe", "game-20261215T103000.exe", "game-A1B2C3D4E5F6.exe",
                                      "game-20251215T103000.exe", "game.exe", "other-20261215T103000.exe",
                                      "game-20261215T103000-10.exe"};
    EXPECT_EQ(backup_tags("game.exe", names),
              (std::vector<std::string>{"20251215T103000", "20261215T103000", "20261215T103000-2",
                                        "20261215T103000-10"}));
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
