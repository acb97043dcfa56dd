// Whether Windows, handing a program its command line in the system code page
// (the 8-bit calls: argv, GetCommandLineA), changed where its arguments begin
// and end. Windows keeps the command line in UTF-16 and converts it by "best
// fit": a character the code page lacks may become one that looks like it,
// and when that one quotes or splits arguments or begins an option, the
// program gets other arguments than its caller wrote. Plain standard C++, so
// that the tests can check the decision on any system; the conversion itself
// is asked of Windows (launcher.cpp).
#pragma once

// guide:begin turned_character
// Whether converting the one wide character c alone gave a character that
// quotes, splits or begins an argument, which c was not: one byte, a quote,
// backslash, slash, blank or tab. converted holds the bytes the conversion
// gave, length of them (0 when it failed). U+FF02 FULLWIDTH QUOTATION MARK
// becomes '"' so, and the yen sign '\' in code page 932. A character that
// is one of the five itself is not turned; nor is a double-byte character
// whose second byte is a backslash's (ソ is 83 5C in code page 932), nor one
// the code page lacks, which becomes '?'.
inline bool turned_into_separator(unsigned c, const char* converted, int length) {
    if (length != 1) return false;
    unsigned char byte = (unsigned char)converted[0];
    return byte != c && (byte == '"' || byte == '\\' || byte == '/' || byte == ' ' || byte == '\t');
}
// guide:end turned_character
