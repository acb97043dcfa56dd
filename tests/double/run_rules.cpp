#include "run_rules.h"

#include <cstdio>
#include <string_view>

#include "messages.h"
#include "platform.h"
#include "portable.h"

namespace fake {

namespace {

const std::string kPrefix = "quenderbal_helper: ";

// A message as the helper would format it, whole. One the helper writes
// uncut fits a buffer of the helper's size on the stack, formatted once; a
// longer one is formatted again at its length.
template <typename... Args>
std::string format(const char* format_text, Args... args) {
    char room[MESSAGE_ROOM];
    int length = snprintf(room, sizeof room, format_text, args...);
    if ((size_t)length < sizeof room) return std::string(room, (size_t)length);
    std::string out((size_t)length, '\0');
    snprintf(&out[0], (size_t)length + 1, format_text, args...);
    return out;
}

// The message of a log entry's text, or "" for the probe's empty append: a
// view into the call's text, which outlives it.
std::string_view message_of(const Call& call) {
    const std::string& text = call.other;
    if (text.compare(0, kPrefix.size(), kPrefix) != 0 || text.size() < kPrefix.size() + 1) return {};
    return std::string_view(text).substr(kPrefix.size(), text.size() - kPrefix.size() - 1);
}

bool starts_with(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

// A message that filled its buffer may be cut; its text is not judged.
bool may_be_cut(std::string_view message) { return message.size() + 2 >= MESSAGE_ROOM; }

const Node* new_file(const RunFiles& files) { return files.new_id ? find_id(files.new_id) : nullptr; }

bool new_file_in_place(const RunFiles& files) {
    const Node* now = new_file(files);
    return now && same_path(now->path, files.old_path);
}

// The old file may go once the new one runs in its place.
bool new_file_started_in_place(const RunFiles& files) {
    if (!new_file_in_place(files)) return false;
    for (const Started& started : world().spawns)
        if (started.id == files.new_id) return true;
    return false;
}

}  // namespace

RunFiles note_run_files(const std::string& old_path, const std::string& new_path) {
    RunFiles files;
    files.old_path = old_path;
    files.new_path = new_path;
    if (const Node* node = find(old_path)) files.old_id = node->id;
    if (const Node* node = find(new_path)) files.new_id = node->id;
    return files;
}

std::vector<std::string> broken_by_call(const RunFiles& files, const Call& call) {
    std::vector<std::string> broken;
    if (call.op != Op::append) return broken;
    const std::string_view message = message_of(call);
    if (message.empty() || may_be_cut(message)) return broken;

    if (starts_with(message, "Done")) {
        const Node* now = new_file(files);
        if (!now) {
            broken.push_back("success entry while the new file is gone: " + std::string(message));
            return broken;
        }
        const std::string& at = now->path;
        const std::string untagged = "Done\n\trenamed '" + files.new_path + "' to '" + at + "',\n\t'" + at +
                                     "' saved as '";
        if (!starts_with(message, untagged) && message != format(MSG_DONE_TAGGED, files.new_path.c_str(), at.c_str()))
            broken.push_back("success entry while the new file stands at " + at + ": " + std::string(message));
    } else if (starts_with(message, "Failed to rename '")) {
        bool named = false;
        for (const Call& move : world().calls) {
            if (move.op != Op::move || move.error == 0) continue;
            int number = error_number_for_code(move.error);
            named = message ==
                    format(MSG_RENAME_FAILED, move.path.c_str(), move.other.c_str(), number, error_text(number));
            if (named) break;
        }
        if (!named) broken.push_back("failure entry for no move that failed so: " + std::string(message));
    }
    return broken;
}

std::vector<std::string> broken_losses(const RunFiles& files) {
    std::vector<std::string> broken;
    if (files.new_id && !new_file(files)) broken.push_back("the new file is gone");
    if (files.old_id && files.old_id != files.new_id && !find_id(files.old_id) && !new_file_started_in_place(files))
        broken.push_back("the old file is gone though the new one has not been started in its place");
    return broken;
}

std::vector<std::string> broken_by_run(const RunFiles& files, int status) {
    std::vector<std::string> broken = broken_losses(files);
    const World& w = world();
    size_t starts = 0, successes = 0;
    const Call* last_report = nullptr;
    const Call* last_move = nullptr;
    for (const Call& call : w.calls) {
        starts += call.op == Op::spawn;
        if (call.op == Op::move) last_move = &call;
        if (call.op == Op::console || (call.op == Op::append && !call.other.empty())) last_report = &call;
        successes += call.op == Op::append && starts_with(message_of(call), "Done");
    }

    if (status != 0 && status != 1) broken.push_back("exit status " + std::to_string(status));
    if (starts > 1) broken.push_back(std::to_string(starts) + " starts");
    if ((status == 0) != (w.spawns.size() == 1))
        broken.push_back("status " + std::to_string(status) + " with " + std::to_string(w.spawns.size()) +
                         " programs started");
    if (status == 0 && !w.spawns.empty() && w.spawns.back().id != files.new_id)
        broken.push_back("started " + w.spawns.back().program + ", which is not the new file");
    if (status == 0 && successes == 0) broken.push_back("a start without a success entry");
    if (status != 0 && !last_report) broken.push_back("a failed run that reported nothing");
    if (status != 0 && last_report && last_report->other.find(", exit.") == std::string::npos &&
        !may_be_cut(message_of(*last_report)))
        broken.push_back("a failed run whose last message gives no reason");

    // Until the new file has taken its place, the old one is back at its name
    // or was last tried to be put back there.
    const Node* old_file = files.old_id && files.old_id != files.new_id ? find_id(files.old_id) : nullptr;
    if (old_file && !same_path(old_file->path, files.old_path) && !new_file_in_place(files) &&
        !(last_move && last_move->error != 0 && same_path(last_move->path, old_file->path) &&
          same_path(last_move->other, files.old_path)))
        broken.push_back("the old file was left at " + old_file->path + " without a try to put it back");
    return broken;
}

std::vector<std::string> broken_by_runs(const RunFiles& files, const std::string& final_path,
                                        const std::vector<RunRecord>& runs) {
    std::vector<std::string> broken;
    bool new_started = false;
    for (const Started& started : world().spawns) new_started |= files.new_id && started.id == files.new_id;
    if (files.new_id && !new_file(files)) broken.push_back("the new file is gone");
    if (files.old_id && files.old_id != files.new_id && !find_id(files.old_id) && !new_started)
        broken.push_back("the old file is gone and no run started the new one");
    // Untagged, the program is at the final path; tagged, it is the tagged
    // file, and the final path holds at most a stale copy, which goes.
    if (same_path(files.old_path, final_path) && !has_file(final_path))
        broken.push_back("no program at the final path");

    for (const RunRecord& run : runs) {
        const Call* last_report = nullptr;
        bool success = false;
        int started_new = 0, starts = 0;
        for (const Call& call : run.calls) {
            if (call.op == Op::console || (call.op == Op::append && !call.other.empty())) last_report = &call;
            success |= call.op == Op::append && starts_with(message_of(call), "Done");
            if (call.op == Op::spawn && call.error == 0) {
                starts++;
                started_new += files.new_id && call.id == files.new_id;
            }
        }
        if (run.status == 0 && !success) broken.push_back(run.name + " ended with status 0 without its success entry");
        if (run.status == 0 && (starts != 1 || started_new != 1))
            broken.push_back(run.name + " ended with status 0 but did not start the new file");
        if (run.status != 0 && (!last_report || last_report->other.find(", exit.") == std::string::npos))
            broken.push_back(run.name + " ended with status " + std::to_string(run.status) +
                             " without its failure entry");
    }
    return broken;
}

}  // namespace fake
