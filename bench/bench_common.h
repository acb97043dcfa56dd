// What the benchmark's programs (runner.cpp, play_bench.cpp, starter.cpp)
// share: the end of a run gone wrong, the clock, files, the job or subreaper
// that tracks every process started, the start of a program, and percentiles.
#pragma once

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
extern char** environ;
#endif

namespace bench {

// The program's name and the run under way, for the messages.
inline const char* program_name = "bench";
inline char current_run[80] = "setting up";

[[noreturn]] inline void die(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fprintf(stderr, "%s: %s: ", program_name, current_run);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    exit(1);
}

#ifdef _WIN32

inline std::wstring wide(const std::string& text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out((size_t)(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], n);
    out.resize(wcslen(out.c_str()));
    return out;
}

inline long long now_ns() {
    static LARGE_INTEGER frequency;
    if (!frequency.QuadPart) QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return (long long)((double)counter.QuadPart * 1e9 / (double)frequency.QuadPart);
}

inline bool exists(const std::string& path) {
    return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline long long size_of(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return -1;
    return ((long long)data.nFileSizeHigh << 32) | data.nFileSizeLow;
}

inline void remove_file(const std::string& path) {
    if (!DeleteFileW(wide(path).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
        die("cannot delete %s (error %lu)", path.c_str(), GetLastError());
}

// Every process the program starts, and every process those start, belongs
// to this job; the program is in it too. (The job allows no breakaway.)
inline HANDLE job;

inline void prepare_process_tracking() {
    job = CreateJobObjectW(NULL, NULL);
    if (!job || !AssignProcessToJobObject(job, GetCurrentProcess()))
        die("cannot put %s into a job object (error %lu)", program_name, GetLastError());
}

inline JOBOBJECT_BASIC_ACCOUNTING_INFORMATION job_accounting() {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info;
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, NULL))
        die("cannot query the job object (error %lu)", GetLastError());
    return info;
}

inline std::string command_line(const std::string& program, const std::vector<std::string>& args) {
    std::string line = "\"" + program + "\"";
    for (const std::string& arg : args) line += " " + arg;  // none needs quotes
    return line;
}

// Starts program with args in dir; waits for it when wait, its exit status.
inline int start(const std::string& program, const std::vector<std::string>& args, const std::string& dir, bool wait) {
    std::wstring application = wide(program), line = wide(command_line(program, args)), directory = wide(dir);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(application.c_str(), &line[0], NULL, NULL, FALSE, 0, NULL, directory.c_str(), &startup,
                        &process))
        die("cannot start %s (error %lu)", program.c_str(), GetLastError());
    DWORD status = 0;
    if (wait) {
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &status);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return (int)status;
}

#else

inline long long now_ns() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

inline bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

inline long long size_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

inline void remove_file(const std::string& path) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) die("cannot delete %s: %s", path.c_str(), strerror(errno));
}

// Programs that the started ones leave behind become this program's
// children, so that it can wait for them.
inline void prepare_process_tracking() {
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) die("cannot become a subreaper: %s", strerror(errno));
}

// Starts program with args in dir; waits for it when wait, its exit status.
inline int start(const std::string& program, const std::vector<std::string>& args, const std::string& dir, bool wait) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid;
    int error = posix_spawn(&pid, program.c_str(), &actions, NULL, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) die("cannot start %s: %s", program.c_str(), strerror(error));
    if (!wait) return 0;
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) die("waitpid: %s", strerror(errno));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

#endif

inline std::string read_file(const std::string& path) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) die("cannot read %s: %s", path.c_str(), strerror(errno));
    std::string data;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) data.append(chunk, n);
    fclose(file);
    return data;
}

inline void write_file(const std::string& path, const std::string& data) {
    remove_file(path);
#ifdef _WIN32
    FILE* file = fopen(path.c_str(), "wb");
#else
    // Executable: the new program is started under the name it is moved to.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
    FILE* file = fd < 0 ? nullptr : fdopen(fd, "wb");
#endif
    if (!file) die("cannot write %s: %s", path.c_str(), strerror(errno));
    if (fwrite(data.data(), 1, data.size(), file) != data.size() || fclose(file) != 0)
        die("cannot write %s: %s", path.c_str(), strerror(errno));
}

template <typename T>
double percentile(std::vector<T> samples, double p) {
    std::sort(samples.begin(), samples.end());
    double at = p * (double)(samples.size() - 1);
    size_t below = (size_t)at;
    if (below + 1 >= samples.size()) return (double)samples.back();
    return (double)samples[below] + (at - (double)below) * (double)(samples[below + 1] - samples[below]);
}

}  // namespace bench
