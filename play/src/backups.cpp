/*
 * Builds and recognises the names under which old programs are kept. One rule for where the
 * extension starts serves both directions: backup_name inserts a tag there, and backup_tags cuts
 * the tag out of a folder's file names by comparing what stands before and after it. Only text
 * that passes is_launcher_tag is kept, and the sort by made_before relies on that.
 */
#include "backups.h"

#include <algorithm>

namespace quenderbal {

size_t last_separator(const std::string& path) { return path.find_last_of("\\/"); }

namespace {

size_t extension_at(const std::string& path) {
    size_t name = last_separator(path) + 1;  // 0 without a separator
    size_t dot = path.rfind('.');
    // A dot in a folder name starts no extension: in "v1.2\game" the dot is at 2 and the name at
    // 5, so the tag goes at the very end.
    return dot == std::string::npos || dot < name ? path.size() : dot;
}

}  // namespace

std::string backup_name(const std::string& program, const std::string& tag) {
    size_t dot = extension_at(program);
    return program.substr(0, dot) + "-" + tag + program.substr(dot);
}

bool is_launcher_tag(const std::string& tag) {
    auto digits = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; i++)
            if (tag[i] < '0' || tag[i] > '9') return false;
        return to > from;
    };
    // The length is tested first, so that tag[8] and the digit ranges stay inside the string.
    if (tag.size() < 15 || tag[8] != 'T' || !digits(0, 8) || !digits(9, 15)) return false;
    // A suffix has one to four digits, which keeps std::stol in made_before within range; a bare
    // "-" fails because digits() refuses an empty range.
    return tag.size() == 15 || (tag[15] == '-' && tag.size() <= 20 && digits(16, tag.size()));
}

bool made_before(const std::string& a, const std::string& b) {
    // Both tags must have passed is_launcher_tag, as std::stol throws on text without a number. No
    // suffix counts as 1, and comparing numbers puts -10 after -9.
    auto number = [](const std::string& tag) { return tag.size() > 16 ? std::stol(tag.substr(16)) : 1L; };
    int by_time = a.compare(0, 15, b, 0, 15);
    return by_time != 0 ? by_time < 0 : number(a) < number(b);
}

std::vector<std::string> backup_tags(const std::string& program, const std::vector<std::string>& names) {
    // The file name with an empty tag, "game-.exe": the tag goes at its dot.
    std::string untagged = backup_name(program.substr(last_separator(program) + 1), "");
    size_t at = extension_at(untagged), tail = untagged.size() - at;
    std::vector<std::string> tags;
    for (const std::string& name : names) {
        // A name must be longer than the untagged one, so the parts before and after the tag
        // cannot overlap and the tag is not empty.
        if (name.size() <= untagged.size() || name.compare(0, at, untagged, 0, at) != 0 ||
            name.compare(name.size() - tail, tail, untagged, at, tail) != 0)
            continue;
        std::string tag = name.substr(at, name.size() - untagged.size());
        if (is_launcher_tag(tag)) tags.push_back(tag);
    }
    std::sort(tags.begin(), tags.end(), made_before);
    return tags;
}

}  // namespace quenderbal
