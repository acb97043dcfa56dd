// quenderbal::play: what a launcher's Play button does, as a library. It puts
// a downloaded program in place with quenderbal_helper, which lies in the
// game directory, and starts the game; when the update cannot be made, it
// says why and starts the game as it is. Text is UTF-8 throughout.
//
// No exception leaves play(): every outcome, usage errors included, is a
// Result.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace quenderbal {

struct Options {
    std::string game_dir;               // where the game and quenderbal_helper lie
    std::string program = "game.exe";   // relative to game_dir
    std::string new_file = "game.new";  // relative to game_dir
    std::string log = "update.log";     // the helper's log; relative to game_dir unless absolute
    double retry_for = 20;              // seconds a held file is waited out, 0 to 3600
    std::string sha256;                 // the new file's hash in hex; empty: not checked
    std::vector<std::string> game_args;
};

// Why an update or a start did not go as asked: a closed list, each with a
// stable name (kind_name).
enum class Kind {
    none,               // everything as asked, after retries or not
    held,               // another program held a file of the update past the retry time
    denied,             // nobody may change a file or folder of the update
    cannot_start,       // a program could not be started (the new one, or the game at all)
    hash_mismatch,      // the new file does not have the hash given
    not_a_program,      // the new file is no program this system can start
    arguments_refused,  // the helper's code page would change a game argument
    batch_arguments,    // a batch program's arguments hold text cmd.exe acts on
    lock_timeout,       // another launcher or helper did not finish in time
    helper_missing,     // no quenderbal_helper in the game directory
    update_failed,      // the update failed for another reason (the reason says which)
    cancelled,          // the caller cancelled before anything started
    usage,              // wrong options
};
const char* kind_name(Kind kind);

// Something Play did or waits for. name is a stable snake-case word
// (docs/play.md lists them); file and seconds are set where they say more;
// message is one line for a person.
struct Event {
    std::string name;
    std::string message;
    std::string file;
    double seconds = -1;  // below 0: none
};

struct Result {
    bool played = false;   // a game was started
    bool updated = false;  // the new program is in place and was started
    Kind kind = Kind::none;
    std::string reason;  // empty for Kind::none
    // 0 the game started (updated when there was a new program), 1 the
    // update failed or was skipped and the game started as it was, 2 usage,
    // or nothing was started.
    int exit_status() const { return !played ? 2 : kind == Kind::none ? 0 : 1; }
};

// Cancels a Play that waits for its turn or between retries; a running
// helper is never interrupted. Safe to call from any thread.
class CancelToken {
public:
    void cancel() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            cancelled_ = true;
        }
        changed_.notify_all();
    }
    bool cancelled() const { return cancelled_; }
    // Waits up to ms; true when cancelled by then.
    bool wait_for(unsigned ms) const {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return cancelled_.load(); });
    }

private:
    std::atomic<bool> cancelled_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
};

Result play(const Options& options, const std::function<void(const Event&)>& on_event,
            const CancelToken* cancel = nullptr);

}  // namespace quenderbal
