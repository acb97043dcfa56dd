/*
 * Reads the words in one pass from left to right: options first, then the game directory, then
 * everything else as game arguments. The first error ends the reading and is returned in the
 * CommandLine, whose other fields then hold only what was read so far. Values are checked for form
 * alone; whether the files and folders exist is not looked at here. An option given twice keeps
 * its last value.
 */
#include "cli.h"

#include <cstdlib>

namespace quenderbal {

const char kUsage[] =
    "usage: quenderbal_play [--program NAME] [--new NAME] [--log PATH] [--retry-for SECONDS] [--sha256 HEX] "
    "[--events] GAME_DIR [--] [game arguments...]";

namespace {

bool is_hex_digest(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// Seconds from 0 to 3600, written as a plain decimal number.
bool read_seconds(const std::string& text, double& seconds) {
    // Leaves only digits and dots, since strtod would also take signs, exponents, hexadecimal,
    // "inf" and leading blanks.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    seconds = strtod(text.c_str(), &end);
    // strtod stops at the second dot of "1.2.3" and at once on ".", so both leave text at end and
    // are refused. seconds has been overwritten by then; the caller gives up on false.
    return *end == '\0' && seconds >= 0 && seconds <= 3600;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& words) {
    CommandLine line;
    Options& o = line.options;
    size_t i = 0;
    for (; i < words.size(); i++) {
        const std::string& word = words[i];
        if (word == "--events") {
            // Set as soon as it is read, so an error in a later word is reported with events on,
            // but one in an earlier word is not.
            line.events = true;
            continue;
        }
        if (word.compare(0, 2, "--") != 0) break;
        bool takes_value = word == "--program" || word == "--new" || word == "--log" || word == "--retry-for" ||
                           word == "--sha256";
        if (!takes_value) {
            line.error = word == "--" ? "the game directory comes before \"--\"" : "unknown option " + word;
            return line;
        }
        // The next word is the value whatever it looks like: "--program --new" names a program
        // "--new".
        if (i + 1 >= words.size() || words[i + 1].empty()) {
            line.error = word + " needs a value";
            return line;
        }
        const std::string& value = words[++i];
        if (word == "--program") {
            o.program = value;
        } else if (word == "--new") {
            o.new_file = value;
        } else if (word == "--log") {
            o.log = value;
        } else if (word == "--retry-for") {
            if (!read_seconds(value, o.retry_for)) {
                line.error = "--retry-for needs a number of seconds from 0 to 3600";
                return line;
            }
        } else if (!is_hex_digest(value)) {
            line.error = "--sha256 needs 64 hexadecimal digits";
            return line;
        } else {
            o.sha256 = value;
        }
    }
    if (i >= words.size() || words[i].empty()) {
        line.error = "the game directory is missing";
        return line;
    }
    o.game_dir = words[i++];
    // Only one "--" is dropped; with "DIR -- -- x" the game gets "--" and "x".
    if (i < words.size() && words[i] == "--") i++;
    o.game_args.assign(words.begin() + i, words.end());
    return line;
}

}  // namespace quenderbal
