// What the helper may pass to the system, checked on every call of a fuzzed
// run against the platform double. Anything the helper must never do ends
// the process with abort(), which libFuzzer reports as a finding together
// with the input that caused it.
#pragma once

#include <string>
#include <vector>

namespace fuzz_checks {

// Checks every call of the next run, made with these arguments after the
// helper's own name (the checks derive the pass-through arguments, the tag
// and the log path from them). FUZZ_RUN_TRACE=1 prints each call.
void watch_calls(const std::vector<std::string>& args);

// The directory the helper lives in, as it derives it: the own path up to
// its last backslash ("" when there is none).
std::string helper_directory();

// Reports a broken property and aborts.
[[noreturn]] void violation(const std::string& what);

}  // namespace fuzz_checks
