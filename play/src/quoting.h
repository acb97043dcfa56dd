// Command lines that split back into exactly the words they were built from,
// by the C runtime's rules, which quenderbal_helper and most games follow.
// On UTF-8 text: no byte of a longer character is a quote's or backslash's.
#pragma once

#include <string>
#include <vector>

namespace quenderbal {

// One more word after a blank: quoted when it holds a blank, a tab or a
// quote, is empty, or holds one of also_quote; backslashes before a quote
// doubled, its quotes escaped.
void append_word(std::string& line, const std::string& word, const char* also_quote = "");

// The command line of program: the path in quotes, then each word.
std::string command_line(const std::string& program, const std::vector<std::string>& words);

// A game argument as the game is to receive it through the helper, which
// hands its pass-through words on as they are: quoted once here for the
// game; quoted again when the helper's command line is built. A batch
// program splits its %1..%9 at , ; = as well, so for it those are quoted too.
std::string quoted_for_game(const std::string& arg, bool batch_program);

}  // namespace quenderbal
