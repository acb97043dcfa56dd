// Formatting and the two channels, byte for byte.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "fake_platform.h"
#include "format.h"
#include "messages.h"
#include "platform.h"
#include "report.h"

namespace {

class Report : public ::testing::Test {
protected:
    void SetUp() override { fake::reset(); }
};

TEST(Format, ConversionsAndPercentSignsInArguments) {
    char buf[128];
    EXPECT_EQ(format_text(buf, sizeof buf, "%s|%d|%i|%%|%x", "D:\\100%\\game.exe", -42, 7),
              std::string("D:\\100%\\game.exe|-42|7|%|%x").size());
    EXPECT_STREQ(buf, "D:\\100%\\game.exe|-42|7|%|%x");
    format_text(buf, sizeof buf, "%d %d %i", INT_MIN, INT_MAX, 0);
    EXPECT_STREQ(buf, "-2147483648 2147483647 0");
}

TEST(Format, CutsAtTheRoomAndAlwaysTerminates) {
    char buf[8];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(format_text(buf, sizeof buf, "%s-%d", "abcdef", 12345), 12u);
    EXPECT_STREQ(buf, "abcdef-");
    char one[1];
    EXPECT_EQ(format_text(one, 1, "abc"), 3u);
    EXPECT_STREQ(one, "");
}

TEST_F(Report, LogEntryHasPrefixAndAnEmptyLineAfterIt) {
    write_log_entry(program_name, MSG_LAUNCHING, "D:\\apps\\game.exe");
    EXPECT_EQ(fake::log_text(), "quenderbal_helper: Launching 'D:\\apps\\game.exe'...\r\n\r\n");
    write_log_entry(program_name, MSG_DONE_UNTAGGED, "D:\\a\\new.bin", "D:\\a\\game.exe", "D:\\a\\game.exe",
                    "D:\\a\\game-T.exe");
    EXPECT_EQ(fake::log_text(),
              "quenderbal_helper: Launching 'D:\\apps\\game.exe'...\r\n\r\n"
              "quenderbal_helper: Done\r\n"
              "\trenamed 'D:\\a\\new.bin' to 'D:\\a\\game.exe',\r\n"
              "\t'D:\\a\\game.exe' saved as 'D:\\a\\game-T.exe'\r\n"
              "\r\n");
}

TEST_F(Report, PercentSignsInPathsAreWrittenUnchanged) {
    write_log_entry(program_name, MSG_LAUNCHING, "D:\\100%\\%s%d.exe");
    EXPECT_EQ(fake::log_text(), "quenderbal_helper: Launching 'D:\\100%\\%s%d.exe'...\r\n\r\n");
}

TEST_F(Report, AnOverlongMessageIsCutToItsBufferAndKeepsItsLineBreak) {
    std::string path(2000, 'p');
    write_log_entry(program_name, MSG_LAUNCHING, path.c_str());
    std::string message = "Launching '" + path;
    message = message.substr(0, MESSAGE_ROOM - 2) + "\r\n";
    EXPECT_EQ(fake::log_text(), "quenderbal_helper: " + message + "\r\n");
}

TEST_F(Report, AnOverlongMessageThatEndsTheRunStillEndsWithExit) {
    std::string name(2000, 'n');
    EXPECT_EQ(fake::run_stage([&name] { fail(MSG_NAME_CLIMBS_OUT, name.c_str()); }), 1);
    std::string message = "File name '" + name;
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
    std::string longest(LOG_PATH_ROOM - 1, 'a');
    std::string too_long(LOG_PATH_ROOM, 'a');
    EXPECT_EQ(set_log_path(too_long.c_str()), -1);
    EXPECT_STREQ(log_path(), "logging.txt");
    EXPECT_EQ(set_log_path(longest.c_str()), 0);
    EXPECT_EQ(log_path(), longest);
}

TEST_F(Report, AnEntryThatCannotBeWrittenIsLostQuietly) {
    fake::world().inject = [](const fake::Call& call) { return call.op == fake::Op::append ? (unsigned long)ERROR_CODE_SHARING_VIOLATION : 0ul; };
    write_log_entry(program_name, "lost\n");
    fake::world().inject = nullptr;
    write_log_entry(program_name, "kept\n");
    EXPECT_EQ(fake::log_text(), "quenderbal_helper: kept\r\n\r\n");
    EXPECT_EQ(fake::world().console, "");
}

TEST_F(Report, ConsoleMessagesAreWrittenAsFormatted) {
    write_console_message(MSG_CONSOLE_LOG_OPEN, program_name, "X:\\missing\\log.txt", 3);
    EXPECT_EQ(fake::world().console,
              "quenderbal_helper: Error cannot open logfile 'X:\\missing\\log.txt'! Error Code: 3\r\n");
    EXPECT_FALSE(fake::has_file("logging.txt"));
}

TEST(ErrorNumbers, FromWindowsCodesAndTheirTexts) {
    const struct {
        unsigned long code;
        int number;
        const char* text;
    } cases[] = {
        {2, 2, "No such file or directory"}, {3, 2, "No such file or directory"}, {206, 2, "No such file or directory"},
        {5, 13, "Permission denied"},        {19, 13, "Permission denied"},       {32, 13, "Permission denied"},
        {36, 13, "Permission denied"},       {80, 17, "File exists"},             {183, 17, "File exists"},
        {17, 18, "Improper link"},           {112, 28, "No space left on device"}, {87, 22, "Invalid argument"},
        {37, 22, "Invalid argument"},        {0, 22, "Invalid argument"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_number_for_code(c.code), c.number) << c.code;
        EXPECT_STREQ(error_text(error_number_for_code(c.code)), c.text) << c.code;
    }
    EXPECT_STREQ(error_text(-1), "Unknown error");
    EXPECT_STREQ(error_text(43), "Unknown error");
}

}  // namespace
