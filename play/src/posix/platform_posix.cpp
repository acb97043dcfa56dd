// The platform on Linux and other POSIX systems: names are bytes, the lock is
// an advisory lock on a file in the game directory, programs start through
// posix_spawn.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <elf.h>

#include <thread>

#include "image_check.h"
#include "platform.h"
#include "sha256.h"

// Does the file, lock, process and standard stream work through POSIX calls. Both ways of starting
// a program go through one spawn function and differ in where standard error goes; the helper is
// also waited for and its error text collected. A lock is first made and then taken, and is held
// until its object is destroyed.
extern char** environ;

namespace quenderbal {
namespace platform {

const char kSeparator = '/';
const char kHelperName[] = "quenderbal_helper";

// Uses lstat, so a symbolic link counts as existing even when its target is gone.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

long long file_size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : 0;
}

bool move_file(const std::string& from, const std::string& to, unsigned long& error) {
    // RENAME_NOREPLACE makes the check for an existing target and the rename one step: a target
    // already there gives EEXIST and is never overwritten.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    error = (unsigned long)errno;
    return false;
}

bool delete_file(const std::string& path) { return unlink(path.c_str()) == 0; }

std::vector<std::string> file_names(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        // The entry's own type, as lstat gives it, where the file system
        // tells it: no lstat for each file of a game's folder.
        while (dirent* e = readdir(d)) {
            struct stat st;
            if (e->d_type == DT_REG ||
                (e->d_type == DT_UNKNOWN && lstat((dir + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)))
                names.push_back(e->d_name);
        }
        closedir(d);
    }
    return names;
}

std::string read_from(const std::string& path, long long offset) {
    std::string all;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return all;
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) all.append(buffer, (size_t)n);
    close(fd);
    // An offset past the end returns the whole file: with 100 bytes, offset 100 gives an empty
    // string and 120 gives all 100.
    return offset >= 0 && offset <= (long long)all.size() ? all.substr((size_t)offset) : all;
}

bool folder_accepts_a_new_file(const std::string& path) {
    size_t sep = path.rfind('/');
    std::string probe = (sep == std::string::npos ? std::string(".") : path.substr(0, sep)) + "/quenderbal_play-" +
                        std::to_string(getpid()) + ".probe";
    // O_EXCL refuses a file that is already there, so the unlink below removes only what this call
    // created.
    int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    close(fd);
    unlink(probe.c_str());
    return true;
}

// Resolves only the folder and appends the last name as written, so a file that is gone still has
// a key and a link is not replaced by its target: /games/a/../b/x.bin becomes /games/b/x.bin. A
// folder that can't be resolved leaves the path unchanged.
std::string path_key(const std::string& path) {
    size_t sep = path.rfind('/');
    std::string folder = sep == std::string::npos ? "." : sep == 0 ? "/" : path.substr(0, sep);
    std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    char full[PATH_MAX];
    if (!realpath(folder.c_str(), full)) return path;
    std::string key = full;
    if (name.empty() || name == ".") return key;
    if (key != "/") key += '/';
    return key + name;
}

bool is_absolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string full_path(const std::string& path) {
    char full[PATH_MAX];
    return realpath(path.c_str(), full) ? std::string(full) : path;
}

// Read once: /proc is slow to answer (as long as the rest of Play's checks
// together), and the file a process was started from is the one it stays
// Play's own, as Windows' GetModuleFileNameW keeps it, even after an update
// of Play itself has moved it to a backup name.
std::string own_path() {
    static const std::string own = [] {
        char self[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        return n > 0 ? std::string(self, (size_t)n) : std::string();
    }();
    return own;
}

std::string utc_stamp() {
    time_t now = time(nullptr);
    struct tm t;
    gmtime_r(&now, &t);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &t);
    return stamp;
}

// Reads the file once for its size, its first bytes and, if asked, its hash, then flushes it.
// opened becomes ok only after all of that has succeeded.
ReadOutcome read_and_flush(const std::string& path, bool with_sha256) {
    ReadOutcome out;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        out.error = (unsigned long)errno;
        out.opened = errno == ENOENT                     ? Opened::missing
                     : errno == EACCES || errno == EPERM ? Opened::denied
                                                         : Opened::failed;
        return out;
    }
    std::unique_ptr<Sha256> hash(with_sha256 ? new Sha256 : nullptr);
    unsigned char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n < 0) continue;
        if (hash) hash->update(buffer, (size_t)n);
        size_t room = kImageHeadBytes - out.head.size();
        out.head.insert(out.head.end(), buffer, buffer + ((size_t)n < room ? (size_t)n : room));
        out.size += (uint64_t)n;
    }
    if (n < 0 || fsync(fd) != 0) {
        out.error = (unsigned long)errno;
        close(fd);
        return out;
    }
    close(fd);
    if (hash) out.sha256 = hash->hex();
    out.opened = Opened::ok;
    return out;
}

// An empty string means no objection. A script is judged by its execute bits, any one of the three
// being enough; on the processors listed below, anything else goes to elf_refusal with the machine
// this was built for.
std::string program_refusal(const std::string& path, const ReadOutcome& read) {
    const std::vector<unsigned char>& head = read.head;
    if (head.size() >= 2 && head[0] == '#' && head[1] == '!') {
        struct stat st;
        return stat(path.c_str(), &st) == 0 && (st.st_mode & 0111) ? "" : "it is a script that may not be run";
    }
#if defined(__x86_64__)
    return elf_refusal(head.data(), head.size(), EM_X86_64, true);
#elif defined(__aarch64__)
    return elf_refusal(head.data(), head.size(), EM_AARCH64, true);
#elif defined(__i386__)
    return elf_refusal(head.data(), head.size(), EM_386, false);
#else
    return "";
#endif
}

namespace {

class FileLock : public Lock {
public:
    explicit FileLock(int fd) : fd_(fd) {}
    ~FileLock() override { close(fd_); }
    // Tries at once, then every 10 ms, so ms of 0 still makes one attempt. With 25 it tries at
    // about 0, 10, 20 and 30 ms before giving up. Errors other than a held lock or an interruption
    // end it immediately.
    bool take(unsigned ms) override {
        for (unsigned waited = 0;; waited += 10) {
            if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
            if (errno != EWOULDBLOCK && errno != EINTR) return false;
            if (waited >= ms) return false;
            usleep(10000);
        }
    }

private:
    int fd_;
};

// Exit code 3 stays 3, while death by signal 9 becomes 137, as shells report it.
int exit_status(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

// The pointers borrow from program and args, which must outlive the returned array; the null at
// the end is what posix_spawn stops at.
std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Starts program in dir with standard input and output on /dev/null and
// standard error on error_fd (or /dev/null when it is below 0).
Started spawn(const std::string& program, const std::vector<std::string>& args, const std::string& dir, int error_fd,
              pid_t& pid) {
    Started s;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Actions run in this order in the child before the program starts, so a relative program path
    // is looked up from dir.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (error_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, error_fd, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv = argv_of(program, args);
    int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    s.ok = error == 0;
    s.error = (unsigned long)error;
    return s;
}

}  // namespace

std::string lock_name(const std::string& game_dir) { return game_dir + "/.quenderbal-launcher.lock"; }

std::unique_ptr<Lock> make_lock(const std::string& game_dir, std::string& error) {
    // Only opens the file; nothing is locked until take. Close-on-exec keeps started programs from
    // inheriting the descriptor and with it the lock.
    int fd = open(lock_name(game_dir).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<Lock>(new FileLock(fd));
}

bool helper_runs(const std::string& game_dir) {
    int fd = open((game_dir + "/" + kHelperName).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return false;
    }
    // Linux refuses to open a running executable for writing with ETXTBSY. Without O_TRUNC, a
    // successful open leaves the helper's contents alone; a missing helper counts as not running.
    return errno == ETXTBSY;
}

unsigned helper_code_page(const std::string&) { return 65001; }
bool helper_refuses(const std::string&, unsigned) { return false; }
std::string helper_text(const std::string& bytes, const std::string&) { return bytes; }

Started start_program(const std::string& program, const std::vector<std::string>& args, const std::string& dir) {
    pid_t pid;
    // glibc's posix_spawn reports a program that cannot be run itself.
    return spawn(program, args, dir, -1, pid);
}

HelperRun run_helper(const std::string& helper, const std::vector<std::string>& words, const std::string& dir) {
    HelperRun run;
    // Standard error goes to a file rather than a pipe, so a helper that writes a lot can't block
    // while Play waits for it. Unlinked at once, the file disappears with its last descriptor.
    char name[] = "/tmp/quenderbal_play-XXXXXX";
    int error_fd = mkostemp(name, O_CLOEXEC);
    if (error_fd >= 0) unlink(name);
    pid_t pid;
    run.started = spawn(helper, words, dir, error_fd, pid);
    if (run.started.ok) {
        int raw = 0;
        while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
        }
        run.status = exit_status(raw);
    }
    if (error_fd >= 0) {
        char buffer[4096];
        off_t at = 0;
        // The helper's writes moved the offset both processes share, so pread is given its own
        // position, starting at 0.
        for (ssize_t n; (n = pread(error_fd, buffer, sizeof buffer, at)) > 0; at += n)
            run.error_text.append(buffer, (size_t)n);
        close(error_fd);
    }
    return run;
}

void watch_standard_input(const std::function<void()>& on_closed) {
    struct stat st;
    // Only a pipe or socket is watched for its other end closing; a terminal or regular file is
    // left unread.
    if (fstat(0, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return;
    // The thread is detached and may outlast this call, so it keeps its own copy of on_closed,
    // which runs on that thread. Input is discarded until end of file or an error.
    std::thread([on_closed] {
        char buffer[512];
        for (;;) {
            ssize_t n = read(0, buffer, sizeof buffer);
            if (n > 0 || (n < 0 && errno == EINTR)) continue;
            on_closed();
            return;
        }
    }).detach();
}

std::vector<std::string> arguments(int argc, char** argv) { return std::vector<std::string>(argv + 1, argv + argc); }

namespace {
void write_all(int fd, const std::string& text) {
    // write may take only part of the text, so the loop goes on from where it stopped; an error
    // other than an interruption drops the rest silently.
    for (size_t at = 0; at < text.size();) {
        ssize_t n = write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += (size_t)n;
    }
}
}  // namespace

void write_out(const std::string& text) { write_all(1, text); }
void write_err(const std::string& text) { write_all(2, text); }

}  // namespace platform
}  // namespace quenderbal
