// When Play runs the helper again after another program held a file of the
// update (a scanner checking the download, most often), and how long it
// waits first: half a second, doubling, at most four, while a run more ends
// within the retry time counted from the first attempt.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quenderbal {

unsigned backoff_ms(int waits_before);

// The wait before the next attempt in milliseconds, or 0 when there is none.
unsigned next_wait_ms(int waits_before, double elapsed_s, double last_run_s, double budget_s);

// The file that a failed run could not move because another program held
// it, from its log entry "quenderbal_helper: Failed to rename '<from>' to
// '<to>', error 13: ...": <from>, when both names are among the paths this
// update moves (compared by key: as Windows compares paths). "" otherwise.
std::string file_in_use(const std::string& entry, const std::vector<std::string>& moved,
                        const std::function<std::string(const std::string&)>& key);

// Whether entry is a failed move with error 13 at all (held, or nobody may
// change the folder).
bool is_error_13(const std::string& entry);

}  // namespace quenderbal
