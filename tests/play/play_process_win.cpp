/*
 * Runs a program through CreateProcessW with inherited standard handles, and holds the game
 * directory's lock as a named mutex. The process handle and the pipe's writing end stay in the
 * Process that start returns. close_input may end the child's input early, and wait then collects
 * the exit code and closes both handles, so it is called once.
 */
#include <windows.h>

#include <stdexcept>

#include "platform.h"
#include "play_process.h"
#include "quoting.h"
#include "win/text_win.h"

namespace play_test {

using quenderbal::platform::wide;

static HANDLE inheritable_file(const std::string& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    return CreateFileW(wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

Process start(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
              const std::string& out, const std::string& err, Input input) {
    Process p;
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    HANDLE write_end = nullptr;
    if (input == Input::pipe) {
        SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
        if (!CreatePipe(&si.hStdInput, &write_end, &sa, 0)) throw std::runtime_error("CreatePipe");
        // CreatePipe made both ends inheritable. If the child inherited the writing end too, it
        // would keep its own input open and never read an end of file.
        SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
    } else {
        si.hStdInput = inheritable_file("NUL", GENERIC_READ, OPEN_EXISTING);
    }
    si.hStdOutput = inheritable_file(out, GENERIC_WRITE, CREATE_ALWAYS);
    si.hStdError = inheritable_file(err, GENERIC_WRITE, CREATE_ALWAYS);
    std::wstring line = wide(quenderbal::command_line(program, args));
    PROCESS_INFORMATION pi = {};
    BOOL ok = FALSE;
    // Under wine a new process now and then dies while wine sets it up (1359).
    for (int attempt = 0; attempt < 5 && !ok; attempt++) {
        // CreateProcessW may write into the command line, hence the mutable buffer.
        ok = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, wide(cwd).c_str(), &si, &pi);
        if (!ok && GetLastError() != ERROR_INTERNAL_ERROR) break;
    }
    // The child has its own copies by now. These close only after the last attempt, since each
    // attempt passes them on again.
    for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError}) CloseHandle(h);
    if (!ok) throw std::runtime_error("cannot start " + program + ", error " + std::to_string(GetLastError()));
    CloseHandle(pi.hThread);
    p.id = (long)pi.dwProcessId;
    p.handle = pi.hProcess;
    p.input = write_end;
    return p;
}

void close_input(Process& p) {
    if (p.input) CloseHandle((HANDLE)p.input);
    p.input = nullptr;
}

int wait(Process& p) {
    WaitForSingleObject((HANDLE)p.handle, INFINITE);
    DWORD code = 255;
    // The exit code stays readable after the process ends as long as this handle is open, so
    // closing comes after.
    GetExitCodeProcess((HANDLE)p.handle, &code);
    CloseHandle((HANDLE)p.handle);
    p.handle = nullptr;
    close_input(p);
    return (int)code;
}

HeldLock::HeldLock(const std::string& game_dir) {
    // FALSE asks for no ownership at creation, as the name may already exist; the wait below takes
    // the mutex in either case.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, wide(quenderbal::platform::lock_name(game_dir)).c_str());
    if (!mutex || WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0)
        throw std::runtime_error("cannot take the lock of " + game_dir);
    handle_ = mutex;
}

void HeldLock::release() {
    if (!handle_) return;
    // Closing a handle does not give up ownership, so the release comes first. It has to run on
    // the thread that constructed the lock, because a mutex belongs to a thread.
    ReleaseMutex((HANDLE)handle_);
    CloseHandle((HANDLE)handle_);
    handle_ = nullptr;
}

unsigned windows_build() {
    typedef LONG(WINAPI * RtlGetVersionCall)(OSVERSIONINFOW*);
    auto get = (RtlGetVersionCall)(void*)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion");
    OSVERSIONINFOW version = {};
    // The call expects the structure's size to be filled in beforehand.
    version.dwOSVersionInfoSize = sizeof version;
    return get && get(&version) == 0 ? version.dwBuildNumber : 0;
}

}  // namespace play_test
