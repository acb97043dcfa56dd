/*
 * Runs a program as a forked child with redirected standard streams, and holds the game
 * directory's lock through flock. A Process from start may go to close_input, which ends the
 * child's input early. It then goes once to wait, which reaps the child and closes the pipe if it
 * is still open.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "platform.h"
#include "play_process.h"

namespace play_test {

Process start(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
              const std::string& out, const std::string& err, Input input) {
    int fds[2] = {-1, -1};
    if (input == Input::pipe && pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    Process p;
    p.id = fork();
    if (p.id == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(120);
        int in = input == Input::pipe ? fds[0] : open("/dev/null", O_RDONLY);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // dup2's copies lack the close-on-exec flag that pipe2 set, so the pipe's reading end
        // outlives execv as descriptor 0.
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        for (int fd = 3; fd < 256; fd++) close(fd);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (input == Input::pipe) {
        close(fds[0]);
        p.input_fd = fds[1];
    }
    return p;
}

void close_input(Process& p) {
    if (p.input_fd >= 0) close(p.input_fd);
    p.input_fd = -1;
}

int wait(Process& p) {
    int status = 0;
    while (waitpid((pid_t)p.id, &status, 0) < 0 && errno == EINTR) {
    }
    close_input(p);
    // A child killed by signal 9 gives 128 + 9 = 137; start's own 120 and 127 tell a failed chdir
    // and execv.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

HeldLock::HeldLock(const std::string& game_dir) {
    fd_ = open(quenderbal::platform::lock_name(game_dir).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (fd_ < 0 || flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot take the lock of " + game_dir);
}

void HeldLock::release() {
    // Closing the descriptor gives up the flock; the -1 lets the destructor call release again
    // without effect.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

unsigned windows_build() { return 0; }

}  // namespace play_test
