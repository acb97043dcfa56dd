// Which files the launcher takes for backups of its own making: those it
// deletes, and the newest of which it puts back after an interrupted update.
// A name taken wrongly here deletes a file that is no backup.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "backup_names.h"

namespace {

TEST(LauncherBackupNames, TheTagGoesBeforeTheFileNamesExtension) {
    const struct {
        std::string program, backup;
    } cases[] = {
        {"game.exe", "game-20261215T103000.exe"},
        {"bin\\game.exe", "bin\\game-20261215T103000.exe"},
        {"game.v2.exe", "game.v2-20261215T103000.exe"},
        {"my.dir\\game", "my.dir\\game-20261215T103000"},  // a dot in a directory is no extension
        {"game", "game-20261215T103000"},
        {"\x95\\.dir\\game.exe", "\x95\\.dir\\game-20261215T103000.exe"},  // 0x5C inside a character
    };
    for (const auto& c : cases) EXPECT_EQ(backup_name(c.program, "20261215T103000"), c.backup) << c.program;
}

TEST(LauncherBackupNames, OnlyTheLaunchersOwnTagsCount) {
    const struct {
        std::string tag;
        bool ours;
    } cases[] = {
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
    for (const auto& c : cases) EXPECT_EQ(is_launcher_tag(c.tag), c.ours) << c.tag;
}

TEST(LauncherBackupNames, BackupsAreOrderedByTimeThenByTheirNumber) {
    std::vector<std::string> tags = {"20261215T103000-10", "20270101T000000", "20261215T103000",
                                     "20261215T103000-2", "20261214T235959-3"};
    std::sort(tags.begin(), tags.end(), made_before);
    EXPECT_EQ(tags, (std::vector<std::string>{"20261214T235959-3", "20261215T103000", "20261215T103000-2",
                                              "20261215T103000-10", "20270101T000000"}));
}

}  // namespace
