// quenderbal_play's command line and JSON writer on arbitrary words.
//
// Input: the words, cut at every zero byte.
//
// Properties:
//   - the command line is read without a crash, and a reading without an
//     error has a game directory; the words after it are its game arguments,
//     in order and unchanged;
//   - every word written as a JSON string holds no raw control character and
//     no byte that is not UTF-8, and starts and ends with a quote.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"
#include "json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words(1);
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0)
            words.emplace_back();
        else
            words.back() += (char)data[i];
    }
    quenderbal::CommandLine line = quenderbal::parse_command_line(words);
    if (line.error.empty()) {
        if (line.options.game_dir.empty()) abort();
        const auto& args = line.options.game_args;
        if (args.size() > words.size()) abort();
        for (size_t i = 0; i < args.size(); i++)
            if (args[args.size() - 1 - i] != words[words.size() - 1 - i]) abort();
    }
    for (const std::string& word : words) {
        std::string json = quenderbal::json_string(word);
        if (json.size() < 2 || json.front() != '"' || json.back() != '"') abort();
        for (unsigned char c : json)
            if (c < 0x20 || c == 0xC0 || c == 0xC1 || c > 0xF4) abort();
    }
    return 0;
}
