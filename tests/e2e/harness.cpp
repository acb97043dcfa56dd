#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace e2e {

static std::string env(const char* name, const char* fallback = nullptr) {
    const char* value = getenv(name);
    if (value && *value) return value;
    if (fallback) return fallback;
    throw std::runtime_error(std::string("set ") + name + " (see scripts/test)");
}

bool under_wine() { return env("QH_MODE", "native") == "wine"; }

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

static void copy_file(const std::string& from, const std::string& to) {
    write_file(to, read_file(from));
    chmod(to.c_str(), 0755);
}

static void remove_tree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        chmod(path.c_str(), 0755);
        for (const auto& name : list_dir(path)) remove_tree(path + "/" + name);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

std::string entry(const std::string& message) { return "quenderbal_helper: " + message + "\r\n\r\n"; }

Sandbox::Sandbox(const std::string& dir_name, Build build) {
    char templ[] = "/tmp/qh-e2e-XXXXXX";
    if (!mkdtemp(templ)) throw std::runtime_error("mkdtemp");
    root_ = templ;
    dir_ = root_ + "/" + dir_name;
    mkdir(dir_.c_str(), 0755);
    copy_file(env(build == Build::Utf8 ? "QH_HELPER_UTF8" : "QH_HELPER"),
              path(under_wine() ? "quenderbal_helper.exe" : "quenderbal_helper"));
}

Sandbox::~Sandbox() {
    if (!getenv("QH_KEEP")) remove_tree(root_);
}

std::string Sandbox::for_helper(const std::string& unix_path) {
    if (!under_wine()) return unix_path;
    std::string out = "Z:" + unix_path;
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

char Sandbox::sep() { return under_wine() ? '\\' : '/'; }

void Sandbox::put_child(const std::string& name) const { copy_file(env("QH_CHILD"), path(name)); }

void Sandbox::put_launcher(const std::string& name) const { copy_file(env("QH_LAUNCHER"), path(name)); }

void Sandbox::put_text(const std::string& name, const std::string& content) const {
    write_file(path(name), content);
}

// argv for running a program of ours: under wine, through the wine loader.
static std::vector<std::string> command(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    if (under_wine()) argv.push_back(env("QH_WINE", "wine"));
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

void Sandbox::use_locale(const std::string& locale) {
    environment_ = {"LOCPATH=" + env("QH_LOCALES"), "LC_ALL=" + locale};
}

// Starts argv in cwd with standard input from /dev/null and standard output
// and error into files (or standard error closed), with environment added.
static int spawn(const std::vector<std::string>& argv, const std::string& cwd, const std::string& out,
                 const std::string& err, bool with_stderr, const std::vector<std::string>& environment = {}) {
    pid_t pid = fork();
    if (pid == 0) {
        for (const auto& setting : environment) putenv(const_cast<char*>(setting.c_str()));
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(120);
        int in = open("/dev/null", O_RDONLY);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(o, 1);
        if (with_stderr) {
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(e, 2);
        } else {
            close(2);
        }
        for (int fd = 3; fd < 256; fd++) close(fd);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

int wait_pid(int pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Result Sandbox::run(const std::vector<std::string>& args, const std::string& cwd, bool with_stderr) const {
    return run_program(under_wine() ? "quenderbal_helper.exe" : "quenderbal_helper", args, cwd, with_stderr);
}

Result Sandbox::run_program(const std::string& name, const std::vector<std::string>& args, const std::string& cwd,
                            bool with_stderr) const {
    std::string program = under_wine() ? helper_path(name) : path(name);
    std::string out = root_ + "/.stdout", err = root_ + "/.stderr";
    auto started = std::chrono::steady_clock::now();
    int pid = spawn(command(program, args), cwd.empty() ? root_ : cwd, out, err, with_stderr, environment_);
    Result r;
    r.status = wait_pid(pid);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    r.out = read_file(out);
    r.err = read_file(err);
    unlink(out.c_str());
    unlink(err.c_str());
    return r;
}

int Sandbox::start(const std::vector<std::string>& args) const {
    return start_program(under_wine() ? "quenderbal_helper.exe" : "quenderbal_helper", args);
}

int Sandbox::start_program(const std::string& name, const std::vector<std::string>& args) const {
    std::string program = under_wine() ? helper_path(name) : path(name);
    return spawn(command(program, args), root_, "/dev/null", "/dev/null", true, environment_);
}

std::string Sandbox::wait_record(const std::string& name, double timeout_s) const {
    std::string record = path(name) + ".record";
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (std::chrono::steady_clock::now() < until) {
        std::string text = read_file(record);
        if (text.find("end\n") != std::string::npos) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
}

int Sandbox::hold(const std::string& name, int ms) const {
    std::string ready = root_ + "/.held-" + std::to_string(ms);
    unlink(ready.c_str());
    int pid = spawn(command(env("QH_HOLDER"), {for_helper(path(name)), std::to_string(ms), for_helper(ready)}), root_,
                    "/dev/null", "/dev/null", true);
    // A slow wine start can take seconds; give up only when the holder has gone.
    for (int i = 0; i < 3000 && !exists(ready) && waitpid(pid, nullptr, WNOHANG) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(exists(ready)) << "could not hold " << name;
    return pid;
}

void release(int holder) {
    kill(holder, SIGKILL);
    wait_pid(holder);
}

double start_cost() {
    Sandbox box;
    std::vector<double> seconds;
    for (int i = 0; i < 3; i++) seconds.push_back(box.run({}).seconds);
    std::sort(seconds.begin(), seconds.end());
    return seconds[1];
}

}  // namespace e2e
