// The platform double's own rules: every test of the helper runs against them,
// so they must be the ones Windows keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_platform.h"
#include "platform.h"

namespace {

// The fixture empties the fake world before each test. Tests that walk a table call SetUp again by
// hand for each row, because gtest runs it just once per test.
class Double : public ::testing::Test {
protected:
    void SetUp() override { fake::reset(); }
};

// Each row puts a file under one spelling and looks it up under another. In the last row the byte
// 0xE0 takes the backslash as its second half, so folding resumes at "x.exe", which still matches
// "X.EXE".
TEST_F(Double, NamesAreLookedUpByCharactersWithoutRegardToCase) {
    const struct {
        std::string put, look_up;
        bool found;
    } cases[] = {
        {"D:\\apps\\Game.EXE", "d:/APPS/game.exe", true},
        // The second byte of a double-byte character is no letter and no separator.
        {"D:\\apps\\\x81"
         "A.txt",
         "D:\\apps\\\x81"
         "a.txt",
         false},
        {"D:\\apps\\\xe0\\x.exe", "D:\\APPS\\\xe0\\X.EXE", true},
    };
    for (const auto& c : cases) {
        // Without this reset a file from an earlier row would still exist and could make a lookup
        // succeed that should fail.
        SetUp();
        fake::put_file(c.put, "x");
        EXPECT_EQ(fake::has_file(c.look_up), c.found) << c.put << " as " << c.look_up;
    }
    // A double-byte character holding a backslash is one name, not a directory.
    fake::put_file("D:\\apps\\\x81\\game.exe", "x");
    // put_file makes the parent directories it needs, so a plain split at the backslash would have
    // left a directory here. Since 0x81 takes the backslash as its second byte, the only parent is
    // D:\apps.
    EXPECT_EQ(fake::find("D:\\apps\\\x81"), nullptr);
}

// same_path must agree with the lookup, so each row is checked through both. The row with
// "\x81\\f" and "\x81/f" shows that a slash equals a backslash only where it is a separator, not
// where it is a second byte.
TEST_F(Double, PathsCompareAsTheyAreLookedUp) {
    const struct {
        std::string a, b;
        bool same;
    } cases[] = {
        {"D:\\apps\\Game.EXE", "d:/APPS/game.exe", true},
        {"D:\\apps\\game.exe", "D:\\apps\\game.ex", false},
        // The second byte of a double-byte character compares as it is.
        {"D:\\apps\\\x81"
         "A.txt",
         "D:\\apps\\\x81"
         "a.txt",
         false},
        {"D:\\apps\\\x81\\f", "D:\\apps\\\x81/f", false},
        // After it, letters fold again.
        {"D:\\apps\\\x81"
         "AB",
         "D:\\apps\\\x81"
         "Ab",
         true},
        // A lead byte at the very end.
        {"D:\\apps\\X\x81", "D:\\apps\\x\x81", true},
        {"D:\\apps\\x\x81", "D:\\apps\\x\x82", false},
    };
    for (const auto& c : cases) {
        SetUp();
        SCOPED_TRACE(c.a + " and " + c.b);
        EXPECT_EQ(fake::same_path(c.a, c.b), c.same);
        // The comparison is asked both ways round, so that a name that is merely the beginning of
        // the other, as "game.ex" is of "game.exe", fails from either side.
        EXPECT_EQ(fake::same_path(c.b, c.a), c.same);
        fake::put_file(c.a, "x");
        // The file put as a must be found as b exactly when the two compare equal. This ties
        // same_path to the rule has_file uses.
        EXPECT_EQ(fake::has_file(c.b), c.same);
    }
}

// Finding what lies below a directory by comparing the bytes of its path plus a backslash is not
// enough here: the last byte of the directory's name can claim that backslash for itself.
TEST_F(Double, ANameEndingInALeadByteHoldsNoneOfTheNamesThatGoOnFromIt) {
    // "x\x81\\f" is a name of its own in D:\apps: its backslash is the
    // second byte of a double-byte character.
    fake::put_directory("D:\\apps\\x\x81");
    fake::put_file("D:\\apps\\x\x81\\f", "f");
    // The move must succeed before the next checks mean anything. The directory goes to y, while
    // the file whose path merely begins with the same bytes stays where it was.
    ASSERT_EQ(os_move("D:\\apps\\x\x81", "D:\\apps\\y"), 0u);
    EXPECT_EQ(fake::content("D:\\apps\\x\x81\\f"), "f");
    EXPECT_EQ(fake::find("D:\\apps\\y\\f"), nullptr);
    // Nor is a move to such a name one into the directory itself.
    fake::put_directory("D:\\apps\\d\x81");
    // By bytes alone the destination looks like a place inside the source, which the next test
    // expects to be refused with a sharing violation. Here it is a sibling in D:\apps, so the move
    // returns 0.
    EXPECT_EQ(os_move("D:\\apps\\d\x81", "D:\\apps\\d\x81\\e"), 0u);
    const fake::Node* moved = fake::find("D:\\apps\\d\x81\\e");
    ASSERT_NE(moved, nullptr);
    EXPECT_TRUE(moved->directory);
}

// Rows with a code must change nothing, and rows with 0 must carry the same node to the new path.
// A missing last name gives file not found, while a missing directory on either side gives path
// not found.
TEST_F(Double, AMoveNeverReplacesAndKeepsTheIdentity) {
    const struct {
        std::string from, to;
        unsigned long code;
    } cases[] = {
        {"D:\\apps\\a.exe", "D:\\apps\\b.exe", ERROR_CODE_ALREADY_EXISTS},
        {"D:\\apps\\a.exe", "D:\\apps\\dir", ERROR_CODE_ALREADY_EXISTS},
        {"D:\\apps\\none.exe", "D:\\apps\\c.exe", ERROR_CODE_FILE_NOT_FOUND},
        {"D:\\none\\a.exe", "D:\\apps\\c.exe", ERROR_CODE_PATH_NOT_FOUND},
        {"D:\\apps\\a.exe", "D:\\none\\c.exe", ERROR_CODE_PATH_NOT_FOUND},
        {"D:\\apps\\dir", "D:\\apps\\dir\\inner", ERROR_CODE_SHARING_VIOLATION},
        {"D:\\apps\\a.exe", "D:\\apps\\c.exe", 0},
        {"D:\\apps\\a.exe", "D:\\apps\\A.EXE", 0},  // only its letters change
    };
    for (const auto& c : cases) {
        SetUp();
        fake::put_file("D:\\apps\\a.exe", "a");
        fake::put_file("D:\\apps\\b.exe", "b");
        fake::put_directory("D:\\apps\\dir");
        // The id is taken before the move, so that afterwards it can show that the node was moved
        // and not copied or made anew.
        int id = fake::find("D:\\apps\\a.exe")->id;
        SCOPED_TRACE(c.from + " -> " + c.to);
        EXPECT_EQ(os_move(c.from.c_str(), c.to.c_str()), c.code);
        if (c.code) {
            EXPECT_EQ(fake::content("D:\\apps\\a.exe"), "a");
            EXPECT_EQ(fake::content("D:\\apps\\b.exe"), "b");
        } else {
            ASSERT_NE(fake::find(c.to), nullptr);
            // find ignores case, so the stored path is compared byte by byte. In the last row this
            // is what proves that a.exe is now written A.EXE.
            EXPECT_EQ(fake::find(c.to)->path, c.to);
            EXPECT_EQ(fake::find(c.to)->id, id);
            EXPECT_EQ(fake::find_id(id)->content, "a");
        }
    }
}

TEST_F(Double, ADirectoryMovesWithEverythingBelowIt) {
    fake::put_file("D:\\apps\\data\\sub\\f.txt", "f");
    // put_file has also made data and sub on the way. The id follows the file two levels down,
    // where a move that renames just the top directory would lose it.
    int id = fake::find("D:\\apps\\data\\sub\\f.txt")->id;
    ASSERT_EQ(os_move("D:\\apps\\DATA", "D:\\apps\\old"), 0u);
    EXPECT_EQ(fake::find("D:\\apps\\data"), nullptr);
    EXPECT_EQ(fake::find_id(id)->path, "D:\\apps\\old\\sub\\f.txt");
    EXPECT_EQ(fake::content("D:\\apps\\old\\sub\\f.txt"), "f");
}

// The codes are those of Windows: 5 is access denied, given here for a directory used as a file, 2
// is a missing file and 3 a missing directory on the way to it.
TEST_F(Double, DeletesStartsAppendsAndStatusesFailAsOnWindows) {
    fake::put_directory("D:\\apps\\dir");
    fake::put_file("D:\\apps\\game.exe", "x");
    EXPECT_EQ(os_delete("D:\\apps\\dir"), 5u);
    EXPECT_EQ(os_delete("D:\\apps\\gone.exe"), 2u);
    EXPECT_EQ(os_delete("D:\\gone\\x.exe"), 3u);

    char line[] = "\"x\"";
    EXPECT_EQ(os_spawn("D:\\apps\\dir", line), 5u);
    EXPECT_EQ(os_spawn("D:\\apps\\gone.exe", line), 2u);
    // Starts that fail leave no record, so the count of 1 below belongs to the successful start
    // alone.
    EXPECT_TRUE(fake::world().spawns.empty());
    EXPECT_EQ(os_spawn("D:\\apps\\GAME.exe", line), 0u);
    ASSERT_EQ(fake::world().spawns.size(), 1u);
    EXPECT_EQ(fake::world().spawns[0].id, fake::find("D:\\apps\\game.exe")->id);

    EXPECT_EQ(os_append("D:\\apps\\dir", "x"), 5u);
    EXPECT_EQ(os_append("D:\\gone\\log.txt", "x"), 3u);
    EXPECT_EQ(os_append("D:\\apps\\log.txt", "a\nb\n"), 0u);
    EXPECT_EQ(os_append("D:\\apps\\LOG.txt", "c\n"), 0u);
    // Each "\n" is stored as "\r\n", and the second append reaches the same file despite its other
    // spelling. The first text grows from 4 to 6 bytes and the second adds 3, which gives the size
    // 9 expected below.
    EXPECT_EQ(fake::content("D:\\apps\\log.txt"), "a\r\nb\r\nc\r\n");

    // Both start at -1, a value no expected answer has, so the 0 and 1 below must have been
    // written by the call.
    long long size = -1;
    int is_directory = -1;
    EXPECT_EQ(os_file_status("D:\\apps\\dir", &size, &is_directory), 0u);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(is_directory, 1);
    EXPECT_EQ(os_file_status("D:\\apps\\log.txt", &size, &is_directory), 0u);
    EXPECT_EQ(size, 9);
    EXPECT_EQ(is_directory, 0);
    EXPECT_EQ(os_file_status("D:\\apps\\gone.exe", &size, &is_directory), 2u);
    EXPECT_EQ(os_file_status("D:\\gone\\x.exe", &size, &is_directory), 3u);
}

TEST_F(Double, AnInjectedFailureComesBeforeAnythingHappens) {
    fake::put_file("D:\\apps\\a.exe", "a");
    // The hook is asked about a call before it takes effect. A nonzero result becomes the call's
    // error, and 0 lets it go on as usual.
    fake::world().inject = [](const fake::Call& call) {
        return call.op == fake::Op::move ? (unsigned long)ERROR_CODE_SHARING_VIOLATION : 0ul;
    };
    EXPECT_EQ(os_move("D:\\apps\\a.exe", "D:\\apps\\b.exe"), 32u);
    EXPECT_TRUE(fake::has_file("D:\\apps\\a.exe"));
    EXPECT_EQ(fake::world().calls.back().error, 32u);
    // A failed move is still listed among the actions, so a test that expects no actions also
    // rules out failed attempts.
    EXPECT_EQ(fake::actions(), std::vector<std::string>{"move D:\\apps\\a.exe D:\\apps\\b.exe"});
}

TEST_F(Double, AnOwnPathTooLongIsCutWithoutAPromisedZero) {
    // The buffer has one byte more than the room of 8 passed on, and the '#' in that last byte
    // shows whether the call writes past its room.
    char buf[9];
    memset(buf, '#', sizeof buf);
    unsigned long length = 0;
    EXPECT_EQ(os_own_path(buf, 8, &length), (unsigned long)ERROR_CODE_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 8u);
    // The string is built with an explicit length because no zero ends the text. The first 8 bytes
    // are path, and the ninth is still '#'.
    EXPECT_EQ(std::string(buf, 9), std::string(fake::kOwnPath, 8) + "#");
}

}  // namespace
