"""A launcher's Play through the binding, as a console program: what a
studio's launcher does when the player presses Play, and the command the kit's
check-launcher runs against it.

    python play_sample.py [--program NAME] [--new NAME] [--log PATH] [--sha256 HEX] GAME_DIR [--] [game arguments...]

Events go to standard error, one line each; the exit status is the result's
(0 the game started, updated where there was a new program; 1 the update
failed or was skipped and the old game started; 2 nothing started).
quenderbal_play.exe is looked for beside the package's __init__.py.
"""

import os
import sys

# The package beside this directory (bindings/python), before an installed one.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from quenderbal_play import PlayError, play  # noqa: E402


# guide:begin play
def play_game(game_dir, game_args, say, **options):
    result = play(game_dir, game_args, on_event=lambda e: say(e.message), **options)
    if not result.played:
        say("%s: %s (nothing was started)" % (result.kind, result.reason))
    elif result.kind != "none":
        say("%s: %s (the old version plays)" % (result.kind, result.reason))
    return result.exit_status  # 0 played (result.updated: the new version), 1 the old version, 2 nothing
# guide:end play


USAGE = ("usage: play_sample.py [--program NAME] [--new NAME] [--log PATH] [--sha256 HEX] GAME_DIR [--] "
         "[game arguments...]")
OPTIONS = {"--program": "program", "--new": "new_file", "--log": "log", "--sha256": "sha256"}


def main(args):
    options = {}
    i = 0
    while i < len(args) and args[i] in OPTIONS:
        options[OPTIONS[args[i]]] = args[i + 1] if i + 1 < len(args) else None
        i += 2
    if i >= len(args) or any(not value for value in options.values()):
        print(USAGE, file=sys.stderr)
        return 2
    game_dir = args[i]
    i += 1
    if i < len(args) and args[i] == "--":
        i += 1

    def say(line):
        print("play_sample:", line, file=sys.stderr)

    try:
        return play_game(game_dir, args[i:], say, **options)
    except (OSError, PlayError) as error:
        say(error)  # quenderbal_play is missing, or ended without a result
        return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
