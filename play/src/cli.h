// The command line of quenderbal_play, read from its words (UTF-8):
//
//   quenderbal_play [--program NAME] [--new NAME] [--log PATH] [--retry-for SECONDS]
//                   [--sha256 HEX] [--events] GAME_DIR [--] [game arguments...]
//
// Options come before GAME_DIR only; after it and one optional "--", every
// word is a game argument, whatever it looks like.
#pragma once

#include <string>
#include <vector>

#include "quenderbal/play.h"

namespace quenderbal {

struct CommandLine {
    Options options;
    bool events = false;
    std::string error;  // not empty: wrong usage, and what was wrong
};

CommandLine parse_command_line(const std::vector<std::string>& words);

extern const char kUsage[];

}  // namespace quenderbal
