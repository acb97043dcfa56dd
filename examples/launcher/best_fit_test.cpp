// Which conversions of the launcher's command line into the code page it
// refuses: those that made a quote, backslash, slash, blank or tab out of a
// character that was none. A refusal here that should not be stops players
// whose names or paths merely lose an accent; one missed lets a game argument
// from outside (an invite link, a player name) become options of its own.
#include <gtest/gtest.h>

#include <string>

#include "best_fit.h"

namespace {

bool turned(unsigned c, const std::string& converted) {
    return turned_into_separator(c, converted.data(), (int)converted.size());
}

TEST(LauncherBestFit, ACharacterTurnedIntoAQuoteSlashOrBlankIsRefused) {
    const struct {
        unsigned c;
        std::string converted;
        bool refused;
        const char* what;
    } cases[] = {
        {0xFF02, "\"", true, "FULLWIDTH QUOTATION MARK, best fit in 1252"},
        {0x00A5, "\\", true, "YEN SIGN in 932"},
        {0x20A9, "\\", true, "WON SIGN in 949"},
        {0xFF3C, "\\", true, "FULLWIDTH REVERSE SOLIDUS"},
        {0xFF0F, "/", true, "FULLWIDTH SOLIDUS: an option's slash"},
        {0x2002, " ", true, "EN SPACE"},
        {0x3000, "\t", true, "a space that some table gave as a tab"},
        {0x0141, "L", false, "Ł in 1252: a letter for a letter"},
        {0x03B1, "a", false, "α in 1252"},
        {0x00A5, "\xA5", false, "YEN SIGN in 1252, which has it"},
        {0x30BD, "\x83\\", false, "ソ in 932: its second byte is 5C"},
        {0x00A5, "\xC2\xA5", false, "YEN SIGN in UTF-8"},
        {0xFF02, "\xEF\xBC\x82", false, "FULLWIDTH QUOTATION MARK in UTF-8"},
        {0x4E00, "?", false, "a character the code page lacks"},
        {0xFF02, "", false, "a conversion that failed"},
    };
    for (const auto& c : cases) EXPECT_EQ(turned(c.c, c.converted), c.refused) << c.what;
}

TEST(LauncherBestFit, ACharacterThatStoodInTheWideTextIsNeverTurned) {
    // Every code page writes ASCII as itself: the quotes, backslashes,
    // slashes, blanks and tabs the caller wrote are its own.
    for (unsigned c = 1; c < 0x80; c++) EXPECT_FALSE(turned(c, std::string(1, (char)c))) << c;
}

}  // namespace
