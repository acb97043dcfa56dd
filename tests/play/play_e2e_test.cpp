// quenderbal_play as a process, against the real helper, with the recording
// child as the game, in a sandbox of the helper's harness: natively, and on
// Windows (under wine) with the win64 build. Every run asks for --events and
// reads the result, the last line of standard output.
#include <gtest/gtest.h>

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
        return out.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1));
    }
    bool has_event(const std::string& name) const {
        return out.find("{\"event\":\"" + name + "\"") != std::string::npos;
    }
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
std::string game() { return e2e::windows() ? "game.exe" : "game.exe"; }

// The result line's beginning for a kind: its reason varies.
std::string result_of(bool played, bool updated, const std::string& kind) {
    return std::string("{\"played\":") + (played ? "true" : "false") + ",\"updated\":" + (updated ? "true" : "false") +
           ",\"kind\":\"" + kind + "\",\"reason\":\"";
}
const std::string kSuccess = "{\"played\":true,\"updated\":true,\"kind\":\"none\",\"reason\":\"\"}";
const std::string kPlayedAsIs = "{\"played\":true,\"updated\":false,\"kind\":\"none\",\"reason\":\"\"}";

class Play : public ::testing::Test {
protected:
    explicit Play(e2e::Build build = e2e::Build::Default) : box_("game dir", build) {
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
    play_test::Process start(const std::vector<std::string>& words, play_test::Input input) {
        return play_test::start(play_program(), words, box_.root(), out_path(), box_.root() + "/.play-err", input);
    }
    PlayRun finish(play_test::Process& p) {
        PlayRun run;
        run.status = play_test::wait(p);
        run.out = e2e::read_file(out_path());
        run.err = e2e::read_file(box_.root() + "/.play-err");
        return run;
    }
    PlayRun play(const std::vector<std::string>& options, const std::vector<std::string>& game_args = {}) {
        play_test::Process p = start(with(options, game_args), play_test::Input::null);
        return finish(p);
    }
    std::string out_path() const { return box_.root() + "/.play-out"; }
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

TEST_F(Play, UpdatesAndStartsTheNewProgramWithExactlyTheArguments) {
    put_new_program();
    std::string new_size = std::to_string(e2e::read_file(box_.path("game.new")).size());
    const std::vector<std::string> args = {"level 3", "a\"b", "back\\", "", "--events", "x y\\\"z"};
    PlayRun run = play({}, args);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.result(), kSuccess);
    EXPECT_TRUE(run.has_event("helper_started") && run.has_event("updated") && run.has_event("game_started"))
        << run.out;
    EXPECT_EQ(recorded("bytes"), new_size);
    for (size_t i = 0; i < args.size(); i++) EXPECT_EQ(recorded("uarg" + std::to_string(i + 1)), args[i]) << i;
    EXPECT_EQ(recorded("uarg" + std::to_string(args.size() + 1)), "");
    EXPECT_FALSE(e2e::exists(box_.path("game.new")));
    EXPECT_NE(e2e::read_file(box_.path("update.log")).find("quenderbal_helper: Done"), std::string::npos);
}

TEST_F(Play, WithoutANewFileStartsTheGameAndLeavesNoLog) {
    std::string size = old_bytes();
    PlayRun run = play({}, {"-windowed"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.result(), kPlayedAsIs);
    EXPECT_FALSE(run.has_event("helper_started"));
    EXPECT_EQ(recorded("uarg1"), "-windowed");
    EXPECT_EQ(recorded("bytes"), size);
    EXPECT_FALSE(e2e::exists(box_.path("update.log")));
}

TEST_F(Play, WithoutEventsSaysWhatHappensOnStandardError) {
    box_.put_text("game.new", "not a program");
    play_test::Process p =
        play_test::start(play_program(), {Sandbox::for_helper(box_.dir())}, box_.root(), out_path(),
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
    EXPECT_EQ(run.result().compare(0, result_of(false, false, "cancelled").size(), result_of(false, false, "cancelled")),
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
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"--events"}, {"--events", "--bogus", "dir"}, {"--events", "--retry-for", "many", "dir"},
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
    EXPECT_EQ(run.result().compare(0, result_of(true, false, "cannot-start").size(), result_of(true, false, "cannot-start")),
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

// U+FF02 FULLWIDTH QUOTATION MARK: best fit makes a quote of it outside the
// UTF-8 code page, which the default build refuses. Play then skips the
// update and starts the game as it is with that very argument; the UTF-8
// build takes it.
class PlayArguments : public Play, public ::testing::WithParamInterface<e2e::Build> {
protected:
    PlayArguments() : Play(GetParam()) {}
};

TEST_P(PlayArguments, ReachTheGameExactlyOrTheUpdateWaits) {
    if (!e2e::windows()) GTEST_SKIP() << "Windows only: natively no code page stands between Play and the helper";
    put_new_program();
    const std::string fullwidth_quote = "\xEF\xBC\x82x";
    PlayRun run = play({}, {fullwidth_quote, "level 3"});
    EXPECT_EQ(recorded("uarg1"), fullwidth_quote);
    EXPECT_EQ(recorded("uarg2"), "level 3");
    if (GetParam() == e2e::Build::Utf8) {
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
