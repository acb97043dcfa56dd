// Starting programs on Windows: by the wide call, with start-up information
// of Play's own making (never Play's own, which a caller may have set to
// start it hidden), outside the caller's job where the job allows it.
#include <windows.h>

#include <vector>

#include "platform.h"
#include "quoting.h"
#include "rules.h"
#include "text_win.h"

namespace quenderbal {
namespace platform {

namespace {

// CreateProcessW outside the caller's job first: a launcher's job that ends
// its programs with it must not end the game. A job that does not allow it
// refuses with error 5; then inside it.
Started create(const std::string& program, const std::string& line, const std::string& dir, BOOL inherit, DWORD flags,
               STARTUPINFOW* si, PROCESS_INFORMATION* pi) {
    Started s;
    std::wstring application = wide(program), directory = wide(dir);
    for (DWORD breakaway : {(DWORD)CREATE_BREAKAWAY_FROM_JOB, (DWORD)0}) {
        std::wstring command = wide(line);
        if (CreateProcessW(application.c_str(), &command[0], nullptr, nullptr, inherit,
                           flags | breakaway | CREATE_UNICODE_ENVIRONMENT, nullptr, directory.c_str(), si, pi)) {
            s.ok = true;
            s.breakaway_refused = breakaway == 0;
            return s;
        }
        s.error = GetLastError();
        if (s.error != ERROR_ACCESS_DENIED) return s;
    }
    return s;
}

}  // namespace

Started start_program(const std::string& program, const std::vector<std::string>& args, const std::string& dir) {
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    // cmd.exe splits a batch program's arguments at , ; and = as well as at
    // blanks: an argument holding one is quoted for it, as for the helper.
    std::string line = "\"" + program + "\"";
    for (const std::string& arg : args) append_word(line, arg, is_batch_file(program) ? ",;=" : "");
    Started s = create(program, line, dir, FALSE, 0, &si, &pi);
    if (s.ok) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    return s;
}

// The helper's standard error goes to a temporary file that it alone
// inherits (the handle list names it and nothing else), deleted once the
// last handle to it closes. Its standard input and output are none: the
// game it starts gets the same start-up information, and its standard
// handles are not to be relied on.
HelperRun run_helper(const std::string& helper, const std::vector<std::string>& words, const std::string& dir) {
    HelperRun run;
    wchar_t temp[MAX_PATH + 1], name[MAX_PATH + 1];
    HANDLE error_file = INVALID_HANDLE_VALUE;
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n > 0 && n <= MAX_PATH && GetTempFileNameW(temp, L"qpl", 0, name)) {
        SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
        error_file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    }
    STARTUPINFOEXW six = {};
    six.StartupInfo.cb = sizeof six;
    std::vector<char> attributes;
    DWORD flags = 0;
    BOOL inherit = FALSE;
    if (error_file != INVALID_HANDLE_VALUE) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attributes.resize(size);
        auto list = (LPPROC_THREAD_ATTRIBUTE_LIST)attributes.data();
        if (InitializeProcThreadAttributeList(list, 1, 0, &size) &&
            UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &error_file, sizeof error_file,
                                      nullptr, nullptr)) {
            six.lpAttributeList = list;
            six.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
            six.StartupInfo.hStdError = error_file;
            flags = EXTENDED_STARTUPINFO_PRESENT;
            inherit = TRUE;
        }
    }
    PROCESS_INFORMATION pi;
    run.started = create(helper, command_line(helper, words), dir, inherit, flags, &six.StartupInfo, &pi);
    if (six.lpAttributeList) DeleteProcThreadAttributeList(six.lpAttributeList);
    if (run.started.ok) {
        CloseHandle(pi.hThread);
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD status = 1;
        GetExitCodeProcess(pi.hProcess, &status);
        CloseHandle(pi.hProcess);
        run.status = (int)status;
    }
    if (error_file != INVALID_HANDLE_VALUE) {
        SetFilePointer(error_file, 0, nullptr, FILE_BEGIN);
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(error_file, buffer, sizeof buffer, &got, nullptr) && got > 0)
            run.error_text.append(buffer, got);
        CloseHandle(error_file);
    }
    return run;
}

}  // namespace platform
}  // namespace quenderbal
