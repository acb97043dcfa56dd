// Names beyond the system code page. The default build's 8-bit calls get a
// '?' for every character its code page cannot write: it refuses such a
// helper path, output or target before it touches a file, and a log path it
// cannot open sends the log to logging.txt as always. The UTF-8 build names
// them all and logs them in UTF-8. A double-byte code page (932) can write
// Japanese, whose second bytes may look like a backslash: the default build
// works there.

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

using Args = std::vector<std::string>;

const std::string kCannotWrite = "' cannot be written in the system code page, exit.";

// A helper directory, program, download, log and two game arguments, all in
// one script.
struct Names {
    const char* script;
    std::string dir, output, target, log, arg1, arg2;
};

const Names kNames[] = {
    {"Cyrillic", "Дмитрий Game", "игра.exe", "игра.new", "журнал.log", "-имя=Дмитрий", "Привет"},
    {"Greek", "Παίκτης", "παιχνίδι.exe", "νέο.bin", "αρχείο.log", "--όνομα=Γιώργος", "Ωμέγα"},
    {"Chinese", "玩家 游戏", "游戏.exe", "新版本.new", "日志.txt", "玩家", "新版本"},
    {"emoji", "🎮 games", "🚀.exe", "🚀.new", "📝.log", "🎲", "x🎯y"},
};

Args update(const Sandbox& box, const Names& n, const std::string& output, const std::string& target,
            const std::string& log) {
    return {n.arg1,          n.arg2,          "/MZ=T",
            "/MO=" + output, "/MT=" + target, "/ML=" + Sandbox::for_helper(box.root() + "/" + log)};
}

// The entries of an untagged update of output by target, backup tag T.
std::string update_log(const Sandbox& box, const std::string& output, const std::string& target) {
    std::string backup = output.substr(0, output.rfind('.')) + "-T" + output.substr(output.rfind('.'));
    return entry("Done\r\n\trenamed '" + box.helper_path(target) + "' to '" + box.helper_path(output) + "',\r\n\t'" +
                 box.helper_path(output) + "' saved as '" + box.helper_path(backup) + "'") +
           entry("Launching '" + box.helper_path(output) + "'...");
}

// The files of a directory with their contents.
std::vector<std::pair<std::string, std::string>> snapshot(const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& name : list_dir(dir)) files.emplace_back(name, read_file(dir + "/" + name));
    return files;
}

// Whether text is prefix, then something with a '?' in it and no quote, then suffix.
::testing::AssertionResult lost_characters_between(const std::string& text, const std::string& prefix,
                                                   const std::string& suffix) {
    bool shape = text.size() > prefix.size() + suffix.size() && text.compare(0, prefix.size(), prefix) == 0 &&
                 text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
    std::string middle = shape ? text.substr(prefix.size(), text.size() - prefix.size() - suffix.size()) : "";
    if (shape && middle.find('?') != std::string::npos && middle.find('\'') == std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected\n  " << prefix << "...?..." << suffix << "\ngot\n  " << text;
}

// The run was refused over an output or target path that the code page
// cannot write, message naming which, in the log at the sandbox's root, and
// the helper directory is as it was before.
void expect_refused_as_unwritable(const Sandbox& box, const Result& r, const std::string& message,
                                  const std::vector<std::pair<std::string, std::string>>& before) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(lost_characters_between(read_file(box.root() + "/log.txt"),
                                        "quenderbal_helper: " + message + box.helper_path(""),
                                        kCannotWrite + "\r\n\r\n"));
    EXPECT_EQ(snapshot(box.dir()), before);
}

TEST(CodePage, TheUtf8BuildUpdatesStartsTheGameWithItsArgumentsAndLogsUtf8) {
    for (const Names& n : kNames) {
        SCOPED_TRACE(n.script);
        Sandbox box(n.dir, Build::Utf8);
        box.put_text(n.output, "old");
        box.put_child(n.target);
        Result r = box.run(update(box, n, n.output, n.target, n.log));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(box.root() + "/" + n.log), update_log(box, n.output, n.target));
        std::string record = box.wait_record(n.output);
        EXPECT_NE(record.find("uprogram=" + box.helper_path(n.output) + "\n"), std::string::npos) << record;
        EXPECT_NE(record.find("\nuarg1=" + n.arg1 + "\nuarg2=" + n.arg2 + "\nend\n"), std::string::npos) << record;
        std::vector<std::string> left = {n.output, n.output + ".record",
                                         windows() ? "quenderbal_helper.exe" : "quenderbal_helper"};
        std::sort(left.begin(), left.end());
        EXPECT_EQ(list_dir(box.dir()), left);
    }
}

class DefaultBuild : public ::testing::Test {
protected:
    void SetUp() override {
        if (!windows()) GTEST_SKIP() << "natively a name is bytes: no code page loses characters";
    }
};

TEST_F(DefaultBuild, RefusesAHelperDirectoryItsCodePageCannotWriteAndTouchesNothing) {
    for (const Names& n : kNames) {
        SCOPED_TRACE(n.script);
        Sandbox box(n.dir);
        box.put_text(n.output, "old");
        box.put_child(n.target);
        auto before = snapshot(box.dir());
        Result r = box.run(update(box, n, n.output, n.target, n.log));
        EXPECT_EQ(r.status, 1);
        // The log path cannot be opened either: the run goes on with logging.txt.
        EXPECT_TRUE(lost_characters_between(r.err, "quenderbal_helper: Error cannot open logfile '",
                                            "'! Error Code: 123\r\n"));
        std::string logged = read_file(box.root() + "/logging.txt");
        size_t second = logged.find("quenderbal_helper: Helper path");
        ASSERT_NE(second, std::string::npos) << logged;
        EXPECT_EQ(logged.substr(0, second), r.err + "\r\n");
        EXPECT_TRUE(lost_characters_between(logged.substr(second),
                                            "quenderbal_helper: Helper path '" + Sandbox::for_helper(box.root()) + "\\",
                                            "\\quenderbal_helper.exe" + kCannotWrite + "\r\n\r\n"));
        EXPECT_EQ(snapshot(box.dir()), before);
        EXPECT_EQ(list_dir(box.root()).size(), 2u) << "nothing but the helper directory and logging.txt";
        EXPECT_TRUE(exists(box.root() + "/logging.txt"));
    }
}

TEST_F(DefaultBuild, RefusesAnOutputOrTargetItsCodePageCannotWriteAndTouchesNothing) {
    for (const Names& n : kNames) {
        const struct {
            std::string output, target, message;
        } cases[] = {
            {n.output, "game.new", "Output path '"},
            {"game.exe", n.target, "Target path '"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(n.script) + " " + c.message);
            Sandbox box;
            box.put_text(c.output, "old");
            box.put_child(c.target);
            auto before = snapshot(box.dir());
            Result r = box.run(update(box, n, c.output, c.target, "log.txt"));
            expect_refused_as_unwritable(box, r, c.message, before);
        }
    }
}

TEST_F(DefaultBuild, ALogPathItsCodePageCannotWriteFallsBackToLoggingTxtAndTheUpdateGoesOn) {
    for (const Names& n : kNames) {
        SCOPED_TRACE(n.script);
        Sandbox box;
        box.put_text("game.exe", "old");
        box.put_child("game.new");
        Result r = box.run(update(box, n, "game.exe", "game.new", n.log));
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(lost_characters_between(r.err,
                                            "quenderbal_helper: Error cannot open logfile '" +
                                                Sandbox::for_helper(box.root()) + "\\",
                                            "'! Error Code: 123\r\n"));
        EXPECT_EQ(read_file(box.root() + "/logging.txt"), r.err + "\r\n" + update_log(box, "game.exe", "game.new"));
        EXPECT_FALSE(exists(box.root() + "/" + n.log));
        // The game arguments are passed on as the helper received them.
        std::string record = box.wait_record("game.exe");
        EXPECT_NE(record.find("argc=3\n"), std::string::npos) << record;
    }
}

TEST_F(DefaultBuild, WorksInADoubleByteCodePageThatCanWriteTheNames) {
    // ソフト ゲーム, ゲーム.exe, 新版.new, 記録.log in code page 932; ソ's
    // second byte is a backslash's.
    const std::string dir_932 = "\x83\x5c\x83\x74\x83\x67\x20\x83\x51\x81\x5b\x83\x80";
    const std::string output_932 = "\x83\x51\x81\x5b\x83\x80.exe", target_932 = "\x90\x56\x94\xc5.new";
    // QH_CODE_PAGE names the code page the run was set up for (e2e_932).
    std::string expected = env_value("QH_CODE_PAGE");
    if (!expected.empty()) ASSERT_EQ(std::to_string(code_page()), expected) << "is the locale ja_JP.UTF-8 in LOCPATH?";
    if (code_page() != 932)
        GTEST_SKIP() << "needs the system code page 932; under wine ctest runs it as e2e_932, in a Japanese locale";
    Sandbox box("ソフト ゲーム");
    box.put_text("ゲーム.exe", "old");
    box.put_child("新版.new");
    Result r = box.run({"ソフト", "日本語", "/MZ=T", "/MO=ゲーム.exe", "/MT=新版.new",
                        "/ML=" + Sandbox::for_helper(box.root() + "/記録.log")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string dir = Sandbox::for_helper(box.root()) + "\\" + dir_932 + "\\";
    EXPECT_EQ(read_file(box.root() + "/記録.log"),
              entry("Done\r\n\trenamed '" + dir + target_932 + "' to '" + dir + output_932 + "',\r\n\t'" + dir +
                    output_932 + "' saved as '" + dir + "\x83\x51\x81\x5b\x83\x80-T.exe'") +
                  entry("Launching '" + dir + output_932 + "'..."));
    std::string record = box.wait_record("ゲーム.exe");
    EXPECT_NE(record.find("\nuarg1=ソフト\nuarg2=日本語\nend\n"), std::string::npos) << record;
    EXPECT_EQ(list_dir(box.dir()),
              (std::vector<std::string>{"quenderbal_helper.exe", "ゲーム.exe", "ゲーム.exe.record"}));
}

// Game arguments that a launcher takes from outside (an invite link, a player
// name) and starts the helper with through the wide calls, quoted for the
// game and again for the helper. The system gives the default build its
// command line converted into the code page by best fit: U+FF02, the
// fullwidth quotation mark, becomes a quote, and the yen sign a backslash in
// code page 932. This one would move the launcher's four switches into a log
// path and put four of its own making last: another file in the game's place.
const std::string kFullwidthQuote = "\xef\xbc\x82";
const std::string kSneaked = "a" + kFullwidthQuote + " /MZ=E /MO=game.exe /MT=other.bin /ML=L2";
const std::string kYen = "\xc2\xa5";
const std::string kAltered =
    "quenderbal_helper: Command line holds characters that the system code page turns into quotes, slashes or "
    "blanks, exit.\r\n";

// An update of game.exe by game.new with these game arguments, quoted twice;
// other.bin lies beside them for the sneaked switches to name.
Result update_with(const Sandbox& box, const Args& game_args) {
    box.put_text("game.exe", "old");
    box.put_child("game.new");
    box.put_text("other.bin", "other");
    Args args;
    for (const auto& a : game_args) args.push_back(quoted(a));
    for (const char* s : {"/MZ=T", "/MO=game.exe", "/MT=game.new"}) args.push_back(s);
    args.push_back("/ML=" + Sandbox::for_helper(box.root() + "/log.txt"));
    return box.run(args);
}

// The helper refused before the log probe and touched nothing.
void expect_refused_untouched(const Sandbox& box, const Result& r) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kAltered);
    EXPECT_EQ(read_file(box.path("game.exe")), "old");
    EXPECT_EQ(read_file(box.path("other.bin")), "other");
    EXPECT_TRUE(exists(box.path("game.new")));
    EXPECT_EQ(list_dir(box.dir()).size(), 4u) << "the helper and the three files, no backup";
    EXPECT_EQ(list_dir(box.root()).size(), 1u) << "no log, no logging.txt, no L2: only the helper directory";
}

TEST_F(DefaultBuild, RefusesAGameArgumentItsCodePageTurnsIntoAQuoteAndTouchesNothing) {
    Sandbox box;
    Result r = update_with(box, {"-join", kSneaked});
    expect_refused_untouched(box, r);
}

TEST_F(DefaultBuild, PassesOtherConversionsOnAsTheCodePageWritesThem) {
    if (code_page() != 1252) GTEST_SKIP() << "the letters below are those of code page 1252";
    // Best fit to a letter, and no fit at all: neither moves an argument.
    Sandbox box;
    Result r = update_with(box, {"\xc5\x81ukasz", "\xd0\x94\xd0\xbc\xd0\xb8"});  // Łukasz, Дми
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string record = box.wait_record("game.exe");
    EXPECT_NE(record.find("\nuarg1=Lukasz\nuarg2=???\nend\n"), std::string::npos) << record;
}

TEST_F(DefaultBuild, WorksInADoubleByteCodePageButRefusesAYenSignTurnedIntoABackslash) {
    if (code_page() != 932)
        GTEST_SKIP() << "needs the system code page 932; under wine ctest runs it as e2e_932, in a Japanese locale";
    const std::string name = "\xe5\xb1\xb1\xe7\x94\xb0" + kYen;  // 山田¥
    Sandbox box;
    expect_refused_untouched(box, update_with(box, {name}));
    // The UTF-8 build, in the same system, takes it as it was written.
    Sandbox utf8("game dir", Build::Utf8);
    Result r = update_with(utf8, {name});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string record = utf8.wait_record("game.exe");
    EXPECT_NE(record.find("\nuarg1=" + name + "\nend\n"), std::string::npos) << record;
}

TEST(CodePage, TheUtf8BuildPassesTurnableCharactersIntact) {
    // Its code page writes every character, so nothing is turned: the
    // sneaked switches stay one game argument, which the game receives whole.
    Sandbox box("game dir", Build::Utf8);
    const Args game_args = {kSneaked, "\xc5\x81ukasz", "\xe5\xb1\xb1\xe7\x94\xb0" + kYen,
                            "\xef\xbc\x8b"
                            "exec\xef\xbc\x9d"
                            "evil\xef\xbc\x8e"
                            "cfg",
                            "player \xef\xbd\x9c \xef\xbc\x8d"
                            "connect \xef\xbc\x85PATH\xef\xbc\x85"};
    Result r = update_with(box, game_args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(box.path("other.bin")), "other");
    std::string record = box.wait_record("game.exe");
    std::string received;
    for (size_t i = 0; i < game_args.size(); i++) received += "\nuarg" + std::to_string(i + 1) + "=" + game_args[i];
    EXPECT_NE(record.find(received + "\nend\n"), std::string::npos) << record;
}

// Best fit: characters that become an ASCII character with a meaning, which
// a game may act on (a '+command', a '-option') or which splits the
// arguments otherwise, and letters' look-alikes, which may name another
// file. Which characters do so is the code page's own table: the cases
// below are those of wine's tables for the single-byte code pages (874,
// 1250 to 1258) and for 932, which writes the fullwidth forms as they are.
struct BestFitCases {
    std::string look_alike, letter;                           // best fit makes this letter of the look-alike
    std::string lacking;                                      // the code page has no character for it: '?'
    std::vector<std::pair<std::string, std::string>> turned;  // a character and the ASCII one it becomes
    bool single_byte;
};

BestFitCases best_fit_cases() {
    if (code_page() == 932)
        return {"\xc3\x85",
                "A",
                "\xc5\x81",  // Å, Ł
                {{"\xc2\xa5", "\\"}, {"\xc2\xa6", "|"}, {"\xc2\xad", "-"}, {"\xc2\xa1", "!"}},
                false};
    return {"\xef\xbc\xac",
            "L",
            "\xe5\xb1\xb1",  // fullwidth L, 山
            {{"\xef\xbc\x8b", "+"},
             {"\xef\xbc\x8d", "-"},
             {"\xef\xbc\x85", "%"},
             {"\xef\xbc\x86", "&"},
             {"\xef\xbd\x9c", "|"},
             {"\xef\xbc\x9d", "="},
             {"\xef\xbc\x8e", "."},
             {"\xef\xbc\x82", "\""},
             {"\xe2\x80\x90", "-"}},  // U+2010 HYPHEN becomes '-' in 1250, 1252 and 1254 only
            true};
}

class BestFit : public DefaultBuild {
protected:
    void SetUp() override {
        DefaultBuild::SetUp();
        if (IsSkipped()) return;
        std::string expected = env_value("QH_CODE_PAGE");
        if (!expected.empty()) ASSERT_EQ(std::to_string(code_page()), expected) << "is the locale in LOCPATH?";
        unsigned here = code_page();
        if (here != 932 && here != 874 && (here < 1250 || here > 1258))
            GTEST_SKIP() << "the cases are those of code pages 874, 932 and 1250 to 1258, not " << here;
        cases = best_fit_cases();
    }
    BestFitCases cases;
};

TEST_F(BestFit, RefusesAGameArgumentTurnedIntoAnyAsciiMarkAndTouchesNothing) {
    for (const auto& t : cases.turned) {
        if (t.first == "\xe2\x80\x90" && code_page() != 1250 && code_page() != 1252 && code_page() != 1254) continue;
        SCOPED_TRACE("turned into " + t.second);
        Sandbox box;
        expect_refused_untouched(box, update_with(box, {"-name", "Eve" + t.first + "x"}));
    }
    if (!cases.single_byte) return;
    // A name that would reach the game as +exec=evil.cfg and player | -connect %PATH%.
    const std::string plus = "\xef\xbc\x8b", equals = "\xef\xbc\x9d", dot = "\xef\xbc\x8e";
    const std::string bar = "\xef\xbd\x9c", minus = "\xef\xbc\x8d", percent = "\xef\xbc\x85";
    Sandbox box;
    expect_refused_untouched(box, update_with(box, {"+name", plus + "exec" + equals + "evil" + dot + "cfg",
                                                    "\"player " + bar + " " + minus + "connect " + percent + "PATH" +
                                                        percent + "\""}));
}

TEST_F(BestFit, PassesLetterLookAlikesAndWhatTheCodePageLacks) {
    // A letter's look-alike arrives as the letter; what the code page cannot
    // write at all arrives as '?', and so does a fullwidth '?' where the
    // code page has no character for it.
    std::vector<std::pair<std::string, std::string>> rows = {{cases.look_alike + "ukasz", cases.letter + "ukasz"},
                                                             {cases.lacking + "x", "?x"}};
    if (cases.single_byte) rows.push_back({"\xef\xbc\x9f", "?"});
    if (code_page() == 1252) rows.push_back({"\xc5\x81ukasz", "Lukasz"});  // Łukasz
    Args game_args;
    std::string received;
    for (const auto& row : rows) {
        game_args.push_back(row.first);
        received += "\nuarg" + std::to_string(game_args.size()) + "=" + row.second;
    }
    Sandbox box;
    Result r = update_with(box, game_args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string record = box.wait_record("game.exe");
    EXPECT_NE(record.find(received + "\nend\n"), std::string::npos) << record;
}

// The switches name files: a letter's look-alike in one is a '?' to the
// helper, never the letter, which could name another file that lies there.
TEST_F(BestFit, RefusesALookAlikeInAFileNameAndTouchesNothing) {
    const struct {
        const char* which;
        std::string output, target, message;
    } names[] = {
        {"output", cases.look_alike + "game.exe", "game.new", "Output path '"},
        {"target", cases.letter + "game.exe", cases.look_alike + "game.new", "Target path '"},
    };
    for (const auto& c : names) {
        SCOPED_TRACE(c.which);
        Sandbox box;
        // Best fit would make these names.
        box.put_text(cases.letter + "game.exe", "old");
        box.put_child(cases.letter + "game.new");
        auto before = snapshot(box.dir());
        Result r = box.run({"-x", "/MZ=T", "/MO=" + c.output, "/MT=" + c.target,
                            "/ML=" + Sandbox::for_helper(box.root() + "/log.txt")});
        expect_refused_as_unwritable(box, r, c.message, before);
    }
}

TEST_F(BestFit, ALookAlikeInTheLogPathFallsBackToLoggingTxtAndLeavesTheOtherLogAlone) {
    Sandbox box;
    box.put_text("game.exe", "old");
    box.put_child("game.new");
    write_file(box.root() + "/" + cases.letter + "ukasz.log", "another program's log\r\n");
    Result r = box.run({"/MZ=T", "/MO=game.exe", "/MT=game.new",
                        "/ML=" + Sandbox::for_helper(box.root() + "/" + cases.look_alike + "ukasz.log")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(lost_characters_between(r.err,
                                        "quenderbal_helper: Error cannot open logfile '" +
                                            Sandbox::for_helper(box.root()) + "\\",
                                        "ukasz.log'! Error Code: 123\r\n"));
    EXPECT_EQ(read_file(box.root() + "/logging.txt"), r.err + "\r\n" + update_log(box, "game.exe", "game.new"));
    EXPECT_EQ(read_file(box.root() + "/" + cases.letter + "ukasz.log"), "another program's log\r\n");
}

TEST_F(BestFit, ALookAlikeInTheBackupTagMovesNothing) {
    // A tag the code page cannot write makes a backup name no file can have:
    // the first move fails, every attempt, and the old program stays.
    Sandbox box;
    box.put_text("game.exe", "old");
    box.put_child("game.new");
    box.put_text("game-" + cases.letter + ".exe", "an earlier backup");
    auto before = snapshot(box.dir());
    Result r = box.run({"/MZ=" + cases.look_alike, "/MO=game.exe", "/MT=game.new",
                        "/ML=" + Sandbox::for_helper(box.root() + "/log.txt")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(box.root() + "/log.txt"),
              entry("Failed to rename '" + box.helper_path("game.exe") + "' to '" + box.helper_path("game-?.exe") +
                    "', error 22: Invalid argument, exit."));
    EXPECT_EQ(snapshot(box.dir()), before);
}

// The helper's own directory, as the code page writes it exactly: a
// directory that best fit would make another one (Lukasz for Łukasz, the
// directory above for a name of two fullwidth full stops) is refused, and
// neither it nor the other one is touched. The helper's path is the first
// word of its command line, as a launcher starts it: full stops turned into
// are refused there already.
TEST_F(BestFit, RefusesAHelperDirectoryThatBestFitMakesAnotherAndTouchesNothing) {
    struct Case {
        std::string dir, other;
        bool refused_with_the_command_line;
    };
    std::vector<Case> dirs = {{"g/" + cases.look_alike + "ukasz", "g/" + cases.letter + "ukasz", false}};
    if (cases.single_byte) dirs.push_back({"g/bfdot/inner/\xef\xbc\x8e\xef\xbc\x8e", "g/bfdot", true});
    if (code_page() == 1252) dirs.push_back({"g/\xc5\x81ukasz", "g/Lukasz", false});  // Łukasz
    for (const auto& c : dirs) {
        SCOPED_TRACE(c.dir);
        Sandbox box(c.dir);
        const std::string other = box.root() + "/" + c.other;
        if (!exists(other)) make_dir(other);
        box.put_text("game.exe", "old");
        box.put_child("game.new");
        write_file(other + "/game.exe", "the other game");
        write_file(other + "/game.new", "the other new file");
        auto mine = snapshot(box.dir());
        auto others = snapshot(other);
        Result r = box.run({"-x", "/MZ=T", "/MO=game.exe", "/MT=game.new",
                            "/ML=" + Sandbox::for_helper(box.root() + "/log.txt")});
        EXPECT_EQ(r.status, 1);
        if (c.refused_with_the_command_line) {
            EXPECT_EQ(r.err, kAltered);
            EXPECT_FALSE(exists(box.root() + "/log.txt"));
        } else {
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(lost_characters_between(read_file(box.root() + "/log.txt"),
                                                "quenderbal_helper: Helper path '" + Sandbox::for_helper(box.root()) +
                                                    "\\g\\",
                                                "\\quenderbal_helper.exe" + kCannotWrite + "\r\n\r\n"));
        }
        EXPECT_EQ(snapshot(box.dir()), mine);
        EXPECT_EQ(snapshot(other), others);
    }
}

}  // namespace
}  // namespace e2e
