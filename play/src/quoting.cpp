/*
 * Builds command lines word by word, counting runs of backslashes because their meaning depends on
 * whether a quote follows.
 */
#include "quoting.h"

#include <cstring>

namespace quenderbal {

void append_word(std::string& line, const std::string& word, const char* also_quote) {
    if (!line.empty()) line += ' ';
    bool plain = !word.empty() && word.find_first_of(" \t\"") == std::string::npos;
    for (const char* c = also_quote; plain && *c; c++)
        if (word.find(*c) != std::string::npos) plain = false;
    if (plain) {
        line += word;
        return;
    }
    line += '"';
    size_t slashes = 0;
    for (char c : word) {
        if (c == '\\') {
            slashes++;
            continue;
        }
        // Before a quote, one backslash becomes three: two for itself and one to escape the quote.
        line.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
        slashes = 0;
        line += c;
    }
    // Doubled so that the closing quote isn't escaped.
    line.append(slashes * 2, '\\');
    line += '"';
}

std::string command_line(const std::string& program, const std::vector<std::string>& words) {
    // The path is not escaped, so it must hold no quote.
    std::string line = "\"" + program + "\"";
    for (const std::string& word : words) append_word(line, word);
    return line;
}

std::string quoted_for_game(const std::string& arg, bool batch_program) {
    std::string once;
    append_word(once, arg, batch_program ? ",;=" : "");
    return once;
}

}  // namespace quenderbal
