// quenderbal_play as a process, against the real helper, with the recording
// child as the game, in a sandbox of the helper's harness: natively, and on
// Windows (under wine) with the win64 build. Every run asks for --events and
// reads the result, the last line of standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <regex>
#include <stdexcept>

#include "harness.h"
#include "play_process.h"
#include "sha256.h"

using e2e::Sandbox;

namespace {

struct PlayRun {
    int status = -1;
    std::string out, err;
    std::string result() const {
        size_t end = out.size() > 0 && out.back() == '\n' ? out.size() - 1 : out.size();
        size_t begin = out.rfind('\n', end ? end - 1 : 0);
        return out.substr(begin == std::string::npos ? 0 : begin + 1,
                          end - (begin == std::string::npos ? 0 : begin + 1));
    }
    bool has_event(const std::string& name) const {
        return out.find("{\"event\":\"" + name + "\"") != std::string::npos;
    }
    // A text field of the result, its escapes undone: a reason holds no
    // control characters, so escaped quotes and backslashes are all there is.
    std::string field(const std::string& name) const {
        std::string line = result(), key = "\"" + name + "\":\"", value;
        size_t at = line.find(key);
        if (at == std::string::npos) return "";
        for (at += key.size(); at < line.size() && line[at] != '"'; at++)
            value += line[at] == '\\' && at + 1 < line.size() ? line[++at] : line[at];
        return value;
    }
    std::string reason() const { return field("reason"); }
};

// The program under test. Under wine, a program on the emulated machine's
// shared folder loads cut short: the Windows side runs a copy of it in the
// temporary directory, as a test kit's programs run.
std::string play_program() {
    if (!e2e::windows()) return e2e::program_path("QH_PLAY");
    static Sandbox home("play program");  // removed when the test program ends
    static const std::string copy = [] {
        std::string given = e2e::program_path("QH_PLAY"), to = home.root() + "/quenderbal_play.exe";
        e2e::write_file(to, e2e::read_file(given));
        if (e2e::read_file(to).empty()) throw std::runtime_error("cannot copy " + given);
        return to;
    }();
    return copy;
}
// Play's own file name, for a copy of it in the game directory.
std::string play_name() { return e2e::windows() ? "quenderbal_play.exe" : "quenderbal_play"; }

// The result line's beginning for a kind: its reason varies.
std::string result_of(bool played, bool updated, const std::string& kind) {
    return std::string("{\"played\":") + (played ? "true" : "false") + ",\"updated\":" + (updated ? "true" : "false") +
           ",\"kind\":\"" + kind + "\",\"reason\":\"";
}
const std::string kSuccess = "{\"played\":true,\"updated\":true,\"kind\":\"none\",\"reason\":\"\"}";
const std::string kPlayedAsIs = "{\"played\":true,\"updated\":false,\"kind\":\"none\",\"reason\":\"\"}";

// Whether the result says the game started as it was, for kind.
::testing::AssertionResult played_as_is(const PlayRun& run, const std::string& kind) {
    const std::string begins = result_of(true, false, kind);
    if (run.result().compare(0, begins.size(), begins) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "a result beginning " << begins << " expected, not " << run.result();
}

// Whether text begins with begins and ends with ends.
::testing::AssertionResult framed(const std::string& text, const std::string& begins, const std::string& ends) {
    if (text.size() >= begins.size() + ends.size() && text.compare(0, begins.size(), begins) == 0 &&
        text.compare(text.size() - ends.size(), ends.size(), ends) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "[" << begins << "...] then [" << ends << "] expected, not " << text;
}

// A path as a JSON string holds it: backslashes doubled.
std::string json_text(const std::string& path) {
    std::string out;
    for (char c : path) out += c == '\\' ? "\\\\" : std::string(1, c);
    return out;
}

class Play : public ::testing::Test {
protected:
    explicit Play(e2e::Build build = e2e::Build::Default, const std::string& dir_name = "game dir")
        : box_(dir_name, build) {
        box_.put_child("game.exe");
    }
    // A new program that differs from the old one by its size.
    void put_new_program() {
        box_.put_child("game.new");
        e2e::write_file(box_.path("game.new"), e2e::read_file(box_.path("game.new")) + std::string(64, '\0'));
    }
    std::string old_bytes() const { return std::to_string(e2e::read_file(box_.path("game.exe")).size()); }
    std::vector<std::string> with(std::vector<std::string> options, const std::vector<std::string>& game_args) {
        options.insert(options.begin(), "--events");
        options.push_back(Sandbox::for_helper(box_.dir()));
        options.push_back("--");
        options.insert(options.end(), game_args.begin(), game_args.end());
        return options;
    }
    // A Play started from the directory above the game's; name tells the
    // output files of Plays at once apart.
    play_test::Process start(const std::vector<std::string>& words, play_test::Input input,
                             const std::string& name = "play", const std::string& program = play_program()) {
        return play_test::start(program, words, box_.root(), out_path(name), err_path(name), input);
    }
    PlayRun finish(play_test::Process& p, const std::string& name = "play") {
        PlayRun run;
        run.status = play_test::wait(p);
        run.out = e2e::read_file(out_path(name));
        run.err = e2e::read_file(err_path(name));
        return run;
    }
    PlayRun play(const std::vector<std::string>& options, const std::vector<std::string>& game_args = {}) {
        play_test::Process p = start(with(options, game_args), play_test::Input::null);
        return finish(p);
    }
    std::string out_path(const std::string& name = "play") const { return box_.root() + "/." + name + "-out"; }
    std::string err_path(const std::string& name = "play") const { return box_.root() + "/." + name + "-err"; }
    // The game directory's files but the lock file Play leaves natively (on
    // Windows the lock is a mutex).
    std::vector<std::string> left_in_game_dir() const {
        std::vector<std::string> names = e2e::list_dir(box_.dir());
        names.erase(std::remove(names.begin(), names.end(), ".quenderbal-launcher.lock"), names.end());
        return names;
    }
    // The backup tag of the log's Done entry for game.exe, "" without one.
    std::string logged_tag() const {
        std::smatch m;
        std::string text = e2e::read_file(box_.path("update.log"));
        static const std::regex saved("saved as '[^']*[\\\\/]game-([0-9]{8}T[0-9]{6}(-[0-9]+)?)\\.exe'");
        return std::regex_search(text, m, saved) ? m[1].str() : "";
    }
    // The record's line key=, "" without one.
    std::string recorded(const std::string& key) {
        std::string record = box_.wait_record("game.exe");
        size_t at = record.find("\n" + key + "=");
        if (at == std::string::npos) return "";
        at += key.size() + 2;
        return record.substr(at, record.find('\n', at) - at);
    }

    Sandbox box_;
};

// The game runs in the game directory, whatever Play's own current
// directory, with exactly its arguments, and nothing is left over: the
// helper deletes the backup of a program that was not running.
TEST_F(Play, UpdatesAndStartsTheNewProgramFromTheGameDirectoryWithExactlyTheArguments) {
    put_new_program();
    std::string new_size = std::to_string(e2e::read_file(box_.path("game.new")).size());
    // Each argument, and the text the helper receives for it and hands the
    // game: quoted once for the game (the helper's own command line quotes it
    // again). Words that are Play's options after the game directory are
    // the game's.
    const struct {
        std::string given, for_game;
    } cases[] = {
        {"level 3", R"("level 3")"},
        {"a\"b", R"("a\"b")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(x y\"z)", R"("x y\\\"z")"},
        {R"(back\)", R"(back\)"},
        {R"(C:\My Games\)", R"("C:\My Games\\")"},
        {R"(\")", R"("\\\"")"},
        {R"(a\\"b c)", R"("a\\\\\"b c")"},
        {"", R"("")"},
        {"tab\there", "\"tab\there\""},
        {"--events", "--events"},
        {"--program", "--program"},
    };
    std::vector<std::string> args;
    std::string game_line = "\"" + box_.helper_path("game.exe") + "\"";
    for (const auto& c : cases) {
        args.push_back(c.given);
        game_line += " " + c.for_game;
    }
    // The log's path has blanks, and counts from the game directory.
    e2e::make_dir(box_.path("log dir"));
    PlayRun run = play({"--log", std::string("log dir") + Sandbox::sep() + "update log.txt"}, args);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.result(), kSuccess);
    EXPECT_TRUE(run.has_event("helper_started") && run.has_event("updated") && run.has_event("game_started"))
        << run.out;
    EXPECT_EQ(recorded("bytes"), new_size);
    for (size_t i = 0; i < args.size(); i++) EXPECT_EQ(recorded("uarg" + std::to_string(i + 1)), args[i]) << i;
    EXPECT_EQ(recorded("uarg" + std::to_string(args.size() + 1)), "");
    // The command line the helper wrote for the game (natively there is none).
    if (e2e::windows()) EXPECT_EQ(recorded("cmdline"), game_line);
    EXPECT_EQ(recorded("ucwd"), Sandbox::for_helper(box_.dir()));
    EXPECT_NE(e2e::read_file(box_.path("log dir/update log.txt")).find("quenderbal_helper: Done"), std::string::npos);
    EXPECT_EQ(left_in_game_dir(),
              (std::vector<std::string>{"game.exe", "game.exe.record", "log dir", Sandbox::helper_name()}));
}

TEST_F(Play, WithoutANewFileStartsTheGameAndLeavesNoLog) {
    std::string size = old_bytes();
    PlayRun run = play({}, {"-windowed"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.result(), kPlayedAsIs);
    EXPECT_FALSE(run.has_event("helper_started"));
    EXPECT_EQ(recorded("uarg1"), "-windowed");
    EXPECT_EQ(recorded("bytes"), size);
    EXPECT_EQ(recorded("ucwd"), Sandbox::for_helper(box_.dir()));
    EXPECT_FALSE(e2e::exists(box_.path("update.log")));
}

TEST_F(Play, WithoutEventsSaysWhatHappensOnStandardError) {
    box_.put_text("game.new", "not a program");
    play_test::Process p = play_test::start(play_program(), {Sandbox::for_helper(box_.dir())}, box_.root(), out_path(),
                                            box_.root() + "/.play-err", play_test::Input::null);
    PlayRun run = finish(p);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("quenderbal_play: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("is no program this system can start"), std::string::npos) << run.err;
}

// The new file is refused before any file of the game is touched; the old
// game plays, and the download stays for a look.
TEST_F(Play, RefusesANewFileOfAnotherHashOrThatIsNoProgram) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> options;
        const char* kind;
    };
    std::string child = e2e::read_file(e2e::program_path("QH_CHILD")) + "new";
    const std::vector<Case> cases = {
        {"another hash", child, {"--sha256", std::string(64, '0')}, "hash-mismatch"},
        {"text", "MZ but nothing after it", {}, "not-a-program"},
        {"empty", "", {}, "not-a-program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string size = old_bytes();
        e2e::write_file(box_.path("game.new"), c.content);
        e2e::remove_file(box_.path("game.exe.record"));
        PlayRun run = play(c.options, {"x"});
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_EQ(run.result().compare(0, result_of(true, false, c.kind).size(), result_of(true, false, c.kind)), 0)
            << run.result();
        EXPECT_TRUE(run.has_event("update_failed"));
        EXPECT_EQ(recorded("bytes"), size);
        EXPECT_EQ(e2e::read_file(box_.path("game.new")), c.content);
        EXPECT_FALSE(e2e::exists(box_.path("update.log")));
    }
}

TEST_F(Play, TakesANewFileOfTheHashGiven) {
    put_new_program();
    std::string bytes = e2e::read_file(box_.path("game.new"));
    quenderbal::Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    std::string hex = hash.hex();
    for (char& c : hex) c = (char)toupper((unsigned char)c);  // either case
    PlayRun run = play({"--sha256", hex});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.result(), kSuccess);
    EXPECT_EQ(recorded("bytes"), std::to_string(bytes.size()));
}

// cmd.exe would run what follows "&": nothing is started, by the helper or
// by Play itself, with or without a new file.
TEST_F(Play, StartsNoBatchProgramWithTextCmdActsOn) {
    box_.put_text("game.bat", "@echo off\r\n");
    for (bool with_new : {false, true}) {
        SCOPED_TRACE(with_new ? "with a new file" : "without one");
        if (with_new) box_.put_text("game.new", "@echo new\r\n");
        for (const char* arg : {"a&calc", "%PATH%", "a\"b"}) {
            PlayRun run = play({"--program", "GAME.BAT. "}, {"ok", arg});
            EXPECT_EQ(run.status, 2) << arg << run.out << run.err;
            EXPECT_EQ(run.result().compare(0, result_of(false, false, "batch-arguments").size(),
                                           result_of(false, false, "batch-arguments")),
                      0)
                << run.result();
            EXPECT_EQ(e2e::read_file(box_.path("game.bat")), "@echo off\r\n");
        }
        EXPECT_FALSE(e2e::exists(box_.path("update.log")));
    }
}

// An update stopped between its two moves left the old program under a
// backup name and no game.exe.
TEST_F(Play, PutsBackTheProgramOfAnInterruptedUpdate) {
    std::string size = old_bytes();
    ASSERT_TRUE(e2e::rename_file(box_.path("game.exe"), box_.path("game-20250101T000000.exe")));
    box_.put_text("game-20240101T000000.exe", "an older backup");
    PlayRun run = play({}, {"x"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(run.has_event("interrupted_update_put_back")) << run.out;
    EXPECT_EQ(run.result(), kPlayedAsIs);
    EXPECT_EQ(recorded("bytes"), size);
    // The older one is a leftover backup, deleted.
    EXPECT_FALSE(e2e::exists(box_.path("game-20240101T000000.exe")));
    EXPECT_FALSE(e2e::exists(box_.path("game-20250101T000000.exe")));
}

TEST_F(Play, EndsWithoutStartingAnythingWhenItsInputIsClosedWhileItWaits) {
    put_new_program();
    play_test::HeldLock lock(box_.dir());
    play_test::Process p = start(with({}, {"x"}), play_test::Input::pipe);
    ASSERT_NE(e2e::wait_for_text(out_path(), "\"waiting_for_turn\""), "");
    play_test::close_input(p);
    PlayRun run = finish(p);
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_EQ(run.result().compare(0, result_of(false, false, "cancelled").size(),
                                   result_of(false, false, "cancelled")),
              0)
        << run.result();
    EXPECT_FALSE(e2e::exists(box_.path("game.exe.record")));
    EXPECT_TRUE(e2e::exists(box_.path("game.new")));
}

// NUL, as CI and the launcher check start programs, is at its end at once:
// that is no cancel.
TEST_F(Play, WaitsForItsTurnWithNulAsItsInput) {
    put_new_program();
    play_test::HeldLock lock(box_.dir());
    play_test::Process p = start(with({}, {"x"}), play_test::Input::null);
    ASSERT_NE(e2e::wait_for_text(out_path(), "\"waiting_for_turn\""), "");
    lock.release();
    PlayRun run = finish(p);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.result(), kSuccess);
}

TEST_F(Play, RefusesWrongUsageWithStatusTwo) {
    for (const std::vector<std::string>& words :
         std::vector<std::vector<std::string>>{{"--events"},
                                               {"--events", "--bogus", "dir"},
                                               {"--events", "--retry-for", "many", "dir"},
                                               {"--events", box_.root() + "/no such dir"}}) {
        play_test::Process p = start(words, play_test::Input::null);
        PlayRun run = finish(p);
        EXPECT_EQ(run.status, 2) << words.back();
        EXPECT_EQ(run.result().compare(0, result_of(false, false, "usage").size(), result_of(false, false, "usage")), 0)
            << run.result();
    }
}

// The helper needs another way round natively: a new program that the
// system cannot run once it is in place. The old one goes back.
TEST_F(Play, PutsTheOldProgramBackWhenTheNewOneDoesNotStart) {
    if (e2e::windows()) GTEST_SKIP() << "natively only: on Windows the program check refuses such a file first";
    std::string size = old_bytes();
    box_.put_child("game.new");
    e2e::write_file(box_.path("game.new"), "#!/no/such/interpreter\n");
    PlayRun run = play({}, {"x"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.result().compare(0, result_of(true, false, "cannot-start").size(),
                                   result_of(true, false, "cannot-start")),
              0)
        << run.result();
    EXPECT_TRUE(run.has_event("old_program_put_back")) << run.out;
    EXPECT_EQ(recorded("bytes"), size);
    EXPECT_EQ(e2e::read_file(box_.path("game.new")), "#!/no/such/interpreter\n");
}

// Another program holds the old game's file through the helper's own three
// attempts: Play waits and runs the helper again, and once the hold ends the
// update is made; the result is a plain success, with no reason from the
// failed attempt.
TEST_F(Play, ARetriedSuccessIsAPlainSuccess) {
    if (!e2e::windows()) GTEST_SKIP() << "Windows only: holding a file without sharing";
    put_new_program();
    int holder = box_.hold("game.exe", e2e::kHeldThroughoutMs);
    play_test::Process p = start(with({"--retry-for", "60"}, {"x"}), play_test::Input::null);
    std::string seen = e2e::wait_for_text(out_path(), "\"waiting_for_held_file\"");
    e2e::release(holder);
    PlayRun run = finish(p);
    ASSERT_NE(seen, "") << run.out;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.result(), kSuccess);
    EXPECT_NE(run.out.find("\"seconds\":"), std::string::npos);
}

TEST_F(Play, GivesUpOnAFileHeldPastTheRetryTime) {
    if (!e2e::windows()) GTEST_SKIP() << "Windows only: holding a file without sharing";
    put_new_program();
    int holder = box_.hold("game.new", e2e::kHeldThroughoutMs);
    PlayRun run = play({"--retry-for", "0"}, {"x"});
    e2e::release(holder);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.result().compare(0, result_of(true, false, "held").size(), result_of(true, false, "held")), 0)
        << run.result();
    EXPECT_NE(recorded("bytes"), "");
}

// Updates of the same second took the backup names of every second of the
// next two minutes and their second number (directories, which Play
// neither takes for its backups nor deletes): Play goes on to the next free
// one.
TEST_F(Play, PicksABackupTagThatIsNotTakenYet) {
    put_new_program();
    std::vector<std::string> stamps;
    for (time_t t = time(nullptr) - 2, end = t + 120; t < end; t++) {
        char stamp[32];
        strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", gmtime(&t));
        stamps.push_back(stamp);
        e2e::make_dir(box_.path("game-" + stamps.back() + ".exe"));
        e2e::make_dir(box_.path("game-" + stamps.back() + "-2.exe"));
    }
    PlayRun run = play({}, {"x"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.result(), kSuccess);
    std::string tag = logged_tag();
    ASSERT_EQ(tag.size(), 17u) << e2e::read_file(box_.path("update.log"));
    EXPECT_EQ(tag.substr(15), "-3");
    EXPECT_NE(std::find(stamps.begin(), stamps.end(), tag.substr(0, 15)), stamps.end()) << tag;
    EXPECT_TRUE(e2e::exists(box_.path("game-" + tag.substr(0, 15) + "-2.exe")));
}

// When the update fails, the result says why, from this run's entry of the
// log and not an earlier one's, from the helper's standard error when it
// cannot write the log, or in Play's words when Play refuses the new file
// itself; the program starts as it is, with its arguments, in the game
// directory.
TEST_F(Play, AFailedUpdateSaysWhyAndStartsTheProgramAsItIs) {
    e2e::make_dir(box_.path("new dir"));
    const struct {
        const char* what;
        std::vector<std::string> options;
        const char* kind;
        std::string reason;
        bool immutable_log;
    } cases[] = {
        {"the helper refuses the update",
         {"--new", "game.exe"},
         "update-failed",
         "quenderbal_helper: Target file '" + box_.helper_path("game.exe") + "' is the file it is to replace, exit.",
         false},
        // The log keeps only the earlier entry, which is no reason for this
        // run: the helper's standard error is.
        {"the log nobody may write",
         {"--new", "game.exe"},
         "update-failed",
         "quenderbal_helper: Error cannot open logfile '" + box_.helper_path("update.log") + "'! Error Code: 5",
         true},
        // Play's own words. Windows opens no directory as a file, access
        // denied (5); Linux opens it and refuses to read it (21).
        {"the new file a directory",
         {"--new", "new dir"},
         e2e::windows() ? "denied" : "update-failed",
         "cannot read '" + box_.helper_path("new dir") + "', error " + (e2e::windows() ? "5" : "21"),
         false},
    };
    std::string size = old_bytes();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::write_file(box_.path("update.log"), e2e::entry("Earlier failure, exit."));
        // Root may write anywhere natively; an immutable file stops even root.
        if (c.immutable_log) ASSERT_TRUE(e2e::protect(box_.path("update.log")));
        PlayRun run = play(c.options, {"-windowed", "b c"});
        if (c.immutable_log) e2e::unprotect(box_.path("update.log"));
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_TRUE(played_as_is(run, c.kind));
        EXPECT_EQ(run.reason(), c.reason);
        EXPECT_EQ(recorded("uarg1"), "-windowed");
        EXPECT_EQ(recorded("uarg2"), "b c");
        EXPECT_EQ(recorded("ucwd"), Sandbox::for_helper(box_.dir()));
        EXPECT_EQ(recorded("bytes"), size);
        e2e::remove_file(box_.path("game.exe.record"));
    }
}

// Error 13 also comes from a folder nobody may change, which no wait
// changes: Play gives up at once, and the old game plays.
TEST_F(Play, DoesNotWaitOutAFolderNobodyMayChange) {
    put_new_program();
    // The log exists, so that the helper can append to it there.
    e2e::write_file(box_.path("update.log"), e2e::entry("Earlier entry"));
    ASSERT_TRUE(e2e::protect(box_.dir()));
    PlayRun run = play({}, {"x"});
    e2e::unprotect(box_.dir());
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(played_as_is(run, "denied"));
    EXPECT_FALSE(run.has_event("waiting_for_held_file")) << run.out;
    // The first move, of game.exe to its backup name, failed.
    EXPECT_TRUE(framed(run.reason(),
                       "quenderbal_helper: Failed to rename '" + box_.helper_path("game.exe") + "' to '" +
                           box_.helper_path("game-"),
                       ".exe', error 13: Permission denied, exit."));
    // Where nobody may add a file, the game cannot write its record either.
    EXPECT_TRUE(run.has_event("game_started")) << run.out;
    EXPECT_TRUE(e2e::exists(box_.path("game.new")));
}

// Play clicked twice: the second Play waits while the first updates (here
// for as long as a scanner holds the download), then finds nothing to
// update and starts the game. One update, and nothing lost.
TEST_F(Play, PlayTwiceDuringAnUpdateGivesOneUpdateAndLosesNothing) {
    if (!e2e::windows()) GTEST_SKIP() << "Windows only: holding a file without sharing";
    put_new_program();
    std::string new_size = std::to_string(e2e::read_file(box_.path("game.new")).size());
    int holder = box_.hold("game.new", e2e::kHeldThroughoutMs);
    // Retry times that outlast any slow start here: the hold ends when the test says.
    play_test::Process first = start(with({"--retry-for", "600"}, {"-x"}), play_test::Input::null, "first");
    bool first_waits = e2e::wait_for_text(out_path("first"), "\"waiting_for_held_file\"") != "";
    play_test::Process second;
    bool second_waits = false;
    if (first_waits) {
        second = start(with({"--retry-for", "600"}, {"-y"}), play_test::Input::null, "second");
        second_waits = e2e::wait_for_text(out_path("second"), "\"waiting_for_turn\"") != "";
    }
    e2e::release(holder);
    PlayRun one = finish(first, "first");
    ASSERT_TRUE(first_waits) << "the first Play did not meet the held file:\n" << one.out;
    PlayRun two = finish(second, "second");
    ASSERT_TRUE(second_waits) << "the second Play did not wait for the first:\n" << two.out;
    EXPECT_EQ(one.status, 0) << one.out;
    EXPECT_EQ(one.result(), kSuccess);
    EXPECT_EQ(two.status, 0) << two.out;
    EXPECT_EQ(two.result(), kPlayedAsIs);
    EXPECT_FALSE(two.has_event("helper_started")) << two.out;
    std::string log = e2e::read_file(box_.path("update.log"));
    EXPECT_EQ(log.find("quenderbal_helper: Done"), log.rfind("quenderbal_helper: Done")) << log;
    EXPECT_EQ(recorded("bytes"), new_size);
    EXPECT_EQ(left_in_game_dir(),
              (std::vector<std::string>{"game.exe", "game.exe.record", Sandbox::helper_name(), "update.log"}));
}

// A helper that still runs in the game directory (its launcher gone, say)
// is between two moves, or about to make them: Play waits for it to end. A
// program running from the helper's file stands in for it, until the test
// lets it end.
TEST_F(Play, WaitsForAHelperThatStillRuns) {
    box_.put_child(Sandbox::helper_name());
    int helper = box_.start_program(Sandbox::helper_name(), {"--until=" + box_.root() + "/helper-may-end"});
    ASSERT_NE(box_.wait_record(Sandbox::helper_name()), "") << "the stand-in helper did not start";
    play_test::Process p = start(with({}, {"x"}), play_test::Input::null);
    bool waits = e2e::wait_for_text(out_path(), "still runs in") != "";
    e2e::write_file(box_.root() + "/helper-may-end", "");
    PlayRun run = finish(p);
    e2e::wait_pid(helper);
    ASSERT_TRUE(waits) << run.out;
    EXPECT_TRUE(run.has_event("waiting_for_turn")) << run.out;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.result(), kPlayedAsIs);
    EXPECT_EQ(recorded("uarg1"), "x");
}

// No program and no backup of it: the update fails, and nothing can be
// started, which the exit status tells a launcher.
TEST_F(Play, WithNeitherProgramNorBackupSaysSoAndStartsNothing) {
    put_new_program();
    PlayRun run = play({"--program", "gone.exe"}, {"x"});
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_EQ(run.result().compare(0, result_of(false, false, "cannot-start").size(),
                                   result_of(false, false, "cannot-start")),
              0)
        << run.result();
    EXPECT_TRUE(framed(run.reason(), "cannot start '" + box_.helper_path("gone.exe") + "', error ", ""));
    EXPECT_NE(run.out.find("Output file '" + json_text(box_.helper_path("gone.exe")) + "' does not exist"),
              std::string::npos)
        << run.out;
    EXPECT_FALSE(run.has_event("game_started"));
    EXPECT_TRUE(e2e::exists(box_.path("game.new")));
    EXPECT_FALSE(e2e::exists(box_.path("game.exe.record")));
}

// Backups that earlier updates left (their old program still ran) go before
// the game starts: the program's, and Play's own when it lies in the game
// directory, as a launcher may keep it. Names of other forms are none of
// Play's business, and a backup another program holds stays.
TEST_F(Play, DeletesLeftoverBackupsOfItsOwnFormThatNothingHolds) {
    // A copy of the child first, so that the copy of Play is a program natively too.
    box_.put_child(play_name());
    e2e::write_file(box_.path(play_name()), e2e::read_file(play_program()));
    const std::string play_backup = e2e::windows() ? "quenderbal_play-20250101T000000.exe"
                                                   : "quenderbal_play-20250101T000000";
    const std::vector<std::string> leftovers = {"game-20250101T000000.exe", "game-20250101T000000-2.exe", play_backup};
    std::vector<std::string> kept = {"game-A1B2C3D4E5F6.exe", "game-notes.exe", "game-20250101T000000.txt",
                                     "other-20250101T000000.exe"};
    for (const auto& name : leftovers) box_.put_text(name, "earlier");
    for (const auto& name : kept) box_.put_text(name, "kept");
    // Natively nothing holds a file so that it cannot be deleted.
    int holder = -1;
    if (e2e::windows()) {
        box_.put_text("game-20250102T000000.exe", "held");
        holder = box_.hold("game-20250102T000000.exe", e2e::kHeldThroughoutMs);
        kept.push_back("game-20250102T000000.exe");
    }
    play_test::Process p = start(with({}, {"x"}), play_test::Input::null, "play", box_.path(play_name()));
    PlayRun run = finish(p);
    if (holder >= 0) e2e::release(holder);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.result(), kPlayedAsIs);
    EXPECT_NE(recorded("uarg1"), "") << "the game was not started";
    kept.insert(kept.end(), {"game.exe", "game.exe.record", play_name(), Sandbox::helper_name()});
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(left_in_game_dir(), kept);
}

// Names and arguments in letters beyond ASCII that the helper's code page
// can write pass through it intact with either build, and Play reads the
// helper's log in that code page: its reason names the game directory as it
// is. In code page 932 the text has ソ, whose second byte is a backslash's,
// right before a closing quote; elsewhere (1252, natively) German.
class PlayCodePage : public Play, public ::testing::WithParamInterface<e2e::Build> {
protected:
    PlayCodePage() : Play(GetParam(), in_932() ? "ソフト 遊び" : "Spiele Müller") {}
    static bool in_932() { return e2e::code_page() == 932; }
};

TEST_P(PlayCodePage, NamesAndArgumentsItCanWritePassIntact) {
    // QH_CODE_PAGE names the code page the run was set up for (wine.play_932).
    std::string expected = e2e::env_value("QH_CODE_PAGE");
    if (!expected.empty()) ASSERT_EQ(std::to_string(e2e::code_page()), expected) << "is ja_JP.UTF-8 in LOCPATH?";
    const std::vector<std::string> args = in_932() ? std::vector<std::string>{"-windowed", "表示 ソ", "ソ"}
                                                   : std::vector<std::string>{"-windowed", "Grüße aus Köln"};
    put_new_program();
    PlayRun run = play({}, args);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.result(), kSuccess);
    EXPECT_EQ(recorded("uprogram"), box_.helper_path("game.exe"));
    for (size_t i = 0; i < args.size(); i++) EXPECT_EQ(recorded("uarg" + std::to_string(i + 1)), args[i]) << i;

    e2e::remove_file(box_.path("game.exe.record"));
    PlayRun failed = play({"--new", "game.exe"}, args);
    EXPECT_EQ(failed.status, 1) << failed.out << failed.err;
    EXPECT_TRUE(played_as_is(failed, "update-failed"));
    EXPECT_EQ(failed.reason(), "quenderbal_helper: Target file '" + box_.helper_path("game.exe") +
                                   "' is the file it is to replace, exit.");
    for (size_t i = 0; i < args.size(); i++) EXPECT_EQ(recorded("uarg" + std::to_string(i + 1)), args[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Builds, PlayCodePage, ::testing::Values(e2e::Build::Default, e2e::Build::Utf8),
                         [](const ::testing::TestParamInfo<e2e::Build>& info) {
                             return info.param == e2e::Build::Utf8 ? "Utf8Build" : "DefaultBuild";
                         });

// A character that best fit turns into a mark outside the UTF-8 code page,
// which the default build refuses: U+FF02 FULLWIDTH QUOTATION MARK becomes a
// quote in code page 1252, the yen sign a backslash in 932. Play then skips
// the update and starts the game as it is with that very argument; the
// UTF-8 build takes it.
class PlayArguments : public Play, public ::testing::WithParamInterface<e2e::Build> {
protected:
    PlayArguments() : Play(GetParam()) {}
};

TEST_P(PlayArguments, ReachTheGameExactlyOrTheUpdateWaits) {
    if (!e2e::windows()) GTEST_SKIP() << "Windows only: natively no code page stands between Play and the helper";
    put_new_program();
    const std::string turned = e2e::code_page() == 932 ? "\xC2\xA5x" : "\xEF\xBC\x82x";
    PlayRun run = play({}, {turned, "level 3"});
    EXPECT_EQ(recorded("uarg1"), turned);
    EXPECT_EQ(recorded("uarg2"), "level 3");
    // Windows honours the UTF-8 build's manifest from Windows 10 version 1903
    // on; before, that build runs in the system code page too, and Play takes
    // it so whatever a system that says it is older does (the emulated
    // machine's wine says Windows 7).
    if (GetParam() == e2e::Build::Utf8 && play_test::windows_build() >= 18362) {
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(run.result(), kSuccess);
    } else {
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_EQ(run.result().compare(0, result_of(true, false, "arguments-refused").size(),
                                       result_of(true, false, "arguments-refused")),
                  0)
            << run.result();
        EXPECT_TRUE(e2e::exists(box_.path("game.new")));
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, PlayArguments, ::testing::Values(e2e::Build::Default, e2e::Build::Utf8),
                         [](const ::testing::TestParamInfo<e2e::Build>& info) {
                             return info.param == e2e::Build::Utf8 ? "Utf8Build" : "DefaultBuild";
                         });

}  // namespace
