// Reading the helper's outcome from its log: the last entry that the run
// added after the size noted before it started, as one line.
#pragma once

#include <string>

namespace quenderbal {

// The last entry in text: each begins with "quenderbal_helper: " and ends
// with an empty line. Empty if there is none.
std::string last_entry(const std::string& text);

// text on one line: line breaks inside it become blanks, trailing ones go.
std::string one_line(std::string text);

}  // namespace quenderbal
