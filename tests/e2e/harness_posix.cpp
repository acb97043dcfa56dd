// The harness on Linux: runs the native build with fork and exec, and works
// on files with the POSIX calls. Names are bytes here.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "harness.h"

namespace e2e {

bool windows() { return false; }
bool under_wine() { return false; }
unsigned code_page() { return 0; }

// An unset variable and one set to nothing both give "", so callers cannot tell the two apart.
std::string env_value(const char* name) {
    const char* value = getenv(name);
    return value ? value : "";
}

std::string program_path(const char* variable) { return env(variable); }

// A file that cannot be opened reads as "", the same as an empty one; where that matters, exists
// tells them apart.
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

// lstat looks at the name itself, so a symbolic link whose target is gone still counts as
// existing.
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
    // readdir promises no order, and sorting lets tests compare whole listings.
    std::sort(names.begin(), names.end());
    return names;
}

void make_dir(const std::string& path) { mkdir(path.c_str(), 0755); }
bool remove_file(const std::string& path) { return unlink(path.c_str()) == 0; }
bool rename_file(const std::string& from, const std::string& to) { return rename(from.c_str(), to.c_str()) == 0; }
bool in_use(const std::string&) { return false; }

::testing::AssertionResult protect(const std::string& path) {
    // The immutable flag stops even root, whom mode bits would not. The quotes carry blanks
    // through the shell; the path itself must hold no single quote.
    if (system(("chattr +i '" + path + "'").c_str()) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "chattr +i " << path << " failed: needs chattr and an ext4-like /tmp";
}

void unprotect(const std::string& path) {
    if (system(("chattr -i '" + path + "'").c_str()) != 0) ADD_FAILURE() << "chattr -i " << path;
}

static void copy_file(const std::string& from, const std::string& to) {
    write_file(to, read_file(from));
    chmod(to.c_str(), 0755);
}

static void remove_tree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        // Emptying a directory needs write and search permission on it. This does not lift the
        // immutable flag, so unprotect has to come before the sandbox goes.
        chmod(path.c_str(), 0755);
        for (const auto& name : list_dir(path)) remove_tree(path + "/" + name);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

Sandbox::Sandbox(const std::string& dir_name, Build build) {
    char templ[] = "/tmp/qh-e2e-XXXXXX";
    if (!mkdtemp(templ)) throw std::runtime_error("mkdtemp");
    root_ = templ;
    dir_ = root_ + "/" + dir_name;
    // A name with slashes lies deeper: the directories above it are made too.
    for (size_t at = dir_name.find('/'); at != std::string::npos; at = dir_name.find('/', at + 1))
        mkdir((root_ + "/" + dir_name.substr(0, at)).c_str(), 0755);
    // mkdir makes one level only: for "a/b" the loop has made a, and this makes b within it.
    mkdir(dir_.c_str(), 0755);
    copy_file(env(build == Build::Utf8 ? "QH_HELPER_UTF8" : "QH_HELPER"), path(helper_name()));
}

Sandbox::~Sandbox() {
    if (env_value("QH_KEEP").empty()) remove_tree(root_);
}

std::string Sandbox::for_helper(const std::string& path) { return path; }
char Sandbox::sep() { return '/'; }

void Sandbox::put_child(const std::string& name) const { copy_file(env("QH_CHILD"), path(name)); }

int start_process(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                  const std::string& out, const std::string& err, bool with_stderr) {
    pid_t pid = fork();
    if (pid == 0) {
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(120);
        int in = open("/dev/null", O_RDONLY);
        // Opened after the chdir, so a relative out or err is taken from cwd, not from the test's
        // own directory.
        int o = open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(o, 1);
        if (with_stderr) {
            int e = open(err.empty() ? "/dev/null" : err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(e, 2);
        } else {
            close(2);
        }
        // Runs after the dup2 calls, since it also closes the originals in, o and e, along with
        // whatever the test program had open.
        for (int fd = 3; fd < 256; fd++) close(fd);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the test program, which would otherwise run or be written twice.
        _exit(127);
    }
    return pid;
}

// A death by signal becomes 128 plus its number: SIGKILL is 9, so a killed run gives 137, the code
// the Windows side passes to TerminateProcess.
static int exit_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Collects the process, which works once per pid: after has_ended has returned true there is
// nothing left to wait for here.
int wait_pid(int pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return exit_status(status);
}

bool has_ended(int pid, int* status) {
    int raw = 0;
    // With WNOHANG, waitpid gives 0 while the process still runs, and status is then left
    // untouched.
    if (waitpid(pid, &raw, WNOHANG) != pid) return false;
    *status = exit_status(raw);
    return true;
}

// Only sends the signal; wait_pid must still follow to collect the process.
void kill_process(int pid) { kill(pid, SIGKILL); }

int Sandbox::hold(const std::string&, int) const {
    ADD_FAILURE() << "holding a file open without sharing is a Windows matter";
    return -1;
}

}  // namespace e2e
