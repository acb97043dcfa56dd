// The faulty launcher's quoting (faulty_launcher.cpp): a Windows command line
// that splits back into exactly the arguments it was built from, by the rules
// of the C runtime (which quenderbal_helper follows when it splits its own
// command line), in the system code page or in UTF-16. A launcher of its own,
// plainly written, so that check_launcher's test does not judge
// quenderbal_play by quenderbal_play's own code.
#pragma once

#include <string>

// Whether c is the first byte of a double-byte character in the system code
// page. The faulty launcher defines it with IsDBCSLeadByte.
bool is_lead_byte(unsigned char c);

// guide:begin quoting
// The program name: always in quotes. Backslashes are plain in it, and a
// file name holds no quote.
inline void append_program(std::string& line, const std::string& path) {
    line += '"';
    line += path;
    line += '"';
}

// One more argument, after a blank, so that it splits back exactly as given:
// quoted when it holds a blank, a tab or a quote, or is empty; backslashes
// before a quote (an escaped one, or the closing one) doubled, the quotes in
// it escaped. A double-byte character is copied whole: its second byte may
// be a backslash's code, and the splitter does not take it for one either.
inline void append_argument(std::string& line, const std::string& arg) {
    if (!line.empty()) line += ' ';
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
        line += arg;
        return;
    }
    line += '"';
    size_t slashes = 0;
    for (size_t i = 0; i < arg.size(); i++) {
        char c = arg[i];
        if (c == '\\') {
            slashes++;
            continue;
        }
        line.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
        slashes = 0;
        line += c;
        if (is_lead_byte((unsigned char)c) && i + 1 < arg.size()) line += arg[++i];
    }
    line.append(slashes * 2, '\\');
    line += '"';
}
// guide:end quoting

// guide:begin quoting_wide
// The same on UTF-16 text, for CreateProcessW and Qt's setNativeArguments
// (QString::toStdWString): no unit of a character there is a backslash's or
// a quote's code unless it is one.
inline void append_argument(std::wstring& line, const std::wstring& arg) {
    if (!line.empty()) line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            slashes++;
            continue;
        }
        line.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        line += c;
    }
    line.append(slashes * 2, L'\\');
    line += L'"';
}
// guide:end quoting_wide
