// The harness as a Windows program: runs a Windows build of the helper on
// Windows itself, under wine64, or under 32-bit wine. Files are handled with
// the wide calls (names are UTF-8 in the tests, UTF-16 here), long paths
// with the \\?\ prefix, and programs are started with CreateProcessW and a
// command line written as a launcher writes it.
//
// Why CreateProcessW and not CreateProcessA: the A call turns its command
// line into UTF-16 through the system code page and starts the program with
// that, which is the very line CreateProcessW takes. Only through W can the
// tests hand the UTF-8 build names the system code page cannot write.
#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <thread>

#include "harness.h"

namespace e2e {

std::wstring wide(const std::string& text) {
    if (text.empty()) return L"";
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), &out[0], n);
    return out;
}

std::string utf8(const std::wstring& text) {
    if (text.empty()) return "";
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), &out[0], n, nullptr, nullptr);
    return out;
}

// A path for the wide file calls: backslashes, no doubled separators, and an
// absolute path prefixed with \\?\ so that names past MAX_PATH work too.
static std::wstring file_path(const std::string& path) {
    std::wstring in = wide(path), out;
    for (wchar_t c : in) {
        if (c == L'/') c = L'\\';
        if (c == L'\\' && !out.empty() && out.back() == L'\\' && out.size() > 1) continue;
        out += c;
    }
    if (out.size() >= 3 && out[1] == L':' && out[2] == L'\\') out = L"\\\\?\\" + out;
    return out;
}

static FARPROC wine_call(const char* name) { return GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name); }

bool windows() { return true; }
bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }
unsigned code_page() { return GetACP(); }

// The test program's own standard handles are inherited from its starter
// (ctest's pipes) and marked inheritable: unmarked, no program the tests
// start can keep them open after the test program ends.
static const bool own_handles_kept = [] {
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE h = GetStdHandle(which);
        if (h && h != INVALID_HANDLE_VALUE) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    }
    return true;
}();

// The Windows form of a Linux path, from wine.
static std::string dos_path(const std::string& unix_path) {
    typedef WCHAR*(CDECL * to_dos)(const char*);
    auto convert = (to_dos)(void*)wine_call("wine_get_dos_file_name");
    if (!convert) throw std::runtime_error(unix_path + " is a Linux path outside wine");
    WCHAR* dos = convert(unix_path.c_str());
    if (!dos) throw std::runtime_error("no Windows path for " + unix_path);
    std::string out = utf8(dos);
    HeapFree(GetProcessHeap(), 0, dos);
    return out;
}

std::string env_value(const char* name) {
    std::wstring wide_name = wide(name);
    DWORD n = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (n == 0) return "";
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(wide_name.c_str(), &value[0], n);
    value.resize(n);
    return utf8(value);
}

std::string program_path(const char* variable) {
    std::string value = env(variable);
    return value[0] == '/' ? dos_path(value) : value;
}

std::string read_file(const std::string& path) {
    HANDLE h = CreateFileW(file_path(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "";
    std::string content;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
    CloseHandle(h);
    return content;
}

void write_file(const std::string& path, const std::string& content) {
    HANDLE h = CreateFileW(file_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot write " << path << ": error " << GetLastError();
        return;
    }
    DWORD written = 0;
    if (!content.empty()) WriteFile(h, content.data(), (DWORD)content.size(), &written, nullptr);
    CloseHandle(h);
}

bool exists(const std::string& path) { return GetFileAttributesW(file_path(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((file_path(dir) + L"\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(utf8(name));
    } while (FindNextFileW(h, &found));
    FindClose(h);
    std::sort(names.begin(), names.end());
    return names;
}

void make_dir(const std::string& path) { CreateDirectoryW(file_path(path).c_str(), nullptr); }
bool remove_file(const std::string& path) { return DeleteFileW(file_path(path).c_str()) != 0; }
bool rename_file(const std::string& from, const std::string& to) {
    return MoveFileW(file_path(from).c_str(), file_path(to).c_str()) != 0;
}

bool in_use(const std::string& path) {
    HANDLE h = CreateFileW(file_path(path).c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

static void remove_tree(const std::string& path) {
    std::wstring p = file_path(path);
    DWORD attributes = GetFileAttributesW(p.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        for (const auto& name : list_dir(path)) remove_tree(path + "\\" + name);
        RemoveDirectoryW(p.c_str());
    } else {
        DeleteFileW(p.c_str());
    }
}

// --- processes -------------------------------------------------------------

static std::map<int, HANDLE>& processes() {
    static std::map<int, HANDLE> started;
    return started;
}

static std::string command_line(const std::string& program, const std::vector<std::string>& args) {
    std::string line = "\"" + Sandbox::for_helper(program) + "\"";
    for (const auto& a : args) line += " " + quoted(a);
    return line;
}

static HANDLE inheritable(const std::wstring& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts line in cwd with standard input from NUL and standard output and
// error into files (or NUL; or no standard error at all); returns the
// process id, or -1 with a test failure.
static int spawn(const std::string& line, const std::string& cwd, const std::string& out, const std::string& err,
                 bool with_stderr) {
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
    si.hStdOutput = inheritable(out.empty() ? L"NUL" : file_path(out), GENERIC_WRITE, CREATE_ALWAYS);
    si.hStdError = with_stderr ? inheritable(err.empty() ? L"NUL" : file_path(err), GENERIC_WRITE, CREATE_ALWAYS)
                               : nullptr;
    std::wstring command = wide(line);
    std::wstring directory = wide(Sandbox::for_helper(cwd));
    PROCESS_INFORMATION pi = {};
    BOOL ok = FALSE;
    DWORD error = 0;
    // Under wine, a new process now and then dies while wine sets it up, on a
    // busy machine above all, and the start fails with 1359 (an internal
    // error) before anything of the program ran: it is started again.
    for (int attempt = 0; attempt < 5; attempt++) {
        ok = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                            directory.empty() ? nullptr : directory.c_str(), &si, &pi);
        error = GetLastError();
        if (ok || error != ERROR_INTERNAL_ERROR || !under_wine()) break;
    }
    for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError})
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!ok) {
        ADD_FAILURE() << "CreateProcessW failed, error " << error << ": " << line;
        return -1;
    }
    CloseHandle(pi.hThread);
    processes()[(int)pi.dwProcessId] = pi.hProcess;
    return (int)pi.dwProcessId;
}

int start_process(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                  const std::string& out, const std::string& err, bool with_stderr) {
    return spawn(command_line(program, args), cwd, out, err, with_stderr);
}

static int finish(int pid) {
    HANDLE h = processes()[pid];
    DWORD code = 255;
    GetExitCodeProcess(h, &code);
    CloseHandle(h);
    processes().erase(pid);
    return (int)code;
}

int wait_pid(int pid) {
    if (!processes().count(pid)) return -1;
    WaitForSingleObject(processes()[pid], INFINITE);
    return finish(pid);
}

bool has_ended(int pid, int* status) {
    if (!processes().count(pid) || WaitForSingleObject(processes()[pid], 0) != WAIT_OBJECT_0) return false;
    *status = finish(pid);
    return true;
}

void kill_process(int pid) {
    if (processes().count(pid)) TerminateProcess(processes()[pid], 137);
}

// --- the sandbox -----------------------------------------------------------

Sandbox::Sandbox(const std::string& dir_name, Build build) {
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH) throw std::runtime_error("GetTempPathW");
    // The long form: the helper names itself by its long path, and a temporary
    // directory may come in the short one (C:\Users\RUNNER~1\...).
    wchar_t long_temp[32768];
    DWORD m = GetLongPathNameW(temp, long_temp, 32768);
    std::string base = m > 0 && m < 32768 ? utf8(std::wstring(long_temp, m)) : utf8(std::wstring(temp, n));
    if (base.back() == '\\') base.pop_back();
    static unsigned counter = 0;
    for (;;) {
        root_ = base + "\\qh-e2e-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
        if (CreateDirectoryW(file_path(root_).c_str(), nullptr)) break;
        if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("cannot make " + root_);
    }
    dir_ = root_ + "\\" + dir_name;
    // A name with slashes lies deeper: the directories above it are made too.
    for (size_t at = dir_name.find('/'); at != std::string::npos; at = dir_name.find('/', at + 1))
        make_dir(root_ + "\\" + dir_name.substr(0, at));
    make_dir(dir_);
    std::string helper = program_path(build == Build::Utf8 ? "QH_HELPER_UTF8" : "QH_HELPER");
    if (!CopyFileW(file_path(helper).c_str(), file_path(path(helper_name())).c_str(), FALSE))
        throw std::runtime_error("cannot copy " + helper);
}

Sandbox::~Sandbox() {
    if (env_value("QH_KEEP").empty()) remove_tree(root_);
}

std::string Sandbox::for_helper(const std::string& path) {
    std::string out = path;
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

char Sandbox::sep() { return '\\'; }

static void copy_program(const char* variable, const std::string& to) {
    std::string from = program_path(variable);
    if (!CopyFileW(file_path(from).c_str(), file_path(to).c_str(), FALSE))
        ADD_FAILURE() << "cannot copy " << from << " to " << to << ": error " << GetLastError();
}

void Sandbox::put_child(const std::string& name) const { copy_program("QH_CHILD", path(name)); }

int Sandbox::hold(const std::string& name, int ms) const {
    std::string ready = root_ + "\\.held-" + std::to_string(ms);
    remove_file(ready);
    std::string holder = program_path("QH_HOLDER");
    int pid = start_process(holder, {for_helper(path(name)), std::to_string(ms), ready}, root_, "", "", true);
    // A slow wine start can take seconds; give up only when the holder has gone.
    int status = 0;
    for (int i = 0; i < 3000 && !exists(ready) && !has_ended(pid, &status); i++) Sleep(10);
    EXPECT_TRUE(exists(ready)) << "could not hold " << name;
    return pid;
}

// --- files no one may write ------------------------------------------------

// Whether a file can be opened for writing, or a directory be written into.
static bool writable(const std::string& path) {
    std::wstring p = file_path(path);
    DWORD attributes = GetFileAttributesW(p.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        std::wstring probe = p + L"\\.probe";
        HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        CloseHandle(h);
        DeleteFileW(probe.c_str());
        return true;
    }
    HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

// A file gets the read-only attribute; a directory a rule that denies
// everyone adding anything to it. Wine keeps no access rules, but turns both
// into the Unix mode (no write bits), which it and the system enforce for
// anyone but root: tests/wine-run runs wine without root's powers.
static bool deny_adding(const std::string& path, ACCESS_MODE mode) {
    std::wstring p = file_path(path);
    PACL old_dacl = nullptr, new_dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &old_dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    EXPLICIT_ACCESSW rule = {};
    rule.grfAccessPermissions = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD;
    rule.grfAccessMode = mode;
    rule.grfInheritance = NO_INHERITANCE;
    rule.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    rule.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    wchar_t everyone[] = L"EVERYONE";
    rule.Trustee.ptstrName = everyone;
    bool ok = SetEntriesInAclW(1, &rule, old_dacl, &new_dacl) == ERROR_SUCCESS &&
              SetNamedSecurityInfoW(&p[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, new_dacl,
                                    nullptr) == ERROR_SUCCESS;
    if (new_dacl) LocalFree(new_dacl);
    LocalFree(descriptor);
    return ok;
}

static bool set_protection(const std::string& path, bool on) {
    std::wstring p = file_path(path);
    DWORD attributes = GetFileAttributesW(p.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return deny_adding(path, on ? DENY_ACCESS : REVOKE_ACCESS);
    attributes = on ? attributes | FILE_ATTRIBUTE_READONLY : attributes & ~FILE_ATTRIBUTE_READONLY;
    return SetFileAttributesW(p.c_str(), attributes) != 0;
}

::testing::AssertionResult protect(const std::string& path) {
    if (set_protection(path, true) && !writable(path)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "cannot make " << path << " unwritable"
                                         << (under_wine()
                                                 ? " (wine as root writes anything: run it through tests/wine-run)"
                                                 : "");
}

void unprotect(const std::string& path) {
    if (!set_protection(path, false)) ADD_FAILURE() << "cannot make " << path << " writable again";
}

}  // namespace e2e
