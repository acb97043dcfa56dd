/*
 * Maps each Kind to a fixed text through one switch; the results are string literals, so callers
 * must not free them.
 */
#include "quenderbal/play.h"

namespace quenderbal {

const char* kind_name(Kind kind) {
    switch (kind) {
    case Kind::none: return "none";
    case Kind::held: return "held";
    case Kind::denied: return "denied";
    case Kind::cannot_start: return "cannot-start";
    case Kind::hash_mismatch: return "hash-mismatch";
    case Kind::not_a_program: return "not-a-program";
    case Kind::arguments_refused: return "arguments-refused";
    case Kind::batch_arguments: return "batch-arguments";
    case Kind::lock_timeout: return "lock-timeout";
    case Kind::helper_missing: return "helper-missing";
    case Kind::update_failed: return "update-failed";
    case Kind::cancelled: return "cancelled";
    case Kind::usage: return "usage";
    }
    // A value that matches no case, such as one cast from an integer, still gets a valid string.
    return "update-failed";
}

}  // namespace quenderbal
