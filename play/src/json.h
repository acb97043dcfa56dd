// A small writer of one-line JSON objects (RFC 8259): the events and the
// result that quenderbal_play prints with --events. Strings go in as UTF-8
// and are escaped where the RFC requires it; bytes that are no UTF-8 become
// U+FFFD, so that every line is valid JSON whatever a log held.
#pragma once

#include <string>

namespace quenderbal {

class JsonObject {
public:
    JsonObject& text(const std::string& key, const std::string& value);
    JsonObject& number(const std::string& key, double value);
    JsonObject& boolean(const std::string& key, bool value);
    std::string str() const { return body_ + "}"; }

private:
    void key(const std::string& name);
    std::string body_ = "{";
};

// value as a JSON string, quotes included.
std::string json_string(const std::string& value);

}  // namespace quenderbal
