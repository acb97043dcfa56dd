// Splitting arbitrary command lines.
//
// The splitter's only system call, os_is_lead_byte, is the platform double's
// (code page 932).
//
// Input: one byte choosing the text room, one choosing the argv room, then the
// line (up to its first zero byte). The same bytes after the first two, cut at
// every zero byte, are also an argument vector to be quoted and split back.
//
// Properties:
//   - a line of n bytes splits within n + 1 bytes of text and n / 2 + 2 argv
//     entries (what the POSIX os_spawn gives it);
//   - the result is an argument count with argv[argc] null, the pieces lie
//     one after the other inside the text buffer;
//   - with any smaller rooms it is -1 exactly when the pieces do not fit, and
//     otherwise the same pieces; nothing is written outside the rooms (every
//     buffer is a heap block of just its size, so ASan sees any overrun);
//   - an argument vector quoted by the usual Windows rules (quotes escaped
//     with backslashes, or doubled inside quotes) splits back into itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform.h"
#include "portable.h"

namespace {

[[noreturn]] void violation(const std::string& what) {
    fprintf(stderr, "\n*** broken property: %s\n", what.c_str());
    abort();
}

struct Split {
    int argc;
    std::vector<std::string> pieces;
    size_t used;  // bytes of text the pieces take, zeros included
};

// Splits line into buffers of exactly room bytes and max_args entries and
// checks the shape of a successful result.
Split split(const std::string& line, size_t room, int max_args) {
    char* text = new char[room];
    char** argv = new char*[(size_t)max_args];
    Split result{split_command_line(line.c_str(), text, room, argv, max_args), {}, 0};
    if (result.argc < -1 || result.argc == 0) violation("result " + std::to_string(result.argc));
    if (result.argc > 0) {
        if (result.argc >= max_args) violation("argc " + std::to_string(result.argc) + " leaves no room for the null");
        if (argv[result.argc] != nullptr) violation("argv[argc] is not null");
        for (int i = 0; i < result.argc; i++) {
            if (argv[i] != text + result.used) violation("piece " + std::to_string(i) + " not where the last ended");
            size_t length = strnlen(argv[i], room - result.used);
            if (result.used + length >= room) violation("piece " + std::to_string(i) + " runs out of the text room");
            result.pieces.emplace_back(argv[i], length);
            result.used += length + 1;
        }
    }
    delete[] argv;
    delete[] text;
    return result;
}

// A room near the one needed (selector's high bit set) or a small one.
size_t pick(uint8_t selector, size_t needed) {
    if (selector & 0x80) {
        size_t below = selector & 3;
        return needed + 1 > below ? needed + 1 - below : 0;
    }
    return selector & 0x7f;
}

// Drops a lead byte left without its second byte at the end of an argument:
// the splitter would pair it with whatever follows.
std::string whole_characters(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        if (os_is_lead_byte((unsigned char)s[i]) && i + 1 < s.size())
            i += 2;
        else if (os_is_lead_byte((unsigned char)s[i]))
            return s.substr(0, i);
        else
            i++;
    }
    return s;
}

// How an argument is written on a command line.
enum Quoting {
    AS_IS,    // bare when it has no blank, tab or quote, else ESCAPED
    ESCAPED,  // in quotes, a quote in it as \"
    DOUBLED,  // in quotes, a quote in it as """ (a doubled quote ends
              // quoting, the third opens it again)
};

// Backslashes doubled before a quote and at the end; double-byte characters
// copied whole.
std::string quote(const std::string& a, Quoting quoting) {
    if (quoting == AS_IS && !a.empty() && a.find_first_of(" \t\"") == std::string::npos) return a;
    std::string out = "\"";
    size_t backslashes = 0;
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i] == '\\') {
            backslashes++;
            continue;
        }
        if (a[i] == '"' && quoting == DOUBLED) {
            out.append(2 * backslashes, '\\');
            out += "\"\"\"";
        } else if (a[i] == '"') {
            out.append(2 * backslashes + 1, '\\');
            out += '"';
        } else {
            out.append(backslashes, '\\');
            out += a[i];
            if (os_is_lead_byte((unsigned char)a[i]) && i + 1 < a.size()) out += a[++i];
        }
        backslashes = 0;
    }
    out.append(2 * backslashes, '\\');
    return out + "\"";
}

void check_round_trip(const std::string& bytes) {
    std::vector<std::string> args;
    for (size_t at = 0; at <= bytes.size();) {
        size_t end = bytes.find('\0', at);
        if (end == std::string::npos) end = bytes.size();
        args.push_back(whole_characters(bytes.substr(at, end - at)));
        at = end + 1;
    }
    // The program name has no way to hold a quote.
    std::string program;
    for (char c : args[0])
        if (c != '"') program += c;
    args[0] = whole_characters(program);

    std::string line = "\"" + args[0] + "\"";
    for (size_t i = 1; i < args.size(); i++) line += (i % 4 ? " " : "\t") + quote(args[i], (Quoting)(i % 3));
    Split back = split(line, 2 * line.size() + 2, (int)line.size() + 2);
    if (back.pieces != args) {
        std::string shown;
        for (auto& p : back.pieces) shown += "[" + p + "]";
        violation("line " + line + " split into " + shown);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    std::string bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
    std::string line = bytes.c_str();
    const size_t n = line.size();

    Split full = split(line, n + 1, (int)(n / 2 + 2));
    if (full.argc < 0) violation("a line of " + std::to_string(n) + " bytes did not fit n + 1 and n / 2 + 2");

    size_t room = pick(data[0], full.used);
    int max_args = (int)pick(data[1], (size_t)full.argc + 1);
    Split tight = split(line, room, max_args);
    bool fits = room >= full.used && max_args >= full.argc + 1;
    if (fits ? tight.pieces != full.pieces || tight.argc != full.argc : tight.argc != -1)
        violation("rooms " + std::to_string(room) + "/" + std::to_string(max_args) + " against needed " +
                  std::to_string(full.used) + "/" + std::to_string(full.argc + 1) + " gave " +
                  std::to_string(tight.argc));

    check_round_trip(bytes);
    return 0;
}
