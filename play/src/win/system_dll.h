// A DLL of Windows' own, loaded when a call of it is first needed rather
// than imported: each DLL Play imports is loaded at every start of the
// program, whether or not this run calls it (bench/RESULTS.md).
#pragma once

#include <windows.h>

#include <string>

namespace quenderbal {
namespace platform {

// From the system's folder by its full path, never from the program's
// folder or the current one, where a planted DLL of the name could lie.
// nullptr when it cannot be loaded. Kept loaded until the process ends.
inline HMODULE load_system_dll(const wchar_t* name) {
    wchar_t folder[MAX_PATH];
    UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return nullptr;
    return LoadLibraryW((std::wstring(folder, n) + L"\\" + name).c_str());
}

}  // namespace platform
}  // namespace quenderbal
