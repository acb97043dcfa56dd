// Names, as Windows looks a path up: by its characters, not its bytes. Letters
// in either case are one, both slashes separate, and a double-byte character
// is taken whole, so that its second byte (which may be 'A' or '\') stays what
// it is.
#include "fake_internal.h"
#include "platform.h"

namespace fake {

bool is_lead_byte(unsigned char c) { return (c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc); }

static bool is_separator(char c) { return c == '\\' || c == '/'; }

// The byte a character of one byte is looked up by.
static char folded(char c) {
    if (c == '/') return '\\';
    if (c >= 'A' && c <= 'Z') return (char)(c - 'A' + 'a');
    return c;
}

// Walks the size bytes of a path a character at a time: step(i, n) for the
// character at i, n bytes long (2 for a double-byte character, else 1), until
// step returns false. Only a character of one byte can be a letter or a
// separator. Returns where the walk ended: size when the path ends on a
// character's end, size + 1 when its last byte begins a double-byte
// character, less when step stopped it.
template <typename Step>
static size_t walk(const char* path, size_t size, Step step) {
    size_t i = 0;
    while (i < size) {
        const size_t n = is_lead_byte((unsigned char)path[i]) ? 2 : 1;
        if (!step(i, n)) break;
        i += n;
    }
    return i;
}

void fold_into(const char* path, size_t size, std::string& out) {
    out.assign(path, size);
    walk(out.data(), out.size(), [&out](size_t i, size_t n) {
        if (n == 1) out[i] = folded(out[i]);
        return true;
    });
}

std::string key(const std::string& path) {
    std::string out;
    fold_into(path.data(), path.size(), out);
    return out;
}

size_t last_separator(const std::string& path) {
    size_t last = std::string::npos;
    walk(path.data(), path.size(), [&path, &last](size_t i, size_t n) {
        if (n == 1 && is_separator(path[i])) last = i;
        return true;
    });
    return last;
}

void inner_separators(const std::string& path, std::vector<size_t>& out) {
    out.clear();
    walk(path.data(), path.size(), [&path, &out](size_t i, size_t n) {
        if (n == 1 && is_separator(path[i]) && i > 0) out.push_back(i);
        return true;
    });
}

bool ends_whole(const std::string& path) {
    return walk(path.data(), path.size(), [](size_t, size_t) { return true; }) == path.size();
}

// below goes on from above with a separator that is a character of its own.
bool is_below(const std::string& below, const std::string& above) {
    return below.size() > above.size() && below[above.size()] == '\\' && below.compare(0, above.size(), above) == 0 &&
           ends_whole(above);
}

// key(a) == key(b), without making either: a character of one byte compares
// as it is looked up, a double-byte one as its bytes. Folding keeps a lead
// byte what it is and makes none, so b splits into the same characters as a.
bool same_path(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    return walk(a.data(), a.size(), [&a, &b](size_t i, size_t n) {
               return n == 1 ? folded(a[i]) == folded(b[i]) : a.compare(i, n, b, i, n) == 0;
           }) >= a.size();
}

}  // namespace fake

// --- The platform's names -----------------------------------------------------

const char os_separator = '\\';

int os_is_separator(char c) { return fake::is_separator(c); }

int os_is_lead_byte(unsigned char c) { return fake::is_lead_byte(c); }
