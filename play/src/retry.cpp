/*
 * Decides from elapsed times and the helper's log text whether another attempt is worthwhile;
 * nothing here sleeps or starts the helper.
 */
#include "retry.h"

namespace quenderbal {

// Gives 500, 1000, 2000 and then 4000 for every later count; the loop stops at the cap, so a large
// count can't overflow.
unsigned backoff_ms(int waits_before) {
    unsigned ms = 500;
    for (int i = 0; i < waits_before && ms < 4000; i++) ms *= 2;
    return ms < 4000 ? ms : 4000;
}

unsigned next_wait_ms(int waits_before, double elapsed_s, double last_run_s, double budget_s) {
    unsigned ms = backoff_ms(waits_before);
    // The last run's length stands in for the next one's. After two waits, 5 s elapsed and a 3 s
    // run, a 10 s budget just allows 2000 ms.
    return elapsed_s + ms / 1000.0 + last_run_s <= budget_s ? ms : 0;
}

namespace {
const std::string kRenameFailed = "quenderbal_helper: Failed to rename '";
const std::string kError13 = "', error 13: ";
}  // namespace

bool is_error_13(const std::string& entry) {
    return entry.compare(0, kRenameFailed.size(), kRenameFailed) == 0 && entry.find(kError13) != std::string::npos;
}

std::string file_in_use(const std::string& entry, const std::vector<std::string>& moved,
                        const std::function<std::string(const std::string&)>& key) {
    const std::string to = "' to '";
    if (entry.compare(0, kRenameFailed.size(), kRenameFailed) != 0) return "";
    std::vector<std::string> keys;
    // Keys of the moved paths are computed once, since each split below may be compared with all
    // of them.
    for (const std::string& path : moved) keys.push_back(key(path));
    auto moves = [&](const std::string& path) {
        std::string k = key(path);
        for (const std::string& mine : keys)
            if (mine == k) return true;
        return false;
    };
    // A name may hold "' to '" itself: every split is tried.
    for (size_t at = entry.find(to, kRenameFailed.size()); at != std::string::npos; at = entry.find(to, at + 1)) {
        std::string from = entry.substr(kRenameFailed.size(), at - kRenameFailed.size());
        for (size_t end = entry.find(kError13, at + to.size()); end != std::string::npos;
             end = entry.find(kError13, end + 1))
            if (moves(from) && moves(entry.substr(at + to.size(), end - at - to.size()))) return from;
    }
    return "";
}

}  // namespace quenderbal
