"""A studio's launcher on the wheel, as small as it gets: Play for the game
directory named first, the game's arguments after it. Prints where the
package came from and the result, one line each; exits with the result's
status, 3 when quenderbal_play could not be started or gave no result."""
import json
import sys

import quenderbal_play

print("package", quenderbal_play.__file__, flush=True)
try:
    result = quenderbal_play.play(sys.argv[1], sys.argv[2:], on_event=lambda e: print("event", e.message, flush=True))
except quenderbal_play.PlayError as error:
    print("error", error, flush=True)
    sys.exit(3)
print("result", json.dumps({"played": result.played, "updated": result.updated, "kind": result.kind,
                            "reason": result.reason, "exitStatus": result.exit_status}), flush=True)
sys.exit(result.exit_status)
