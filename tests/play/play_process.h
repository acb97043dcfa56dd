// What the end-to-end tests of quenderbal_play need beyond the helper's
// harness (tests/e2e/harness.h): a Play whose standard input is a pipe the
// test holds and may close, and the game directory's lock held by the test,
// so that Play waits for its turn. One side per system, like the harness.
#pragma once

#include <string>
#include <vector>

namespace play_test {

enum class Input { null, pipe };

struct Process {
    long id = -1;
    void* handle = nullptr;  // Windows: the process; the pipe's writing end
    void* input = nullptr;
    int input_fd = -1;  // POSIX: the pipe's writing end
};

// Starts program with args in cwd, standard output and error into the files
// out and err, standard input NUL or a pipe.
Process start(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
              const std::string& out, const std::string& err, Input input);
// Closes the pipe to its standard input: its end of file.
void close_input(Process& p);
int wait(Process& p);

// The Windows build number the system reports (RtlGetVersion); 0 natively.
unsigned windows_build();

// The game directory's lock, as another Play or launcher holds it.
class HeldLock {
public:
    explicit HeldLock(const std::string& game_dir);
    ~HeldLock() { release(); }
    void release();

private:
    void* handle_ = nullptr;
    int fd_ = -1;
};

}  // namespace play_test
