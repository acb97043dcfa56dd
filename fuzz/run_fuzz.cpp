// The whole run on arbitrary command lines, own paths, files and failures.
//
// An input is a text of lines, each a kind letter and its value:
//   a<text>          one argument (after the helper's own name)
//   r<n>:<text>      one argument: text n times over
//   m<n>:<text>      n arguments, each text
//   o<path>          the helper's own path (default D:\apps\quenderbal_helper.exe)
//   f<name>, d<name> a file, a directory in the helper directory
//   F<path>, D<path> a file, a directory anywhere
//   x<op><mask>:<code>
//                    calls of op fail with the last-error code: op m move,
//                    d delete, a append, s spawn, o own path, p the log
//                    probe; mask in hex,
//                    bit n for the n-th call
// Anything else is ignored. Values end at a zero byte.
//
// The run goes against the platform double (tests/double/fake_platform.h).
// What the helper passes to the system is checked on every call
// (call_checks.cpp); the log, the exit status and the files are judged by the
// rules every run keeps (tests/double/run_rules.h); besides, a run waits at
// most twice and never takes a directory for the new program.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "call_checks.h"
#include "fake_platform.h"
#include "run_rules.h"

namespace {

using fuzz_checks::violation;

const size_t kMaxExpanded = 10000;  // bytes one r or m line may add
// The longest value of an o, f, d, F or D line; longer ones are cut. As
// long as the longest path the helper keeps (its log path's), so that paths
// too long for it are still tried. The double keeps every directory above a
// file, so a longer path would cost the square of its length in the double,
// not in the helper: a path of 4,000 separators took 1.7 s a run under ASan,
// and libFuzzer reports a run as slow, or a hang, by its time.
const size_t kMaxPath = 1024;

// Reads a decimal count followed by ':'; the rest goes to *text.
bool count_and_text(const std::string& value, size_t* count, std::string* text) {
    size_t colon = value.find(':');
    if (colon == std::string::npos || colon == 0 || colon > 6) return false;
    size_t n = 0;
    for (size_t i = 0; i < colon; i++) {
        if (value[i] < '0' || value[i] > '9') return false;
        n = n * 10 + (size_t)(value[i] - '0');
    }
    *count = n;
    *text = value.substr(colon + 1);
    return true;
}

// Calls of an operation that fail: bit n of the mask for its n-th call (from 0).
struct Injection {
    unsigned mask = 0;
    unsigned long code = 0;
    unsigned calls = 0;
};
std::map<fake::Op, Injection> injections;

void inject(const std::string& value) {
    if (value.empty()) return;
    static const std::string ops = "mdasop";
    static const fake::Op kinds[] = {fake::Op::move,  fake::Op::remove,   fake::Op::append,
                                     fake::Op::spawn, fake::Op::own_path, fake::Op::probe};
    size_t op = ops.find(value[0]);
    size_t colon = value.find(':');
    if (op == std::string::npos || colon == std::string::npos) return;
    Injection& injection = injections[kinds[op]];
    injection.mask = (unsigned)strtoul(value.substr(1, colon - 1).c_str(), nullptr, 16);
    injection.code = strtoul(value.substr(colon + 1).c_str(), nullptr, 10);
    if (injection.code == 0) injection.code = 5;  // 0 would mean success
}

unsigned long injected(const fake::Call& call) {
    Injection& injection = injections[call.op];
    unsigned n = injection.calls++;
    return n < 32 && (injection.mask >> n) & 1 ? injection.code : 0;
}

// Sets up the world and returns the arguments.
std::vector<std::string> decode(const std::string& input) {
    std::vector<std::string> lines;
    for (size_t at = 0; at <= input.size();) {
        size_t end = input.find('\n', at);
        if (end == std::string::npos) end = input.size();
        std::string line = input.substr(at, end - at);
        lines.push_back(line.c_str());  // a value ends at a zero byte, as C strings do
        at = end + 1;
    }
    // The own path first: names in the helper directory hang on it.
    std::string own_path = fake::kOwnPath;
    for (const auto& line : lines)
        if (!line.empty() && line[0] == 'o') own_path = line.substr(1, kMaxPath);
    fake::reset(own_path);
    injections.clear();
    fake::world().inject = injected;
    const std::string directory = fuzz_checks::helper_directory() + "\\";

    // Files put there before the run are never empty: an empty file at the
    // log path would be one the helper made itself.
    const std::string kContent = "before the run";
    std::vector<std::string> args;
    for (const auto& line : lines) {
        if (line.empty()) continue;
        std::string value = line.substr(1);
        if (strchr("fdFD", line[0])) value.resize(std::min(value.size(), kMaxPath));
        size_t count;
        std::string text;
        switch (line[0]) {
        case 'a': args.push_back(value); break;
        case 'r':
            if (count_and_text(value, &count, &text) && !text.empty()) {
                std::string repeated;
                for (size_t i = 0; i < count && repeated.size() + text.size() <= kMaxExpanded; i++) repeated += text;
                args.push_back(repeated);
            }
            break;
        case 'm':
            if (count_and_text(value, &count, &text))
                for (size_t i = 0, added = 0; i < count && added <= kMaxExpanded; i++, added += text.size() + 1)
                    args.push_back(text);
            break;
        case 'f': fake::put_file(directory + value, kContent); break;
        case 'd': fake::put_directory(directory + value); break;
        case 'F': fake::put_file(value, kContent); break;
        case 'D': fake::put_directory(value); break;
        case 'x': inject(value); break;
        default: break;
        }
    }
    return args;
}

// The path a switch value names in the helper directory, or "" when the
// argument is no such switch.
std::string named_by(const std::string& switch_text, const char* prefix) {
    if (switch_text.compare(0, 4, prefix) != 0) return std::string();
    return fuzz_checks::helper_directory() + "\\" + switch_text.substr(4);
}

size_t count_calls(fake::Op op) {
    size_t n = 0;
    for (const auto& call : fake::world().calls) n += call.op == op;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> args = decode(std::string(reinterpret_cast<const char*>(data), size));

    // The files the command line names in the helper directory, as the
    // helper composes their paths.
    std::string output_path, target_path;
    if (args.size() >= 4) {
        output_path = named_by(args[args.size() - 3], "/MO=");
        target_path = named_by(args[args.size() - 2], "/MT=");
    }
    const fake::RunFiles files = fake::note_run_files(output_path, target_path);
    const fake::Node* target_node = files.new_id ? fake::find_id(files.new_id) : nullptr;
    const bool target_is_directory = target_node && target_node->directory;

    fuzz_checks::watch_calls(args);
    auto check_call = fake::world().watch;
    fake::world().watch = [&](const fake::Call& call) {
        check_call(call);
        for (const auto& broken : fake::broken_by_call(files, call)) violation(broken);
    };
    int status = fake::run(args);
    const fake::World& w = fake::world();

    if (!w.exited && status != 0) violation("helper_main returned " + std::to_string(status));
    for (const auto& broken : fake::broken_by_run(files, status)) violation(broken);
    if (count_calls(fake::Op::sleep) > 2) violation(std::to_string(count_calls(fake::Op::sleep)) + " waits");
    // A directory never takes the program's place, nor does anything move for it.
    if (target_is_directory && (status == 0 || count_calls(fake::Op::move) > 0))
        violation("a directory was taken as the new program");
    fake::reset();  // nothing left allocated between runs, so libFuzzer sees no leak
    return 0;
}
