/*
 * Turns events and results into text ending in a newline, ready to be written as it is.
 */
#include "report.h"

#include "json.h"

namespace quenderbal {

std::string event_json(const Event& event) {
    JsonObject o;
    o.text("event", event.name);
    if (!event.file.empty()) o.text("file", event.file);
    // A negative number of seconds means none applies, and the field is left out; 0 is still
    // written.
    if (event.seconds >= 0) o.number("seconds", event.seconds);
    o.text("message", event.message);
    return o.str() + "\n";
}

std::string result_json(const Result& result) {
    return JsonObject()
               .boolean("played", result.played)
               .boolean("updated", result.updated)
               .text("kind", kind_name(result.kind))
               .text("reason", result.reason)
               .str() +
           "\n";
}

std::string event_line(const Event& event) { return "quenderbal_play: " + event.message + "\n"; }

}  // namespace quenderbal
