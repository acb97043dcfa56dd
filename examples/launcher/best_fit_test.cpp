// Which conversions of the launcher's command line into the code page it
// refuses: those that made an ASCII mark out of a character that was not that
// mark. A refusal here that should not be stops players whose names or paths
// merely lose an accent; one missed lets a game argument from outside (an
// invite link, a player name) become options or commands of its own.
#include <gtest/gtest.h>

#include <string>

#include "best_fit.h"

namespace {

bool turned(unsigned c, const std::string& converted) {
    return turned_into_ascii_mark(c, converted.data(), (int)converted.size());
}

TEST(LauncherBestFit, ACharacterTurnedIntoAnAsciiMarkIsRefused) {
    const struct {
        unsigned c;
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
        {0x00A5, "Y", false, "YEN SIGN in 1250: a letter"},
        {0x2044, "/", true, "FRACTION SLASH in 1252"},
        {0x00B4, "/", true, "ACUTE ACCENT in 1253"},
        {0xFF01, "!", true, "FULLWIDTH EXCLAMATION MARK"},
        {0x0101, "\x01", true, "a character some table gave as a control character"},
        {0xFF5E, "~", true, "FULLWIDTH TILDE"},
        // Look-alikes that say the same.
        {0x0141, "L", false, "Ł in 1252: a letter for a letter"},
        {0xFF2C, "L", false, "FULLWIDTH LATIN CAPITAL LETTER L"},
        {0x03B1, "a", false, "α in 1252"},
        {0xFF11, "1", false, "FULLWIDTH DIGIT ONE"},
        {0x00B9, "1", false, "SUPERSCRIPT ONE"},
        {0xFF1F, "?", false, "FULLWIDTH QUESTION MARK"},
        {0x4E00, "?", false, "a character the code page lacks"},
        // Not one ASCII byte.
        {0x00A5, "\xA5", false, "YEN SIGN in 1252, which has it"},
        {0x30BD, "\x83\\", false, "ソ in 932: its second byte is 5C"},
        {0xFF0B, "\x81\x7B", false, "FULLWIDTH PLUS SIGN in 932, a character of its own"},
        {0x00A5, "\xC2\xA5", false, "YEN SIGN in UTF-8"},
        {0xFF02, "\xEF\xBC\x82", false, "FULLWIDTH QUOTATION MARK in UTF-8"},
        {0xFF02, "", false, "a conversion that failed"},
    };
    for (const auto& c : cases) EXPECT_EQ(turned(c.c, c.converted), c.refused) << c.what;
}

TEST(LauncherBestFit, EveryAsciiMarkIsRefusedAndNoLetterDigitOrQuestionMark) {
    // From a character beyond ASCII (U+FF01 to U+FF5E are the fullwidth forms
    // of '!' to '~'), every ASCII byte but the look-alikes that say the same.
    const std::string harmless = "0123456789?ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    for (unsigned byte = 1; byte < 0x80; byte++)
        EXPECT_EQ(turned(0xFEE0 + byte, std::string(1, (char)byte)), harmless.find((char)byte) == std::string::npos)
            << byte;
}

TEST(LauncherBestFit, ACharacterThatStoodInTheWideTextIsNeverTurned) {
    // Every code page writes ASCII as itself: the quotes, backslashes,
    // slashes, blanks, tabs and marks the caller wrote are its own.
    for (unsigned c = 1; c < 0x80; c++) EXPECT_FALSE(turned(c, std::string(1, (char)c))) << c;
}

}  // namespace
