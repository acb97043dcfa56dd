// The record of every call and the failures planned for them: each platform
// call begins here, is recorded, is shown to the watcher and is asked of the
// injector whether it fails.
#include <algorithm>
#include <cstring>
#include <memory>

#include "fake_internal.h"

namespace fake {

// The word, then one or two paths, each after a blank, made in one piece.
static std::string words(const char* word, const std::string& first, const std::string* second = nullptr) {
    const size_t word_size = strlen(word);
    std::string out;
    out.reserve(word_size + 1 + first.size() + (second ? 1 + second->size() : 0));
    out.append(word, word_size).append(1, ' ').append(first);
    if (second) out.append(1, ' ').append(*second);
    return out;
}

std::string describe(const Call& call) {
    switch (call.op) {
    case Op::own_path: return "own path";
    case Op::status: return words("status", call.path);
    case Op::move: return words("move", call.path, &call.other);
    case Op::remove: return words("delete", call.path);
    case Op::same_file: return words("same file", call.path, &call.other);
    case Op::probe: return words("probe", call.path);
    case Op::append: return words("append", call.path);
    case Op::console: return "console";
    case Op::sleep: return "sleep " + std::to_string(call.number);
    case Op::spawn: return words("spawn", call.path);
    case Op::exit: break;
    }
    return "exit " + std::to_string(call.number);
}

std::vector<std::string> actions() {
    std::vector<std::string> out;
    out.reserve(the_world.calls.size());
    for (const auto& call : the_world.calls)
        if (call.op == Op::move || call.op == Op::remove || call.op == Op::sleep || call.op == Op::spawn)
            out.push_back(describe(call));
    return out;
}

// Neither the watcher nor the injector makes calls, so the recorded call
// stays in place while they look at it.
unsigned long begin(Call&& made) {
    the_world.calls.push_back(std::move(made));
    const Call& call = the_world.calls.back();
    if (the_world.watch) the_world.watch(call);
    switch (call.op) {
    case Op::own_path:
    case Op::move:
    case Op::remove:
    case Op::probe:
    case Op::append:
    case Op::spawn: return the_world.inject ? the_world.inject(call) : 0;
    default: return 0;
    }
}

unsigned long fail_call(unsigned long code) {
    the_world.calls.back().error = code;
    return code;
}

void fail_calls(const std::vector<Failure>& rows) {
    auto seen = std::make_shared<std::map<std::pair<Op, std::string>, int>>();
    the_world.inject = [rows, seen](const Call& call) -> unsigned long {
        int n = ++(*seen)[{call.op, key(call.path)}];
        for (const auto& row : rows) {
            if (row.op != call.op || !same_path(row.path, call.path)) continue;
            if (row.calls.empty() || std::find(row.calls.begin(), row.calls.end(), n) != row.calls.end())
                return row.code;
        }
        return 0;
    };
}

}  // namespace fake
