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
//                    d delete, a append, s spawn, o own path; mask in hex,
//                    bit n for the n-th call
// Anything else is ignored. Values end at a zero byte.
//
// Besides what the platform checks on every call (fuzz_platform.cpp), after
// the run: the status is 0 or 1; 0 exactly when one program was started; a
// failure says so somewhere; the new program is what was started; the target
// is never lost; and until the target has taken its place, the file it
// replaces is not lost either and is back under its name, unless moving it
// back was the last thing tried and failed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_platform.h"

namespace {

namespace fw = fuzz_world;

const size_t kMaxExpanded = 10000;  // bytes one r or m line may add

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

void inject(const std::string& value) {
    if (value.empty()) return;
    static const std::string ops = "mdaso";
    static const fw::Op kinds[] = {fw::OP_MOVE, fw::OP_DELETE, fw::OP_APPEND, fw::OP_SPAWN, fw::OP_OWN_PATH};
    size_t op = ops.find(value[0]);
    size_t colon = value.find(':');
    if (op == std::string::npos || colon == std::string::npos) return;
    fw::Injection& injection = fw::world().inject[kinds[op]];
    injection.mask = (unsigned)strtoul(value.substr(1, colon - 1).c_str(), nullptr, 16);
    injection.code = strtoul(value.substr(colon + 1).c_str(), nullptr, 10);
    if (injection.code == 0) injection.code = 5;  // 0 would mean success
}

void decode(const std::string& input) {
    std::vector<std::string> lines;
    for (size_t at = 0; at <= input.size();) {
        size_t end = input.find('\n', at);
        if (end == std::string::npos) end = input.size();
        std::string line = input.substr(at, end - at);
        lines.push_back(line.c_str());  // a value ends at a zero byte, as C strings do
        at = end + 1;
    }
    // The own path first: names in the helper directory hang on it.
    for (const auto& line : lines)
        if (!line.empty() && line[0] == 'o') fw::world().own_path = line.substr(1);
    fw::add(fw::world().own_path, false);
    const std::string directory = fw::helper_directory() + "\\";

    auto& args = fw::world().args;
    for (const auto& line : lines) {
        if (line.empty()) continue;
        std::string value = line.substr(1);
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
        case 'f': fw::add(directory + value, false); break;
        case 'd': fw::add(directory + value, true); break;
        case 'F': fw::add(value, false); break;
        case 'D': fw::add(value, true); break;
        case 'x': inject(value); break;
        default: break;
        }
    }
}

// The id of the file a switch value names in the helper directory, or 0.
int id_named_by(const std::string& switch_text, const char* prefix, std::string* path) {
    if (switch_text.compare(0, 4, prefix) != 0) return 0;
    *path = fw::helper_directory() + "\\" + switch_text.substr(4);
    const fw::Node* node = fw::find(*path);
    return node && !node->directory ? node->id : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fw::reset();
    decode(std::string(reinterpret_cast<const char*>(data), size));

    const auto& args = fw::world().args;
    int output_id = 0, target_id = 0;
    std::string output_path, target_path;  // as the helper composes them
    if (args.size() >= 4) {
        output_id = id_named_by(args[args.size() - 3], "/MO=", &output_path);
        target_id = id_named_by(args[args.size() - 2], "/MT=", &target_path);
    }

    int status = fw::run();
    const fw::World& w = fw::world();

    if (status != 0 && status != 1) fw::violation("exit status " + std::to_string(status));
    int started = 0;
    for (const auto& spawn : w.spawns) started += spawn.started;
    if (w.spawns.size() > 1) fw::violation("more than one start");
    if ((status == 0) != (started == 1)) fw::violation("status " + std::to_string(status) + " with " +
                                                       std::to_string(started) + " programs started");
    if (status == 1 && w.reports == 0) fw::violation("a failed run that reported nothing");
    if (w.sleeps > 2) fw::violation(std::to_string(w.sleeps) + " waits");

    if (status == 0) {
        if (target_id == 0) fw::violation("started without a target file");
        const fw::Node* started_file = fw::find(w.spawns.back().program);
        if (!started_file || started_file->id != target_id)
            fw::violation("started " + w.spawns.back().program + ", which is not the target");
    }
    bool target_moved = false;
    for (int id : w.moved_ids) target_moved |= target_id != 0 && id == target_id;
    if (target_id && !fw::find_id(target_id)) fw::violation("the target file is gone");
    if (output_id && !target_moved) {
        // Moved aside and the target never came: it is put back, or at least
        // that was the last thing tried.
        const fw::Node* output = fw::find_id(output_id);
        if (!output) fw::violation("the output file is gone though the target never took its place");
        if (!fw::same_path(output->name, output_path) &&
            (w.moves.empty() || !fw::same_path(w.moves.back().from, output->name) ||
             !fw::same_path(w.moves.back().to, output_path)))
            fw::violation("the output file was left at " + output->name + " without a try to move it back");
    }
    fw::reset();  // nothing left allocated between runs, so libFuzzer sees no leak
    return 0;
}
