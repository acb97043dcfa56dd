// From switch values to paths: a table of helper directories and names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver.h"
#include "fake_platform.h"

namespace {

struct PathCase {
    std::string own_path;
    std::string output_name, target_name, tag;
    std::vector<std::string> existing;  // files present before the run
    // Either the paths...
    std::string final_path, backup;
    bool tagged;
    // ...or the message that ends the run.
    std::string failure;
};

const std::string kHelper = "D:\\apps\\quenderbal_helper.exe";

std::vector<PathCase> Cases() {
    const std::string t12 = "A1B2C3D4E5F6";
    const std::string stem_252(252, 'n');  // "D:\\" + stem_252 + ".exe" is 259 bytes
    // One case to a row, over as many lines as it needs.
    // clang-format off
    return {
        {kHelper, "game.exe", "game.new", t12, {"D:\\apps\\game.exe", "D:\\apps\\game.new"},
         "D:\\apps\\game.exe", "D:\\apps\\game-A1B2C3D4E5F6.exe", false, ""},
        {kHelper, "game-A1B2C3D4E5F6.exe", "game.new", "T", {"D:\\apps\\game-A1B2C3D4E5F6.exe", "D:\\apps\\game.new"},
         "D:\\apps\\game.exe", "", true, ""},
        {kHelper, "game-A1B2C3D4E5F.exe", "game.new", "T", {"D:\\apps\\game-A1B2C3D4E5F.exe", "D:\\apps\\game.new"},
         "D:\\apps\\game-A1B2C3D4E5F.exe", "D:\\apps\\game-A1B2C3D4E5F-T.exe", false, ""},
        // A dash and twelve bytes need a stem in front of them.
        {kHelper, "-A1B2C3D4E5F6.exe", "n", "T", {"D:\\apps\\-A1B2C3D4E5F6.exe", "D:\\apps\\n"},
         "D:\\apps\\-A1B2C3D4E5F6.exe", "D:\\apps\\-A1B2C3D4E5F6-T.exe", false, ""},
        {kHelper, "x-A1B2C3D4E5F6.exe", "n", "T", {"D:\\apps\\x-A1B2C3D4E5F6.exe", "D:\\apps\\n"},
         "D:\\apps\\x.exe", "", true, ""},
        // Tags and extensions are looked for in the file name, never in the directories.
        {"D:\\old-versions\\quenderbal_helper.exe", "abc.exe", "new.bin", "T",
         {"D:\\old-versions\\abc.exe", "D:\\old-versions\\new.bin"},
         "D:\\old-versions\\abc.exe", "D:\\old-versions\\abc-T.exe", false, ""},
        {"D:\\my.dir\\quenderbal_helper.exe", "game", "new.bin", "T", {"D:\\my.dir\\game", "D:\\my.dir\\new.bin"},
         "", "", false, "Invalid target file name 'D:\\my.dir\\game', exit."},
        {kHelper, "game", "new.bin", "T", {"D:\\apps\\game", "D:\\apps\\new.bin"},
         "", "", false, "Invalid target file name 'D:\\apps\\game', exit."},
        {kHelper, "bin\\game-A1B2C3D4E5F6.exe", "bin\\new.bin", "T",
         {"D:\\apps\\bin\\game-A1B2C3D4E5F6.exe", "D:\\apps\\bin\\new.bin"}, "D:\\apps\\bin\\game.exe", "", true, ""},
        {kHelper, "bin\\game.exe", "new.bin", "T", {"D:\\apps\\bin\\game.exe", "D:\\apps\\new.bin"},
         "D:\\apps\\bin\\game.exe", "D:\\apps\\bin\\game-T.exe", false, ""},
        // The root of a drive.
        {"D:\\quenderbal_helper.exe", "game.exe", "new.bin", "T", {"D:\\game.exe", "D:\\new.bin"},
         "D:\\game.exe", "D:\\game-T.exe", false, ""},
        // Existence: anything that exists passes as the output, directories too
        // (names ending in ".dir" are put as directories); the output is checked first.
        {kHelper, "data.dir", "new.bin", "T", {"D:\\apps\\data.dir", "D:\\apps\\new.bin"},
         "D:\\apps\\data.dir", "D:\\apps\\data-T.dir", false, ""},
        // A directory cannot become the program: the old one would be gone.
        {kHelper, "game.exe", "new.dir", "T", {"D:\\apps\\game.exe", "D:\\apps\\new.dir"},
         "", "", false, "Target file 'D:\\apps\\new.dir' is a directory, exit."},
        {kHelper, "game-A1B2C3D4E5F6.exe", "new.dir", "T",
         {"D:\\apps\\game-A1B2C3D4E5F6.exe", "D:\\apps\\game.exe", "D:\\apps\\new.dir"},
         "", "", false, "Target file 'D:\\apps\\new.dir' is a directory, exit."},
        {kHelper, "C:\\x.exe", "new.bin", "T", {"D:\\apps\\new.bin"},
         "", "", false, "Output file 'D:\\apps\\C:\\x.exe' does not exist, errno=2, exit."},
        {kHelper, "game.exe", "new.bin", "T", {},
         "", "", false, "Output file 'D:\\apps\\game.exe' does not exist, errno=2, exit."},
        {kHelper, "game.exe", "new.bin", "T", {"D:\\apps\\game.exe"},
         "", "", false, "Target file 'D:\\apps\\new.bin' does not exist, errno=2, exit."},
        {kHelper, "game.exe", "new*.bin", "T", {"D:\\apps\\game.exe", "D:\\apps\\new*.bin"},
         "", "", false, "Target file 'D:\\apps\\new*.bin' does not exist, errno=2, exit."},
        // Names stay in the helper directory, and the tag stays in the file name.
        {kHelper, "..\\game.exe", "new.bin", "T", {"D:\\game.exe", "D:\\apps\\new.bin"},
         "", "", false, "File name '..\\game.exe' leads out of the helper directory, exit."},
        {kHelper, "game.exe", "x/../../new.bin", "T", {"D:\\apps\\game.exe", "D:\\new.bin"},
         "", "", false, "File name 'x/../../new.bin' leads out of the helper directory, exit."},
        {kHelper, "game..exe", "new..bin", "T", {"D:\\apps\\game..exe", "D:\\apps\\new..bin"},
         "D:\\apps\\game..exe", "D:\\apps\\game.-T.exe", false, ""},
        {kHelper, "game.exe", "new.bin", "..\\..\\evil", {"D:\\apps\\game.exe", "D:\\apps\\new.bin"},
         "", "", false, "Invalid backup tag '..\\..\\evil', exit."},
        {kHelper, "game.exe", "new.bin", "C:x", {"D:\\apps\\game.exe", "D:\\apps\\new.bin"},
         "", "", false, "Invalid backup tag 'C:x', exit."},
        // The new program must not be the file it replaces.
        {kHelper, "game-A1B2C3D4E5F6.exe", "GAME.exe", "T",
         {"D:\\apps\\game-A1B2C3D4E5F6.exe", "D:\\apps\\game.exe"},
         "", "", false, "Target file 'D:\\apps\\GAME.exe' is the file it is to replace, exit."},
        {kHelper, "game.exe", "Game.Exe", "T", {"D:\\apps\\game.exe"},
         "", "", false, "Target file 'D:\\apps\\Game.Exe' is the file it is to replace, exit."},
        {kHelper, "bin\\game-A1B2C3D4E5F6.exe", "BIN/game.exe", "T",
         {"D:\\apps\\bin\\game-A1B2C3D4E5F6.exe", "D:\\apps\\bin\\game.exe"},
         "", "", false, "Target file 'D:\\apps\\BIN/game.exe' is the file it is to replace, exit."},
        // Rooms: 259 bytes fit a path, 275 a backup path.
        {"D:\\q.exe", stem_252 + ".exe", "n", "T", {"D:\\" + stem_252 + ".exe", "D:\\n"},
         "D:\\" + stem_252 + ".exe", "D:\\" + stem_252 + "-T.exe", false, ""},
        {"D:\\q.exe", stem_252 + "x.exe", "n", "T", {"D:\\n"},
         "", "", false, "Output path for '" + stem_252 + "x.exe' is longer than 259 bytes, exit."},
        {"D:\\q.exe", "n", stem_252 + "x.exe", "T", {"D:\\n"},
         "", "", false, "Target path for '" + stem_252 + "x.exe' is longer than 259 bytes, exit."},
        {"D:\\q.exe", stem_252 + ".exe", "n", std::string(15, 't'), {"D:\\" + stem_252 + ".exe", "D:\\n"},
         "D:\\" + stem_252 + ".exe", "D:\\" + stem_252 + "-" + std::string(15, 't') + ".exe", false, ""},
        {"D:\\q.exe", stem_252 + ".exe", "n", std::string(16, 't'), {"D:\\" + stem_252 + ".exe", "D:\\n"},
         "", "", false, "Backup path for 'D:\\" + stem_252 + ".exe' is longer than 275 bytes, exit."},
        // The own path.
        {"quenderbal_helper.exe", "game.exe", "new.bin", "T", {}, "", "", false,
         "Failed to get target directory, exit."},
        // A '?' is what the system's 8-bit calls put for a character that the
        // system code page cannot write: no such path names the file meant.
        // The files are there as the system would name them in full.
        {"C:\\Users\\???????\\Game\\quenderbal_helper.exe", "game.exe", "new.bin", "T",
         {"C:\\Users\\???????\\Game\\game.exe", "C:\\Users\\???????\\Game\\new.bin"}, "", "", false,
         "Helper path 'C:\\Users\\???????\\Game\\quenderbal_helper.exe' cannot be written in the system code "
         "page, exit."},
        {kHelper, "????.exe", "new.bin", "T", {"D:\\apps\\????.exe", "D:\\apps\\new.bin"}, "", "", false,
         "Output path 'D:\\apps\\????.exe' cannot be written in the system code page, exit."},
        {kHelper, "game.exe", "bin\\?.new", "T", {"D:\\apps\\game.exe", "D:\\apps\\bin\\?.new"}, "", "", false,
         "Target path 'D:\\apps\\bin\\?.new' cannot be written in the system code page, exit."},
        // The '?' of a "\\?\" prefix belongs there; one after it does not.
        {"\\\\?\\D:\\apps\\quenderbal_helper.exe", "game.exe", "new.bin", "T",
         {"\\\\?\\D:\\apps\\game.exe", "\\\\?\\D:\\apps\\new.bin"},
         "\\\\?\\D:\\apps\\game.exe", "\\\\?\\D:\\apps\\game-T.exe", false, ""},
        {"\\\\?\\D:\\??\\quenderbal_helper.exe", "game.exe", "new.bin", "T", {}, "", "", false,
         "Helper path '\\\\?\\D:\\??\\quenderbal_helper.exe' cannot be written in the system code page, exit."},
        {"D:\\" + std::string(300, 'd') + "\\q.exe", "game.exe", "new.bin", "T", {}, "", "", false,
         "Failed to get application name (2), exit. Error Code: 122"},
        {"D:\\" + std::string(257, 'd'), "game.exe", "new.bin", "T", {}, "", "", false,
         "Failed to get application name (2), exit. Error Code: 122"},
    };
    // clang-format on
}

TEST(DerivePaths, Table) {
    for (const auto& c : Cases()) {
        fake::reset(c.own_path);
        for (const auto& f : c.existing) {
            if (f.size() > 4 && f.compare(f.size() - 4, 4, ".dir") == 0)
                fake::put_directory(f);
            else
                fake::put_file(f, "x");
        }
        swap_paths paths{};
        int status = fake::run_stage([&] {
            derive_paths(c.output_name.c_str(), c.target_name.c_str(), c.tag.c_str(), &paths);
        });
        SCOPED_TRACE(c.own_path + " | " + c.output_name + " | " + c.target_name + " | " + c.tag);
        if (c.failure.empty()) {
            ASSERT_EQ(status, -1) << fake::log_text();
            EXPECT_EQ(paths.final_path, c.final_path);
            EXPECT_EQ(paths.backup, c.backup);
            EXPECT_EQ(paths.tagged, c.tagged ? 1 : 0);
        } else {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(fake::log_text(), "quenderbal_helper: " + c.failure + "\r\n\r\n");
        }
        // Deriving paths never touches a file.
        EXPECT_EQ(fake::actions(), std::vector<std::string>{});
    }
}

TEST(DerivePaths, OwnPathFailureGivesTheSystemsCode) {
    fake::reset();
    fake::world().inject = [](const fake::Call& call) {
        return call.op == fake::Op::own_path ? (unsigned long)ERROR_CODE_ACCESS_DENIED : 0ul;
    };
    swap_paths paths{};
    EXPECT_EQ(fake::run_stage([&] { derive_paths("game.exe", "new.bin", "T", &paths); }), 1);
    EXPECT_EQ(fake::log_text(), "quenderbal_helper: Failed to get application name (1), exit. Error Code: 5\r\n\r\n");
}

TEST(DerivePaths, OutputAndTargetPathsAreTheHelperDirectoryAndTheNames) {
    fake::reset("D:\\My Games\\100%\\quenderbal_helper.exe");
    fake::put_file("D:\\My Games\\100%\\game.exe", "old");
    fake::put_file("D:\\My Games\\100%\\new.bin", "new");
    swap_paths paths{};
    ASSERT_EQ(fake::run_stage([&] { derive_paths("game.exe", "new.bin", "T", &paths); }), -1);
    EXPECT_STREQ(paths.helper_directory, "D:\\My Games\\100%");
    EXPECT_STREQ(paths.output, "D:\\My Games\\100%\\game.exe");
    EXPECT_STREQ(paths.target, "D:\\My Games\\100%\\new.bin");
}

}  // namespace
