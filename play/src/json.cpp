/*
 * Builds a JSON object as text, member by member, in body_, which starts as the opening brace.
 * Each public setter calls key(), appends its value and returns the object, so calls can be
 * chained. Names and text values both go through json_string, which relies on utf8_sequence to
 * tell whole characters from stray bytes.
 */
#include "json.h"

#include <cmath>
#include <cstdio>

namespace quenderbal {

namespace {

// The length of the UTF-8 sequence that starts at text[at], or 0 when no
// well-formed one does (overlong forms, surrogates and cut sequences
// included).
size_t utf8_sequence(const std::string& text, size_t at) {
    unsigned char c = (unsigned char)text[at];
    if (c < 0x80) return 1;
    size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    // This length check must precede the read of text[at + 1]; a sequence cut off by the end
    // counts as malformed.
    if (length == 0 || at + length > text.size()) return 0;
    unsigned char second = (unsigned char)text[at + 1];
    unsigned char low = 0x80, high = 0xBF;
    // The second byte's range narrows after four lead bytes: E0 and F0 would otherwise admit
    // overlong forms, ED surrogates, and F4 values above U+10FFFF.
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
    if (second < low || second > high) return 0;
    for (size_t i = 2; i < length; i++)
        if (((unsigned char)text[at + i] & 0xC0) != 0x80) return 0;
    return length;
}

}  // namespace

std::string json_string(const std::string& value) {
    std::string out = "\"";
    for (size_t at = 0; at < value.size();) {
        unsigned char c = (unsigned char)value[at];
        size_t length = utf8_sequence(value, at);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so the bytes E2 82 41 give two U+FFFD and keep the A.
            at++;
            continue;
        }
        if (length > 1) {
            out.append(value, at, length);
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += (char)c;
        }
        at += length;
    }
    return out + "\"";
}

void JsonObject::key(const std::string& name) {
    // A body longer than its opening brace already holds a member, so a comma is due.
    if (body_.size() > 1) body_ += ',';
    body_ += json_string(name) + ':';
}

JsonObject& JsonObject::text(const std::string& name, const std::string& value) {
    key(name);
    body_ += json_string(value);
    return *this;
}

JsonObject& JsonObject::number(const std::string& name, double value) {
    key(name);
    // JSON has no NaN or infinity; a whole number is written without a dot.
    char written[32];
    // For example, 2 is written as 2 and 0.5 as 0.500.
    if (!std::isfinite(value))
        snprintf(written, sizeof written, "null");
    else if (value == std::floor(value) && std::fabs(value) < 1e15)
        snprintf(written, sizeof written, "%.0f", value);
    else
        snprintf(written, sizeof written, "%.3f", value);
    body_ += written;
    return *this;
}

JsonObject& JsonObject::boolean(const std::string& name, bool value) {
    key(name);
    body_ += value ? "true" : "false";
    return *this;
}

}  // namespace quenderbal
