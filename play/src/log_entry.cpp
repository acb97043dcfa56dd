/*
 * Cuts the newest entry out of log text and flattens text to a single line.
 */
#include "log_entry.h"

namespace quenderbal {

std::string last_entry(const std::string& text) {
    const std::string prefix = "quenderbal_helper: ";
    // The empty line must come before the prefix, so the same words inside a message start no
    // entry.
    size_t at = text.rfind("\r\n\r\n" + prefix);
    if (at != std::string::npos) return text.substr(at + 4);
    return text.compare(0, prefix.size(), prefix) == 0 ? text : "";
}

std::string one_line(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        // CR LF counts as one break, giving one blank.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') i++;
        out += text[i] == '\r' || text[i] == '\n' ? ' ' : text[i];
    }
    return out;
}

}  // namespace quenderbal
