/*
 * Judges program names and command lines as text alone. The name checks share one way of finding
 * the extension, and the command line checks stop at the first character that settles the answer.
 * Decoding to UTF-16 accepts malformed input and replaces it rather than failing.
 */
#include "rules.h"

#include <cstring>

namespace quenderbal {

namespace {

// The file name's last four bytes, lower-cased, past trailing dots and blanks.
std::string extension_of(const std::string& path) {
    size_t length = path.size();
    while (length > 0 && (path[length - 1] == '.' || path[length - 1] == ' ')) length--;
    if (length < 4) return "";
    std::string tail = path.substr(length - 4, 4);
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return tail;
}

}  // namespace

bool is_batch_file(const std::string& path) {
    std::string tail = extension_of(path);
    return tail == ".bat" || tail == ".cmd";
}

bool is_exe_file(const std::string& path) { return extension_of(path) == ".exe"; }

bool cmd_reads_alike(const std::vector<std::string>& words) {
    int quotes = 0;
    for (const std::string& word : words) {
        bool after_backslash = false;
        for (char c : word) {
            // strchr also finds the terminating null of its list, so a null byte is excluded
            // first.
            if (c != '\0' && strchr("%!&|<>^()\r\n", c)) return false;
            if (c == '"') {
                if (after_backslash) return false;
                quotes++;
            }
            after_backslash = c == '\\';
        }
    }
    // Counted across all words, because cmd.exe sees them as one line.
    return quotes % 2 == 0;
}

bool best_fit_alters(const std::u16string& line, const std::function<std::string(char16_t)>& convert_one) {
    for (char16_t c : line) {
        std::string converted = convert_one(c);
        if (converted.size() != 1) continue;
        unsigned char byte = (unsigned char)converted[0];
        // Setting this bit folds A to Z onto a to z, so one range covers both cases.
        unsigned char letter = byte | 0x20;
        bool harmless = (letter >= 'a' && letter <= 'z') || (byte >= '0' && byte <= '9') || byte == '?' || byte >= 0x80;
        if (c != byte && !harmless) return true;
    }
    return false;
}

std::u16string to_utf16(const std::string& text) {
    std::u16string out;
    for (size_t at = 0; at < text.size();) {
        unsigned char c = (unsigned char)text[at];
        size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        unsigned long code = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        bool ok = length > 0 && at + length <= text.size();
        for (size_t i = 1; ok && i < length; i++) {
            unsigned char next = (unsigned char)text[at + i];
            ok = (next & 0xC0) == 0x80;
            code = code << 6 | (next & 0x3F);
        }
        // The smallest code each length may carry, which rejects overlong forms: C0 80 decodes to
        // 0, below 0x80.
        static const unsigned long least[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (!ok || code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            out += u'\uFFFD';
            // Only one byte is skipped, so a valid character after a broken lead byte is still
            // read.
            at++;
            continue;
        }
        // Becomes a surrogate pair: U+1F600 leaves 0xF600, giving 0xD83D and 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out += (char16_t)(0xD800 + (code >> 10));
            out += (char16_t)(0xDC00 + (code & 0x3FF));
        } else {
            out += (char16_t)code;
        }
        at += length;
    }
    return out;
}

}  // namespace quenderbal
