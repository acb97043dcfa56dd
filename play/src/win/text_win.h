// UTF-8 (Play's text) to UTF-16 (Windows' calls) and back, and upper case.
#pragma once

#include <windows.h>

#include <string>

namespace quenderbal {
namespace platform {

inline std::wstring wide(const std::string& text) {
    if (text.empty()) return L"";
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0);
    std::wstring out(n > 0 ? n : 0, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), &out[0], n);
    return out;
}

inline std::string utf8(const std::wstring& text) {
    if (text.empty()) return "";
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), &out[0], n, nullptr, nullptr);
    return out;
}

// text in upper case by the system's rules, CharUpperBuffW's
// (platform_win.cpp): the lock's name and path_key take it.
std::wstring upper_case(std::wstring text);

}  // namespace platform
}  // namespace quenderbal
