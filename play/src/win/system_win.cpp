// What this Windows runs and in which code page the helper beside the game
// runs: asked of the system, with the calls that newer systems have loaded
// by name, so that older ones still start Play.
#include <windows.h>

#include <cstring>

#include "image_check.h"
#include "platform.h"
#include "rules.h"
#include "text_win.h"

namespace quenderbal {
namespace platform {

namespace {

FARPROC kernel32(const char* name) { return GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name); }

typedef BOOL(WINAPI* IsWow64Process2Call)(HANDLE, USHORT*, USHORT*);
typedef HRESULT(WINAPI* IsWow64GuestMachineSupportedCall)(USHORT, BOOL*);
typedef HRESULT(WINAPI* GetMachineTypeAttributesCall)(USHORT, int*);
const int kUserEnabled = 0x1;  // MACHINE_ATTRIBUTES

// The machines whose programs this Windows starts.
std::vector<uint16_t> machines() {
    std::vector<uint16_t> m;
    auto wow64_process2 = (IsWow64Process2Call)(void*)kernel32("IsWow64Process2");
    USHORT process = 0, native = 0;
    if (wow64_process2 && wow64_process2(GetCurrentProcess(), &process, &native) && native) {
        m.push_back(native);
        auto guest = (IsWow64GuestMachineSupportedCall)(void*)kernel32("IsWow64GuestMachineSupported");
        BOOL supported = FALSE;
        if (native != kMachineI386) {
            if (guest ? SUCCEEDED(guest(kMachineI386, &supported)) && supported
                      : native == kMachineAmd64 || native == kMachineArm64)
                m.push_back(kMachineI386);
        }
        auto attributes = (GetMachineTypeAttributesCall)(void*)kernel32("GetMachineTypeAttributes");
        int amd64 = 0;
        if (native == kMachineArm64 && attributes && SUCCEEDED(attributes(kMachineAmd64, &amd64)) &&
            (amd64 & kUserEnabled))
            m.push_back(kMachineAmd64);
        return m;
    }
    SYSTEM_INFO info;
    GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64: m = {kMachineAmd64, kMachineI386}; break;
    case PROCESSOR_ARCHITECTURE_ARM64: m = {kMachineArm64, kMachineI386}; break;
    case PROCESSOR_ARCHITECTURE_ARM: m = {kMachineArmNt}; break;
    default: m = {kMachineI386}; break;
    }
    return m;
}

// Windows' own build number: GetVersionEx answers for the manifest of the
// program that asks, RtlGetVersion for the system.
DWORD windows_build() {
    typedef LONG(WINAPI * RtlGetVersionCall)(OSVERSIONINFOW*);
    auto get = (RtlGetVersionCall)(void*)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion");
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof info;
    return get && get(&info) == 0 ? info.dwBuildNumber : 0;
}

// Whether a manifest's text sets <activeCodePage> (with its namespace
// attribute, as manifests write it) to UTF-8.
bool holds_utf8_setting(const char* text, size_t size) {
    std::string manifest(text, size);
    const std::string open = "<activeCodePage", close = "</activeCodePage>";
    for (size_t at = manifest.find(open); at != std::string::npos; at = manifest.find(open, at + 1)) {
        size_t value = manifest.find('>', at);
        size_t end = value == std::string::npos ? value : manifest.find(close, value);
        if (end == std::string::npos) return false;
        std::string setting = manifest.substr(value + 1, end - value - 1);
        for (char& c : setting)
            if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
        if (setting == "UTF-8" || setting == "UTF8") return true;
    }
    return false;
}

// Whether the helper's manifest asks for the UTF-8 code page: its RT_MANIFEST
// resource, read as data; should the system not load it so, the file's bytes,
// where the manifest lies as it is.
bool asks_for_utf8(const std::string& helper) {
    std::wstring path = wide(helper);
    HMODULE image = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (image) {
        bool utf8_setting = false, found = false;
        if (HRSRC resource = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {  // RT_MANIFEST
            HGLOBAL loaded = LoadResource(image, resource);
            const void* text = loaded ? LockResource(loaded) : nullptr;
            if (text) {
                found = true;
                utf8_setting = holds_utf8_setting((const char*)text, SizeofResource(image, resource));
            }
        }
        FreeLibrary(image);
        if (found) return utf8_setting;
    }
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (bytes.size() < (16u << 20) && ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    return holds_utf8_setting(bytes.data(), bytes.size());
}

}  // namespace

std::string program_refusal(const std::string&, const ReadOutcome& read) {
    return pe_refusal(read.head.data(), read.head.size(), read.size, machines());
}

// Windows 10 version 1903 (build 18362) and later honour the UTF-8 build's
// manifest; older ones run it in the system code page.
unsigned helper_code_page(const std::string& helper_path) {
    return asks_for_utf8(helper_path) && windows_build() >= 18362 ? CP_UTF8 : GetACP();
}

// Play runs in the system code page, as the default build does: its own
// best fit is the helper's.
bool helper_refuses(const std::string& command_line, unsigned code_page) {
    if (code_page == CP_UTF8) return false;
    return best_fit_alters(to_utf16(command_line), [](char16_t c) {
        wchar_t unit = (wchar_t)c;
        char out[8];
        int n = WideCharToMultiByte(CP_ACP, 0, &unit, 1, out, sizeof out, nullptr, nullptr);
        return std::string(out, n > 0 ? (size_t)n : 0);
    });
}

std::string helper_text(const std::string& bytes, const std::string& helper_path) {
    if (bytes.empty()) return "";
    unsigned code_page = helper_code_page(helper_path);
    if (code_page != CP_UTF8 && asks_for_utf8(helper_path) &&
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), (int)bytes.size(), nullptr, 0) > 0)
        code_page = CP_UTF8;
    int n = MultiByteToWideChar(code_page, 0, bytes.data(), (int)bytes.size(), nullptr, 0);
    if (n <= 0) return bytes;
    std::wstring text(n, L'\0');
    MultiByteToWideChar(code_page, 0, bytes.data(), (int)bytes.size(), &text[0], n);
    return utf8(text);
}

}  // namespace platform
}  // namespace quenderbal
