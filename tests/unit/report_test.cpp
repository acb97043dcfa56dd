// Formatting and the two channels, byte for byte.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "format.h"
#include "guide_error_table.h"
#include "messages.h"
#include "platform.h"
#include "portable.h"
#include "report.h"

namespace {

// Checks what the helper writes and how it translates Windows error codes. The Report tests write
// through the fake platform and compare the whole log or console text, so prefixes, line breaks
// and the empty line after an entry all count. They expect an empty log under the default path,
// which is why the fixture resets the fake world before each of them. The error number tests need
// no fake world: one uses a fixed table, the other parses the table from the guide and holds the
// mapping to it in both directions.
class Report : public ::testing::Test {
protected:
    void SetUp() override { fake::reset(); }
};

TEST(Format, ConversionsAndPercentSignsInArguments) {
    char buf[128];
    // The result is the length of the text. A percent sign inside an argument is not read as a
    // conversion, and %x, which format_text does not know, is copied as it stands.
    EXPECT_EQ(format_text(buf, sizeof buf, "%s|%d|%i|%%|%x", "D:\\100%\\game.exe", -42, 7),
              std::string("D:\\100%\\game.exe|-42|7|%|%x").size());
    EXPECT_STREQ(buf, "D:\\100%\\game.exe|-42|7|%|%x");
    // INT_MIN has no positive counterpart in an int, so a conversion that simply negates the value
    // would overflow.
    format_text(buf, sizeof buf, "%d %d %i", INT_MIN, INT_MAX, 0);
    EXPECT_STREQ(buf, "-2147483648 2147483647 0");
}

TEST(Format, CutsAtTheRoomAndAlwaysTerminates) {
    char buf[8];
    // Without a zero in the buffer beforehand, the terminator found below must come from
    // format_text.
    memset(buf, 'x', sizeof buf);
    // The full text abcdef-12345 has 12 characters, and that is the result even when it is cut.
    // Room for 8 keeps 7 and the terminator.
    EXPECT_EQ(format_text(buf, sizeof buf, "%s-%d", "abcdef", 12345), 12u);
    EXPECT_STREQ(buf, "abcdef-");
    char one[1];
    EXPECT_EQ(format_text(one, 1, "abc"), 3u);
    EXPECT_STREQ(one, "");
}

TEST_F(Report, LogEntryHasPrefixAndAnEmptyLineAfterIt) {
    write_log_entry(program_name, MSG_LAUNCHING, "D:\\apps\\game.exe");
    EXPECT_EQ(fake::log_text(), "quenderbal_helper: Launching 'D:\\apps\\game.exe'...\r\n\r\n");
    // The second entry is appended to the first, and each line break inside the message reaches
    // the log as \r\n.
    write_log_entry(program_name, MSG_DONE_UNTAGGED, "D:\\a\\new.bin", "D:\\a\\game.exe", "D:\\a\\game.exe",
                    "D:\\a\\game-T.exe");
    EXPECT_EQ(fake::log_text(), "quenderbal_helper: Launching 'D:\\apps\\game.exe'...\r\n\r\n"
                                "quenderbal_helper: Done\r\n"
                                "\trenamed 'D:\\a\\new.bin' to 'D:\\a\\game.exe',\r\n"
                                "\t'D:\\a\\game.exe' saved as 'D:\\a\\game-T.exe'\r\n"
                                "\r\n");
}

TEST_F(Report, PercentSignsInPathsAreWrittenUnchanged) {
    // The path holds conversions of its own. Formatting the finished message a second time would
    // look for arguments that nobody passed.
    write_log_entry(program_name, MSG_LAUNCHING, "D:\\100%\\%s%d.exe");
    EXPECT_EQ(fake::log_text(), "quenderbal_helper: Launching 'D:\\100%\\%s%d.exe'...\r\n\r\n");
}

TEST_F(Report, AnOverlongMessageIsCutToItsBufferAndKeepsItsLineBreak) {
    std::string path(2000, 'p');
    write_log_entry(program_name, MSG_LAUNCHING, path.c_str());
    std::string message = "Launching '" + path;
    // The buffer keeps two bytes for \n and the terminator, and \n grows to \r\n only on the way
    // to the log. The path has to be longer than MESSAGE_ROOM for a cut to happen, so raising that
    // constant may call for a longer one.
    message = message.substr(0, MESSAGE_ROOM - 2) + "\r\n";
    EXPECT_EQ(fake::log_text(), "quenderbal_helper: " + message + "\r\n");
}

TEST_F(Report, AnOverlongMessageThatEndsTheRunStillEndsWithExit) {
    std::string name(2000, 'n');
    // fail ends the run, so it needs run_stage around it, which hands back the exit status.
    EXPECT_EQ(fake::run_stage([&name] { fail(MSG_NAME_CLIMBS_OUT, name.c_str()); }), 1);
    std::string message = "File name '" + name;
    // Nine bytes are kept free: eight for ", exit.\n" and one for the terminator.
    message = message.substr(0, MESSAGE_ROOM - 9) + ", exit.\r\n";
    EXPECT_EQ(fake::log_text(), "quenderbal_helper: " + message + "\r\n");
}

TEST_F(Report, EntriesGoToTheLogPathOnceSet) {
    fake::put_directory("C:\\logs");
    ASSERT_EQ(set_log_path("C:\\logs\\run.txt"), 0);
    write_log_entry(program_name, "one\n");
    EXPECT_EQ(fake::log_text("C:\\logs\\run.txt"), "quenderbal_helper: one\r\n\r\n");
    EXPECT_FALSE(fake::has_file("logging.txt"));
}

TEST_F(Report, ALogPathThatDoesNotFitIsRefusedAndTheOldOneKept) {
    // LOG_PATH_ROOM includes the terminator, so the longest path that fits is one character
    // shorter.
    std::string longest(LOG_PATH_ROOM - 1, 'a');
    std::string too_long(LOG_PATH_ROOM, 'a');
    EXPECT_EQ(set_log_path(too_long.c_str()), -1);
    EXPECT_STREQ(log_path(), "logging.txt");
    EXPECT_EQ(set_log_path(longest.c_str()), 0);
    EXPECT_EQ(log_path(), longest);
}

TEST_F(Report, AnEntryThatCannotBeWrittenIsLostQuietly) {
    fake::world().inject = [](const fake::Call& call) {
        return call.op == fake::Op::append ? (unsigned long)ERROR_CODE_SHARING_VIOLATION : 0ul;
    };
    write_log_entry(program_name, "lost\n");
    // Lifts the planned failure. The next entry must then stand alone in the log, which shows that
    // the lost one is not kept for a later try.
    fake::world().inject = nullptr;
    write_log_entry(program_name, "kept\n");
    EXPECT_EQ(fake::log_text(), "quenderbal_helper: kept\r\n\r\n");
    EXPECT_EQ(fake::world().console, "");
}

TEST_F(Report, ConsoleMessagesAreWrittenAsFormatted) {
    // Unlike a log entry, a console message gets no prefix and no empty line added: the program
    // name is an argument of the message itself.
    write_console_message(MSG_CONSOLE_LOG_OPEN, program_name, "X:\\missing\\log.txt", 3);
    EXPECT_EQ(fake::world().console,
              "quenderbal_helper: Error cannot open logfile 'X:\\missing\\log.txt'! Error Code: 3\r\n");
    EXPECT_FALSE(fake::has_file("logging.txt"));
}

TEST(ErrorNumbers, FromWindowsCodesAndTheirTexts) {
    // Several Windows codes share one number, and codes without a mapping of their own, 0 among
    // them, give 22.
    const struct {
        unsigned long code;
        int number;
        const char* text;
    } cases[] = {
        {2, 2, "No such file or directory"},
        {3, 2, "No such file or directory"},
        {206, 2, "No such file or directory"},
        {5, 13, "Permission denied"},
        {19, 13, "Permission denied"},
        {32, 13, "Permission denied"},
        {36, 13, "Permission denied"},
        {80, 17, "File exists"},
        {183, 17, "File exists"},
        {17, 18, "Improper link"},
        {112, 28, "No space left on device"},
        {87, 22, "Invalid argument"},
        {37, 22, "Invalid argument"},
        {0, 22, "Invalid argument"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_number_for_code(c.code), c.number) << c.code;
        EXPECT_STREQ(error_text(error_number_for_code(c.code)), c.text) << c.code;
    }
    EXPECT_STREQ(error_text(-1), "Unknown error");
    EXPECT_STREQ(error_text(43), "Unknown error");
}

// One row of the guide's table: "| 13: Permission denied | 5 (access
// denied), 19–36 | cause |" gives 13, its text, and the codes 5 and 19 to 36;
// "anything else" in place of the codes marks the row for every code that no
// row names.
struct GuideRow {
    // Stays -1 until a row is parsed.
    int number = -1;
    std::string text;
    // Both ends belong to the range, and a single code has itself as both.
    std::vector<std::pair<unsigned long, unsigned long>> ranges;
    bool anything_else = false;
};

std::string trimmed(const std::string& s) {
    size_t from = s.find_first_not_of(' '), to = s.find_last_not_of(' ');
    // A string of blanks alone gives npos, and substr would throw on that.
    return from == std::string::npos ? "" : s.substr(from, to - from + 1);
}

// Reads a number at s[at...]; false when there is no digit there.
bool read_number(const std::string& s, size_t& at, unsigned long& value) {
    // Afterwards at stands on the first character behind the digits, so callers can check what
    // follows the number.
    size_t from = at;
    for (value = 0; at < s.size() && s[at] >= '0' && s[at] <= '9'; at++) value = value * 10 + (s[at] - '0');
    return at > from;
}

// False, when the row is not of the form above.
bool parse_guide_row(const std::string& line, GuideRow& row) {
    std::vector<std::string> cells;
    std::stringstream cut(line);
    // The bar at the start of the row makes cells[0] empty, so the number and text are in cells[1]
    // and the codes in cells[2].
    for (std::string cell; std::getline(cut, cell, '|');) cells.push_back(trimmed(cell));
    if (cells.size() < 3 || !cells[0].empty()) return false;
    size_t at = 0;
    unsigned long number;
    // For "13: Permission denied" at is 2 after the number, and the text starts at 4, behind the
    // colon and blank.
    if (!read_number(cells[1], at, number) || cells[1].compare(at, 2, ": ") != 0) return false;
    row.number = (int)number;
    row.text = cells[1].substr(at + 2);
    if (cells[2] == "anything else") {
        row.anything_else = true;
        return true;
    }
    std::stringstream items(cells[2]);
    // Notes in brackets are cut at commas too, so a note that contains one makes the row
    // unreadable.
    for (std::string item; std::getline(items, item, ',');) {
        item = trimmed(item);
        at = 0;
        unsigned long first, last;
        if (!read_number(item, at, first)) return false;
        last = first;
        // In "19–36" at is 2 after the first number, the en dash takes three bytes, and the second
        // number is read from 5. The limit of 65535 keeps the test's later walk through the range
        // short.
        for (const char* dash : {"\xE2\x80\x93", "-"})  // an en dash, or a hyphen
            if (item.compare(at, strlen(dash), dash) == 0) {
                at += strlen(dash);
                if (!read_number(item, at, last) || last < first || last > 65535) return false;
                break;
            }
        if (at < item.size() && item.compare(at, 2, " (") != 0) return false;  // else a note in brackets
        row.ranges.push_back({first, last});
    }
    // A cell without codes yields no items, and such a row is refused here.
    return !row.ranges.empty();
}

// What launchers read in docs/reference.md (the table of error numbers,
// copied in at build time by tests/docs/guide_error_table.py) is what the
// helper does: each row's text is its number's, each code it names gives its
// number, and every code that no row names, those up to 65535 and a few far
// beyond, gives the number of the row for "anything else". A code the helper
// maps anew without the page, or a row the page changes without the helper,
// fails here.
TEST(ErrorNumbers, AsTheGuideTablesThem) {
    std::vector<GuideRow> rows;
    std::stringstream table(guide_error_table);
    std::string line;
    for (int skipped = 0; skipped < 3; skipped++) std::getline(table, line);  // marker, heading, |---|
    while (std::getline(table, line)) {
        GuideRow row;
        // An unreadable row is reported and the loop goes on, so one run shows all of them.
        if (parse_guide_row(line, row))
            rows.push_back(row);
        else
            ADD_FAILURE() << "a row of the guide's table of error numbers that this test cannot read: " << line;
    }
    ASSERT_FALSE(rows.empty()) << "docs/reference.md has no table of error numbers below a line "
                                  "\"<!-- error numbers: ...\"";

    std::map<unsigned long, int> named;  // code: the number of its row
    // Points into rows, which must not grow from here on.
    const GuideRow* rest = nullptr;
    for (const GuideRow& row : rows) {
        EXPECT_STREQ(error_text(row.number), row.text.c_str()) << "error number " << row.number;
        if (row.anything_else) {
            EXPECT_EQ(rest, nullptr) << "two rows for anything else";
            rest = &row;
        }
        for (const auto& range : row.ranges)
            for (unsigned long code = range.first; code <= range.second; code++) {
                // emplace keeps an earlier entry and returns it, so a code listed under two
                // different numbers shows up as a mismatch.
                EXPECT_EQ(named.emplace(code, row.number).first->second, row.number)
                    << "code " << code << " is in two rows";
                EXPECT_EQ(error_number_for_code(code), row.number) << "code " << code;
            }
    }
    // This must stop the test, because rest is dereferenced below.
    ASSERT_NE(rest, nullptr) << "no row for anything else";
    std::vector<unsigned long> others;
    for (unsigned long code = 0; code <= 65535; code++)
        if (!named.count(code)) others.push_back(code);
    // 0x80070005 is the HRESULT form of access denied, with 5 in its low 16 bits. A mapping that
    // looked at those bits alone would give 13 here.
    for (unsigned long code : {0x10000ul, 0x7FFFFFFFul, 0x80070005ul, 0xFFFFFFFFul}) others.push_back(code);
    // Gathering the mismatches gives one failure that lists them all, such as " 19:13", where a
    // check for each code could print thousands.
    std::string unnamed_but_mapped;
    for (unsigned long code : others)
        if (error_number_for_code(code) != rest->number)
            unnamed_but_mapped += " " + std::to_string(code) + ":" + std::to_string(error_number_for_code(code));
    EXPECT_EQ(unnamed_but_mapped, "") << "codes the guide does not name, each with the number the helper gives";
}

}  // namespace
