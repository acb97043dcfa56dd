// The helper's two refusals that Play decides before it starts the helper,
// so that it never has the helper refuse: a batch program's arguments that
// cmd.exe would act on (src/driver/relaunch.cpp), and a command line that
// best fit would change (os_command_line_altered in
// src/platform/win/os_win.cpp). Plain standard C++: the conversion itself is
// the caller's (Windows' WideCharToMultiByte), so the decisions are tested
// on any system.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quenderbal {

// Whether the program at path is started through cmd.exe: ".bat" or ".cmd"
// in any case, once the dots and blanks that Windows drops from the end of
// a name are gone ("game.bat." too).
bool is_batch_file(const std::string& path);

// Whether the words, as the helper hands them to the program (each already
// quoted for the game), hold nothing that cmd.exe reads otherwise than the C
// runtime: none of % ! & | < > ^ ( ) CR LF, no quote right after a
// backslash, and an even number of quotes in all.
bool cmd_reads_alike(const std::vector<std::string>& words);

// Whether the file name in path ends in ".exe", in any case, as Windows
// reads it (trailing dots and blanks dropped).
bool is_exe_file(const std::string& path);

// Whether the helper refuses a command line (UTF-16 units) outside the UTF-8
// code page: a character that best fit, converting it alone, turns into
// exactly one ASCII byte that it was not itself and that is no letter, digit
// or '?'. convert_one gives the bytes of one unit's conversion.
bool best_fit_alters(const std::u16string& line, const std::function<std::string(char16_t)>& convert_one);

// UTF-8 to UTF-16; a byte that is no UTF-8 becomes U+FFFD.
std::u16string to_utf16(const std::string& text);

}  // namespace quenderbal
