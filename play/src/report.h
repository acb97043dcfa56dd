// How quenderbal_play writes what happens: with --events one JSON object per
// line on standard output, the result last; without, plain lines on
// standard error, one per event.
#pragma once

#include <string>

#include "quenderbal/play.h"

namespace quenderbal {

std::string event_json(const Event& event);
// Exactly four fields: played, updated, kind, reason.
std::string result_json(const Result& result);
std::string event_line(const Event& event);

}  // namespace quenderbal
