// best_fit_table: the characters that best fit turns into an ASCII mark in
// some code page, for a launcher that cannot ask Windows itself (the table
// the integrators' documents print as a JavaScript TURNED pattern). Each
// character of the Basic Multilingual Plane is converted alone into each
// code page below, as the helper converts its command line, and judged as
// the launcher check judges it (tests/check/best_fit.h). Printed as the inside of a
// regular expression's character class: \uXXXX for one character,
// \uXXXX-\uXXXX for a run. Made again, after building the win64 preset, with
//
//   tests/wine-run build/win64/tests/tools/best_fit_table.exe [--counts]
//
// --counts prints, after the table, how many characters each code page turns,
// the pairs of character and code page, and the characters of the table.
// --check FILE... says, for each file, where its "const TURNED = /[...]/"
// differs from the table made here (the wine tier's wine.best_fit_table), and
// exits 1 if one does.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "best_fit.h"

namespace {

// The system code pages of Windows' languages: Thai, the four double-byte
// ones of East Asia, and the single-byte ones 1250 to 1258.
const unsigned kCodePages[] = {874, 932, 936, 949, 950, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258};

bool turned_in(unsigned code_page, wchar_t c) {
    char converted[8];
    int length = WideCharToMultiByte(code_page, 0, &c, 1, converted, sizeof converted, nullptr, nullptr);
    return turned_into_ascii_mark(c, converted, length);
}

std::string ranges(const std::vector<bool>& set) {
    std::string out;
    char text[16];
    for (unsigned c = 1; c <= 0xFFFF; c++) {
        if (!set[c]) continue;
        unsigned last = c;
        while (last < 0xFFFF && set[last + 1]) last++;
        snprintf(text, sizeof text, "\\u%04X", c);
        out += text;
        // Two in a row are shorter written one after the other.
        if (last > c) {
            snprintf(text, sizeof text, last == c + 1 ? "\\u%04X" : "-\\u%04X", last);
            out += text;
        }
        c = last;
    }
    return out;
}

// The characters of a class written as ranges() writes it; false when the
// text is not so written.
bool parse(const std::string& text, std::vector<bool>& set) {
    set.assign(0x10000, false);
    auto code = [&](size_t at, unsigned& c) {
        if (at + 6 > text.size() || text.compare(at, 2, "\\u") != 0) return false;
        char* end = nullptr;
        std::string hex = text.substr(at + 2, 4);
        c = (unsigned)strtoul(hex.c_str(), &end, 16);
        return *end == '\0';
    };
    for (size_t at = 0; at < text.size();) {
        unsigned first, last;
        if (!code(at, first)) return false;
        at += 6;
        last = first;
        if (at < text.size() && text[at] == '-') {
            if (!code(at + 1, last) || last < first) return false;
            at += 7;
        }
        for (unsigned c = first; c <= last; c++) set[c] = true;
    }
    return true;
}

// Where FILE's table differs from turned; empty when it is the same.
std::string check(const char* file, const std::vector<bool>& turned) {
    FILE* f = fopen(file, "rb");
    if (!f) return "cannot be read";
    std::string text;
    char buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    fclose(f);
    const std::string begin = "const TURNED = /[";
    size_t from = text.find(begin);
    size_t to = from == std::string::npos ? from : text.find("]/", from);
    if (to == std::string::npos) return "holds no \"const TURNED = /[...]/\"";
    std::vector<bool> held;
    if (!parse(text.substr(from + begin.size(), to - from - begin.size()), held))
        return "holds a table not written as \\uXXXX and \\uXXXX-\\uXXXX";
    std::vector<bool> missing(0x10000, false), extra(0x10000, false);
    bool differs = false;
    for (unsigned c = 1; c <= 0xFFFF; c++) {
        missing[c] = turned[c] && !held[c];
        extra[c] = held[c] && !turned[c];
        differs = differs || missing[c] || extra[c];
    }
    if (!differs)
        return ranges(held) == text.substr(from + begin.size(), to - from - begin.size())
                   ? ""
                   : "holds the characters, written otherwise than " + ranges(turned);
    return "lacks [" + ranges(missing) + "] and holds besides [" + ranges(extra) + "]";
}

}  // namespace

int main(int argc, char** argv) {
    bool counts = argc == 2 && strcmp(argv[1], "--counts") == 0;
    bool checks = argc >= 3 && strcmp(argv[1], "--check") == 0;
    if (!(argc == 1 || counts || checks)) {
        fprintf(stderr, "usage: best_fit_table.exe [--counts | --check FILE...]\n");
        return 2;
    }
    for (unsigned code_page : kCodePages) {
        CPINFO info;
        if (!GetCPInfo(code_page, &info)) {
            fprintf(stderr, "best_fit_table: this system has no code page %u\n", code_page);
            return 1;
        }
    }

    std::vector<bool> turned(0x10000, false);
    std::vector<unsigned> per_code_page;
    unsigned pairs = 0, characters = 0;
    for (unsigned code_page : kCodePages) {
        unsigned here = 0;
        for (unsigned c = 1; c <= 0xFFFF; c++) {
            if (!turned_in(code_page, (wchar_t)c)) continue;
            here++;
            if (!turned[c]) characters++;
            turned[c] = true;
        }
        per_code_page.push_back(here);
        pairs += here;
    }

    if (checks) {
        int status = 0;
        for (int i = 2; i < argc; i++) {
            std::string why = check(argv[i], turned);
            printf("%s: %s\n", argv[i], why.empty() ? "the table as made here" : why.c_str());
            if (!why.empty()) status = 1;
        }
        return status;
    }
    printf("%s\n", ranges(turned).c_str());
    if (counts) {
        for (size_t i = 0; i < per_code_page.size(); i++) printf("%u: %u\n", kCodePages[i], per_code_page[i]);
        printf("%u pairs of character and code page, %u characters\n", pairs, characters);
    }
    return 0;
}
