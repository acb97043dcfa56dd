// When the launcher runs the helper again after a failed update, and how long
// it waits first. A scanner (Defender checking the fresh download, a sync tool)
// can hold a new program for seconds, longer than the helper's own three
// attempts one second apart; such a hold ends by itself, so the launcher
// tries again for a while. Plain standard C++, so that the tests can check
// the decisions on any system; whether the file's folder accepts a new file,
// the other half of the decision, is asked of Windows (launcher.cpp).
#pragma once

#include <string>
#include <vector>

// How long, by default, an update held by another program is tried again, in
// seconds: reported holds by scanners last from one or two seconds to about
// thirty (a scanner and a sync tool after each other); updaters settled on
// budgets of five to twenty seconds. Twenty catch most of them and keep a
// player who clicked Play waiting no longer than a slow game start.
const double kDefaultRetrySeconds = 20;

// The waits between the runs, in milliseconds: half a second, doubling, at
// most four seconds.
inline unsigned backoff_ms(int waits_before) {
    unsigned ms = 500;
    for (int i = 0; i < waits_before && ms < 4000; i++) ms *= 2;
    return ms < 4000 ? ms : 4000;
}

// path as Windows compares names, as far as the text tells: either
// separator, no "\\?\" prefix, no repeated or trailing separator, letters
// upper-cased by upper (the system's rules on Windows, CharUpperBuffW). What
// the file system tells ("." and ".." resolved, a relative name made full, a
// short name made long) is the caller's to apply first.
// Text of either width: the launcher keys the wide form, where no byte of a
// double-byte character can pass for a separator.
template <class String, class Upper>
String path_key(const String& path, Upper upper) {
    const typename String::value_type sep = '\\';
    size_t at = path.size() >= 4 && path[0] == sep && path[1] == sep && path[2] == '?' && path[3] == sep ? 4 : 0;
    String key;
    for (; at < path.size(); at++) {
        typename String::value_type c = path[at] == '/' ? sep : path[at];
        // A UNC path's two leading separators stay.
        if (c == sep && key.size() > 1 && key.back() == sep) continue;
        key += c;
    }
    while (key.size() > 1 && key.back() == sep && key[key.size() - 2] != ':') key.pop_back();
    return upper(key);
}

// The file that a failed run could not move because it was in use, from the
// run's last log entry "quenderbal_helper: Failed to rename '<from>' to
// '<to>', error 13: ...": <from>, as the entry names it, when both <from>
// and <to> are among the paths this update moves (the program, the new file,
// the backup). Paths are compared by key (path_key and what the file system
// tells), so that a launcher whose directory is written otherwise than the
// helper writes it (other case, other separators, a short name) still knows
// its files. "" for any other entry: another error number (a file missing, a
// name taken, a full disk), another message (a name refused, a program that
// does not start), or none. Error 13 also stands for a folder nobody may
// change, which the caller tells apart.
template <class Key>
std::string file_in_use(const std::string& entry, const std::vector<std::string>& moved, Key key) {
    const std::string begin = "quenderbal_helper: Failed to rename '", to = "' to '", error = "', error 13: ";
    if (entry.compare(0, begin.size(), begin) != 0) return "";
    std::vector<std::string> keys;
    for (const std::string& path : moved) keys.push_back(key(path));
    auto moves = [&](const std::string& path) {
        for (const std::string& k : keys)
            if (k == key(path)) return true;
        return false;
    };
    // A name may hold "' to '" itself: every split is tried.
    for (size_t at = entry.find(to, begin.size()); at != std::string::npos; at = entry.find(to, at + 1)) {
        std::string from = entry.substr(begin.size(), at - begin.size());
        for (size_t end = entry.find(error, at + to.size()); end != std::string::npos; end = entry.find(error, end + 1))
            if (moves(from) && moves(entry.substr(at + to.size(), end - at - to.size()))) return from;
    }
    return "";
}

// The wait before the next run, in milliseconds, or 0 when there is none:
// the next run begins after the wait and takes about as long as the last one,
// and it must end within the budget, counted from the first run's start.
inline unsigned next_wait_ms(int waits_before, double elapsed_s, double last_run_s, double budget_s) {
    unsigned ms = backoff_ms(waits_before);
    return elapsed_s + ms / 1000.0 + last_run_s <= budget_s ? ms : 0;
}
