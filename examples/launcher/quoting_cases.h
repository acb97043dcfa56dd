// The table of quoting cases (examples/recipes/quoting_cases.json), read from
// its text: the C++ launcher's tests hold its quoting and the helper's
// splitter against every row, as the recipes' tests hold theirs. The text
// reaches the tests compiled in (quoting_cases_json.h, made by CMake from the
// file), so that a test program carries it wherever it runs. Plain standard
// C++; the reader takes the JSON the table is written in (objects, arrays,
// strings, true and false) and reports anything else as an error.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

struct QuotingCase {
    std::string name;
    std::vector<std::string> game_args, for_game, game_receives;
    std::string helper_line;
    bool best_fit_turns = false;
};

namespace quoting_table {

struct Reader {
    const std::string& text;
    size_t at = 0;

    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("quoting_cases.json, byte " + std::to_string(at) + ": " + what);
    }
    void blanks() {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t')) at++;
    }
    bool take(char c) {
        blanks();
        if (at < text.size() && text[at] == c) {
            at++;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!take(c)) fail(std::string("expected '") + c + "'");
    }
    static void put_utf8(std::string& out, unsigned c) {
        if (c < 0x80) {
            out += (char)c;
        } else if (c < 0x800) {
            out += (char)(0xC0 | c >> 6);
            out += (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += (char)(0xE0 | c >> 12);
            out += (char)(0x80 | (c >> 6 & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        } else {
            out += (char)(0xF0 | c >> 18);
            out += (char)(0x80 | (c >> 12 & 0x3F));
            out += (char)(0x80 | (c >> 6 & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    unsigned hex4() {
        if (at + 4 > text.size()) fail("short \\u escape");
        unsigned c = (unsigned)std::stoul(text.substr(at, 4), nullptr, 16);
        at += 4;
        return c;
    }
    // A string, in UTF-8 as the file holds it.
    std::string string() {
        expect('"');
        std::string out;
        for (;;) {
            if (at >= text.size()) fail("string never ends");
            char c = text[at++];
            if (c == '"') return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at >= text.size()) fail("escape at the end");
            switch (char e = text[at++]) {
            case '"': case '\\': case '/': out += e; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned u = hex4();
                if (u >= 0xD800 && u < 0xDC00 && text.compare(at, 2, "\\u") == 0) {
                    at += 2;
                    u = 0x10000 + ((u - 0xD800) << 10) + (hex4() - 0xDC00);
                }
                put_utf8(out, u);
                break;
            }
            default: fail(std::string("unknown escape \\") + e);
            }
        }
    }
    std::vector<std::string> strings() {
        std::vector<std::string> out;
        expect('[');
        if (take(']')) return out;
        do out.push_back(string());
        while (take(','));
        expect(']');
        return out;
    }
    bool boolean() {
        blanks();
        for (bool value : {true, false}) {
            const std::string word = value ? "true" : "false";
            if (text.compare(at, word.size(), word) == 0) {
                at += word.size();
                return value;
            }
        }
        fail("expected true or false");
    }
    QuotingCase one_case() {
        QuotingCase c;
        expect('{');
        do {
            std::string key = string();
            expect(':');
            if (key == "name") c.name = string();
            else if (key == "game_args") c.game_args = strings();
            else if (key == "for_game") c.for_game = strings();
            else if (key == "helper_line") c.helper_line = string();
            else if (key == "game_receives") c.game_receives = strings();
            else if (key == "best_fit_turns") c.best_fit_turns = boolean();
            else fail("unknown field " + key);
        } while (take(','));
        expect('}');
        return c;
    }
};

}  // namespace quoting_table

// The cases of the table's text; throws std::runtime_error, saying where,
// when the text is not the table.
inline std::vector<QuotingCase> read_quoting_cases(const std::string& json) {
    quoting_table::Reader r{json};
    std::vector<QuotingCase> cases;
    r.expect('{');
    do {
        std::string key = r.string();
        r.expect(':');
        if (key == "about") {
            r.strings();
        } else if (key == "cases") {
            r.expect('[');
            if (!r.take(']')) {
                do cases.push_back(r.one_case());
                while (r.take(','));
                r.expect(']');
            }
        } else {
            r.fail("unknown field " + key);
        }
    } while (r.take(','));
    r.expect('}');
    r.blanks();
    if (r.at != json.size()) r.fail("text after the table");
    return cases;
}
