// Whether Windows, handing a program its command line in the system code page
// (the 8-bit calls: argv, GetCommandLineA), changed what its arguments say.
// Windows keeps the command line in UTF-16 and converts it by "best fit": a
// character the code page lacks may become one that looks like it. A letter
// for a letter only loses an accent, but an ASCII mark made so may quote or
// split arguments, begin an option, or be read by the game as a command of its
// own ('+exec', '-connect', '%PATH%'): the program gets other arguments than
// its caller wrote. The launcher check's own judgement (check_launcher.cpp,
// and the faulty launcher it is tested against), written apart from
// quenderbal_play's so that the check does not judge Play by Play's code;
// the conversion itself is asked of Windows.
#pragma once

// guide:begin turned_character
// Whether converting the one wide character c alone gave an ASCII mark that c
// was not: one byte below 0x80 that is no letter, no digit and no '?' (a
// blank, a tab or another control character counts too). converted holds the
// bytes the conversion gave, length of them (0 when it failed). U+FF02 FULLWIDTH QUOTATION MARK becomes '"' so, U+FF0B
// FULLWIDTH PLUS SIGN '+', and the yen sign '\' in code page 932. A character that is that mark itself is not turned;
// nor is one that became a letter or digit (Ł as L, a fullwidth Ｌ as L), nor one the code page lacks, which becomes
// '?', nor a double-byte character, even one whose second byte is a
// backslash's (ソ is 83 5C in code page 932).
inline bool turned_into_ascii_mark(unsigned c, const char* converted, int length) {
    if (length != 1) return false;
    unsigned char byte = (unsigned char)converted[0];
    bool letter = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
    bool digit = byte >= '0' && byte <= '9';
    return byte < 0x80 && byte != c && !letter && !digit && byte != '?';
}
// guide:end turned_character
