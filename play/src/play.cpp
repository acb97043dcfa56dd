// Play, step by step: wait for the turn, put back an interrupted update,
// delete leftover backups, check the new file, have the helper put it in
// place and start it (again while another program holds a file of it), and
// start the game as it is when the update cannot be made.
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "backups.h"
#include "image_check.h"
#include "log_entry.h"
#include "platform.h"
#include "quenderbal/play.h"
#include "quoting.h"
#include "retry.h"
#include "rules.h"

namespace quenderbal {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point then) { return std::chrono::duration<double>(Clock::now() - then).count(); }

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return text;
}

// "0.5 s", "2 s".
std::string in_seconds(double s) {
    char text[32];
    snprintf(text, sizeof text, s == (double)(long)s ? "%.0f s" : "%.1f s", s);
    return text;
}

std::string quote(const std::string& path) { return "'" + path + "'"; }

const char kAlteredByCodePage[] = "Command line holds characters that the system code page turns into";
const char kUnableToExecute[] = "quenderbal_helper: Unable to execute '";

class Run {
public:
    Run(const Options& o, const std::function<void(const Event&)>& on_event, const CancelToken* cancel)
        : o_(o), on_event_(on_event), cancel_(cancel) {}

    Result go();

private:
    void say(const std::string& name, const std::string& message, const std::string& file = "", double seconds = -1) {
        if (!on_event_) return;
        Event e;
        e.name = name;
        e.message = message;
        e.file = file;
        e.seconds = seconds;
        on_event_(e);
    }
    static Result outcome(bool played, bool updated, Kind kind, const std::string& reason) {
        Result r;
        r.played = played;
        r.updated = updated;
        r.kind = kind;
        r.reason = kind == Kind::none ? "" : reason;
        return r;
    }
    bool cancelled() const { return cancel_ && cancel_->cancelled(); }
    // Waits ms, or less when cancelled meanwhile: true when cancelled.
    bool pause(unsigned ms) const {
        if (cancel_) return cancel_->wait_for(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return false;
    }
    std::string in_dir(const std::string& name) const { return dir_ + platform::kSeparator + name; }
    void breakaway(const platform::Started& started) {
        if (started.breakaway_refused)
            say("breakaway_refused",
                "the job this program runs in does not let it start programs outside it; started inside it");
    }

    enum class Turn { taken, timed_out, cancelled };
    Turn take_turn();
    void put_back_interrupted_update();
    void delete_leftover_backups(const std::string& program);
    bool undo_update(const std::string& tag);
    std::string fresh_tag() const;
    std::vector<std::string> helper_words(const std::string& tag) const;
    Result start_game(Kind kind, const std::string& reason);
    Result skip_update(Kind kind, const std::string& reason);
    Result after_failed_helper(Kind kind, const std::string& reason, const std::string& tag);
    bool wait_for_hold(const std::string& file, double last_run_s, bool& cancelled);
    Result check_new_file(bool& go_on);
    Result update();

    const Options& o_;
    const std::function<void(const Event&)>& on_event_;
    const CancelToken* cancel_;
    std::string dir_, program_path_, new_path_, log_, helper_;
    std::vector<std::string> once_quoted_;
    std::unique_ptr<platform::Lock> lock_;
    Clock::time_point first_attempt_;
    int waits_ = 0;
};

// One Play at a time per game directory, and none while a helper runs there:
// between the helper's two moves the program file is missing, and a Play
// that looked then would take it for an interrupted update. At most the
// retry time and 30 seconds: another Play's update and a margin.
Run::Turn Run::take_turn() {
    const auto until = Clock::now() + std::chrono::duration<double>(o_.retry_for + 30);
    auto over = [&] { return Clock::now() >= until; };
    std::string error;
    lock_ = platform::make_lock(dir_, error);
    if (!lock_) {
        say("warning", "cannot make the lock of " + quote(dir_) + " (" + error + "); going on without it");
    } else if (!lock_->take(0)) {
        say("waiting_for_turn", "another launcher is at work in " + quote(dir_) + "; waiting for it to finish");
        // In slices, so that a cancel is seen at once.
        while (!lock_->take(50)) {
            if (cancelled()) return Turn::cancelled;
            if (over()) return Turn::timed_out;
        }
    }
    for (bool said = false; platform::helper_runs(dir_);) {
        if (!said)
            say("waiting_for_turn",
                std::string(platform::kHelperName) + " still runs in " + quote(dir_) + "; waiting for it to end");
        said = true;
        if (pause(50)) return Turn::cancelled;
        if (over()) return Turn::timed_out;
    }
    return cancelled() ? Turn::cancelled : Turn::taken;
}

// When the program file is missing and a backup of it lies beside it, an
// update was stopped between its two moves: the newest backup takes the
// program's name again.
void Run::put_back_interrupted_update() {
    if (platform::exists(program_path_)) return;
    size_t sep = last_separator(o_.program);
    std::string folder = sep == std::string::npos ? dir_ : in_dir(o_.program.substr(0, sep));
    std::vector<std::string> tags = backup_tags(o_.program, platform::file_names(folder));
    if (tags.empty()) return;
    std::string backup = in_dir(backup_name(o_.program, tags.back()));
    unsigned long error = 0;
    if (platform::move_file(backup, program_path_, error))
        say("interrupted_update_put_back",
            quote(program_path_) + " was missing after an interrupted update; put " + quote(backup) + " back",
            program_path_);
    else
        say("warning", quote(program_path_) + " is missing; cannot put " + quote(backup) + " back, error " +
                           std::to_string(error));
}

// Backups that earlier updates left because their old program still ran.
void Run::delete_leftover_backups(const std::string& program) {
    size_t sep = last_separator(program);
    std::string folder = sep == std::string::npos ? dir_ : in_dir(program.substr(0, sep));
    for (const std::string& tag : backup_tags(program, platform::file_names(folder)))
        platform::delete_file(in_dir(backup_name(program, tag)));
}

// The new program is in place but does not start: the old one is still there
// under this update's backup name, and both go back. Moves never replace a
// file, so nothing is lost should another file stand in the way.
bool Run::undo_update(const std::string& tag) {
    std::string backup = in_dir(backup_name(o_.program, tag));
    if (tag.empty() || !platform::exists(backup)) return false;
    unsigned long error = 0;
    if (!platform::move_file(program_path_, new_path_, error)) {
        say("warning", "cannot move " + quote(program_path_) + " back to " + quote(new_path_) + ", error " +
                           std::to_string(error));
        return false;
    }
    if (!platform::move_file(backup, program_path_, error)) {
        say("warning", "cannot put " + quote(backup) + " back, error " + std::to_string(error));
        platform::move_file(new_path_, program_path_, error);
        return false;
    }
    say("old_program_put_back",
        "put the old program back from " + quote(backup) + "; the new one is " + quote(new_path_) + " again",
        program_path_);
    return true;
}

// A tag no backup beside the program has yet.
std::string Run::fresh_tag() const {
    std::string stamp = platform::utc_stamp(), tag = stamp;
    for (int n = 2; n < 100 && platform::exists(in_dir(backup_name(o_.program, tag))); n++)
        tag = stamp + "-" + std::to_string(n);
    return tag;
}

// The helper's arguments: each game argument quoted for the game (the
// helper hands them on as they are; the platform quotes each word again for
// the helper's own command line), then its four switches.
std::vector<std::string> Run::helper_words(const std::string& tag) const {
    std::vector<std::string> words = once_quoted_;
    words.push_back("/MZ=" + tag);
    words.push_back("/MO=" + o_.program);
    words.push_back("/MT=" + o_.new_file);
    words.push_back("/ML=" + log_);
    return words;
}

// The program as it is, with exactly the game arguments.
Result Run::start_game(Kind kind, const std::string& reason) {
    platform::Started started = platform::start_program(program_path_, o_.game_args, dir_);
    breakaway(started);
    if (!started.ok)
        return outcome(false, false, Kind::cannot_start,
                       "cannot start " + quote(program_path_) + ", error " + std::to_string(started.error));
    say("game_started", "started " + quote(program_path_), program_path_);
    return outcome(true, false, kind, reason);
}

// The update is not made this time: why, and the game as it is.
Result Run::skip_update(Kind kind, const std::string& reason) {
    say("update_failed", reason);
    return start_game(kind, reason);
}

Result Run::after_failed_helper(Kind kind, const std::string& reason, const std::string& tag) {
    say("update_failed", reason);
    // The program as it is, or as it was should the helper have been unable
    // to put it back, or should the new one not start.
    put_back_interrupted_update();
    Result r = start_game(kind, reason);
    if (r.played || !undo_update(tag)) return r;
    return start_game(kind, reason);
}

// Waits before another attempt while another program holds file and a run
// more fits in the retry time; false when it does not.
bool Run::wait_for_hold(const std::string& file, double last_run_s, bool& was_cancelled) {
    unsigned ms = next_wait_ms(waits_, seconds_since(first_attempt_), last_run_s, o_.retry_for);
    if (ms == 0) return false;
    say("waiting_for_held_file",
        quote(file) + " is in use by another program (a scanner checking it, say); trying the update again in " +
            in_seconds(ms / 1000.0),
        file, ms / 1000.0);
    waits_++;
    was_cancelled = pause(ms);
    return true;
}

// The new file before any file of the game is touched: readable, flushed to
// disk, of the hash given, and a program where it is to replace one.
// go_on false: the returned result is the outcome.
Result Run::check_new_file(bool& go_on) {
    go_on = false;
    for (;;) {
        platform::ReadOutcome read = platform::read_and_flush(new_path_, !o_.sha256.empty());
        if (read.opened == platform::Opened::missing) return start_game(Kind::none, "");
        if (read.opened == platform::Opened::held) {
            bool stop = false;
            if (!wait_for_hold(new_path_, 0, stop))
                return skip_update(Kind::held, quote(new_path_) + " is held by another program, error " +
                                                   std::to_string(read.error) + "; the update waits for the next Play");
            if (stop) return outcome(false, false, Kind::cancelled, "cancelled while waiting for a held file");
            continue;
        }
        if (read.opened != platform::Opened::ok)
            return skip_update(read.opened == platform::Opened::denied ? Kind::denied : Kind::update_failed,
                               "cannot read " + quote(new_path_) + ", error " + std::to_string(read.error));
        if (!o_.sha256.empty() && read.sha256 != lower(o_.sha256))
            return skip_update(Kind::hash_mismatch, quote(new_path_) + " has the SHA-256 " + read.sha256 + ", not " +
                                                        lower(o_.sha256) + "; it was not put in place");
        if (is_exe_file(o_.program)) {
            std::string why = platform::program_refusal(new_path_, read);
            if (!why.empty())
                return skip_update(Kind::not_a_program, quote(new_path_) + " is no program this system can start: " +
                                                            why + "; it was not put in place");
        }
        go_on = true;
        return Result();
    }
}

Result Run::update() {
    unsigned code_page = platform::helper_code_page(helper_);
    if (platform::helper_refuses(command_line(helper_, helper_words(fresh_tag())), code_page))
        return skip_update(Kind::arguments_refused,
                           "the helper's code page would turn characters of the game arguments or paths into "
                           "quotes, slashes or other marks; the game starts as it is, with its arguments");
    for (;;) {
        long long log_size = platform::file_size(log_);
        std::string tag = fresh_tag();
        const auto start = Clock::now();
        platform::HelperRun run = platform::run_helper(helper_, helper_words(tag), dir_);
        breakaway(run.started);
        if (!run.started.ok)
            return after_failed_helper(Kind::cannot_start,
                                       "cannot start " + quote(helper_) + ", error " +
                                           std::to_string(run.started.error),
                                       "");
        say("helper_started", "ran " + quote(helper_) + " to put " + quote(new_path_) + " in place", helper_);
        if (run.status == 0) {
            say("updated", "put " + quote(new_path_) + " in place of " + quote(program_path_), program_path_);
            say("game_started", "started " + quote(program_path_), program_path_);
            return outcome(true, true, Kind::none, "");
        }
        std::string why = one_line(platform::helper_text(last_entry(platform::read_from(log_, log_size)), helper_));
        std::string err = one_line(platform::helper_text(run.error_text, helper_));
        if (err.find(kAlteredByCodePage) != std::string::npos)
            return after_failed_helper(Kind::arguments_refused, err, tag);
        if (why.empty())
            why = !err.empty() ? err
                               : "no new entry in the log " + quote(log_) + " (quenderbal_helper exit status " +
                                     std::to_string(run.status) + ")";

        const std::vector<std::string> moved = {program_path_, new_path_, in_dir(backup_name(o_.program, tag))};
        std::string held = file_in_use(why, moved, platform::path_key);
        if (!held.empty() && platform::folder_accepts_a_new_file(held)) {
            bool stop = false;
            if (wait_for_hold(held, seconds_since(start), stop)) {
                // A run that could not put the old program back left it under
                // its backup name.
                put_back_interrupted_update();
                if (stop) return outcome(false, false, Kind::cancelled, "cancelled between the update's attempts");
                continue;
            }
            return after_failed_helper(Kind::held, why, tag);
        }
        Kind kind = is_error_13(why)                                                     ? Kind::denied
                    : why.compare(0, sizeof kUnableToExecute - 1, kUnableToExecute) == 0 ? Kind::cannot_start
                                                                                         : Kind::update_failed;
        return after_failed_helper(kind, why, tag);
    }
}

Result Run::go() {
    if (o_.game_dir.empty() || !platform::is_directory(o_.game_dir))
        return outcome(false, false, Kind::usage, "the game directory " + quote(o_.game_dir) + " is no directory");
    if (o_.program.empty() || o_.new_file.empty() || o_.log.empty())
        return outcome(false, false, Kind::usage, "the program, the new file and the log need names");
    if (!(o_.retry_for >= 0 && o_.retry_for <= 3600))
        return outcome(false, false, Kind::usage, "the retry time must be from 0 to 3600 seconds");
    dir_ = platform::full_path(o_.game_dir);
    while (dir_.size() > 1 && (dir_.back() == '/' || dir_.back() == '\\') && dir_[dir_.size() - 2] != ':')
        dir_.pop_back();
    program_path_ = in_dir(o_.program);
    new_path_ = in_dir(o_.new_file);
    log_ = platform::is_absolute(o_.log) ? o_.log : in_dir(o_.log);
    helper_ = in_dir(platform::kHelperName);

    // cmd.exe reads a batch program's command line again, whoever starts it.
    bool batch = is_batch_file(o_.program);
    for (const std::string& arg : o_.game_args) once_quoted_.push_back(quoted_for_game(arg, batch));
    if (batch && !cmd_reads_alike(once_quoted_))
        return outcome(false, false, Kind::batch_arguments,
                       "the arguments for the batch program " + quote(program_path_) +
                           " hold characters that cmd.exe would act on; nothing was started");

    Turn turn = take_turn();
    if (turn == Turn::cancelled) return outcome(false, false, Kind::cancelled, "cancelled while waiting for the turn");
    if (turn == Turn::timed_out)
        return skip_update(Kind::lock_timeout, "another launcher or the helper in " + quote(dir_) +
                                                   " has not finished within " + in_seconds(o_.retry_for + 30) +
                                                   "; starting the program as it is");

    // The program's own file is this one's when Play updates itself: then it
    // is running, and there is nothing to put back. Asked only where the
    // answer counts, a missing program or Play's own file in the game
    // directory: path keys are the dearest of these checks.
    std::string own = platform::own_path();
    size_t own_sep = last_separator(own);
    bool own_in_dir = own_sep != std::string::npos &&
                      platform::path_key(own.substr(0, own_sep)) == platform::path_key(dir_);
    bool program_missing = !platform::exists(program_path_);
    bool updates_itself = (program_missing || own_in_dir) &&
                          platform::path_key(own) == platform::path_key(program_path_);
    if (program_missing && !updates_itself) put_back_interrupted_update();
    delete_leftover_backups(o_.program);
    if (own_in_dir && !updates_itself) delete_leftover_backups(own.substr(own_sep + 1));

    if (!platform::exists(new_path_)) return start_game(Kind::none, "");
    if (!platform::exists(helper_))
        return skip_update(Kind::helper_missing, "there is no " + std::string(platform::kHelperName) + " in " +
                                                     quote(dir_) + " to put " + quote(new_path_) + " in place");
    first_attempt_ = Clock::now();
    bool go_on = false;
    Result checked = check_new_file(go_on);
    if (!go_on) return checked;
    return update();
}

}  // namespace

Result play(const Options& options, const std::function<void(const Event&)>& on_event, const CancelToken* cancel) {
    try {
        return Run(options, on_event, cancel).go();
    } catch (const std::exception& e) {
        Result r;
        r.kind = Kind::cannot_start;
        r.reason = std::string("Play stopped: ") + e.what();
        return r;
    }
}

}  // namespace quenderbal
