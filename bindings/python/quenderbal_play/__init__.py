"""quenderbal_play for Python: starts the program with --events, hands its
events to a callback and returns its result. Everything Play does (the turn,
retries, checks, the helper, the game) is the program's; this module only
starts it and reads what it says.

    from quenderbal_play import play
    result = play("C:\\Games\\Quenderbal", ["-windowed"], on_event=print)
    if not result.played: ...

play() blocks its caller: from a UI, run it on a worker thread, or await
play_async() on an event loop.
"""

from __future__ import annotations

import asyncio
import json
import os
import subprocess
import sys
import threading
from dataclasses import dataclass
from typing import IO, Callable, List, Optional, Sequence

__all__ = ["PlayEvent", "PlayResult", "PlayError", "KINDS", "DEFAULT_EXECUTABLE", "command_words", "play",
           "play_async"]

WINDOWS = sys.platform == "win32"
DEFAULT_EXECUTABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                  "quenderbal_play.exe" if WINDOWS else "quenderbal_play")

KINDS = ("none", "held", "denied", "cannot-start", "hash-mismatch", "not-a-program", "arguments-refused",
         "batch-arguments", "lock-timeout", "helper-missing", "update-failed", "cancelled", "usage")


@dataclass(frozen=True)
class PlayEvent:
    """Something Play did or waits for: event is a stable snake-case name
    (waiting_for_turn, helper_started, game_started, ...), message one line
    for a person."""

    event: str
    message: str
    file: Optional[str] = None
    seconds: Optional[float] = None


@dataclass(frozen=True)
class PlayResult:
    """played: a game was started; updated: the new program is in place and
    was started; kind: one of KINDS ("none" when all went as asked); reason:
    why, empty for "none"; exit_status: 0 as asked, 1 the update failed or
    was skipped and the game started as it was, 2 usage, cancelled or
    nothing started."""

    played: bool
    updated: bool
    kind: str
    reason: str
    exit_status: int


class PlayError(RuntimeError):
    """The program ended without its result line."""

    def __init__(self, message: str, exit_status: Optional[int], stderr: str) -> None:
        super().__init__(message)
        self.exit_status = exit_status
        self.stderr = stderr


EventCallback = Callable[[PlayEvent], None]


def _seconds(value: float) -> str:
    # The program takes plain decimal seconds only (no exponent).
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not 0 <= value <= 3600:
        raise ValueError("retry_for must be a number of seconds from 0 to 3600, not %r" % (value,))
    return ("%.3f" % value).rstrip("0").rstrip(".")


def command_words(game_dir: str, game_args: Sequence[str] = (), *, program: Optional[str] = None,
                  new_file: Optional[str] = None, log: Optional[str] = None, retry_for: Optional[float] = None,
                  sha256: Optional[str] = None) -> List[str]:
    """The program's words: --events, the options given, GAME_DIR, -- and the
    game's arguments, each a word of its own."""
    if isinstance(game_args, str):
        raise TypeError("game_args is a sequence of arguments, not one string")
    words = ["--events"]
    for option, value in (("--program", program), ("--new", new_file), ("--log", log), ("--sha256", sha256)):
        if value is not None:
            words += [option, value]
    if retry_for is not None:
        words += ["--retry-for", _seconds(retry_for)]
    for arg in game_args:
        if not isinstance(arg, str):
            raise TypeError("every game argument must be a string, not %r" % (arg,))
    return words + [os.fspath(game_dir), "--"] + list(game_args)


class _Reader:
    """Reads the program's lines: events to the callback, the result kept."""

    def __init__(self, on_event: Optional[EventCallback]) -> None:
        self.on_event = on_event
        self.result: Optional[dict] = None
        # A callback that raised hears no more; its error is raised once the
        # program has ended, since a running helper is never interrupted.
        self.error: Optional[BaseException] = None

    def take(self, raw: bytes) -> None:
        line = raw.decode("utf-8", "replace").strip()
        if not line:
            return
        try:
            value = json.loads(line)
        except ValueError:
            return  # not a line of the program's own
        if not isinstance(value, dict):
            return
        if isinstance(value.get("event"), str):
            if self.on_event and self.error is None:
                seconds = value.get("seconds")
                try:
                    self.on_event(PlayEvent(value["event"], str(value.get("message", "")), value.get("file"),
                                            float(seconds) if isinstance(seconds, (int, float)) else None))
                except Exception as error:  # noqa: BLE001 - handed back to the caller
                    self.error = error
        elif isinstance(value.get("played"), bool):
            self.result = value

    def finish(self, executable: str, status: Optional[int], stderr: str) -> PlayResult:
        if self.error is not None:
            raise self.error
        if self.result is None:
            raise PlayError("%s ended with status %s without a result%s" % (
                executable, status, ": " + stderr.strip() if stderr.strip() else ""), status, stderr)
        r = self.result
        return PlayResult(r["played"], r.get("updated") is True, str(r.get("kind", "")), str(r.get("reason", "")),
                          status if status is not None else -1)


def _cancelled_before_start() -> PlayResult:
    return PlayResult(False, False, "cancelled", "cancelled before quenderbal_play started", 2)


_NO_WINDOW = getattr(subprocess, "CREATE_NO_WINDOW", 0)


def play(game_dir: str, game_args: Sequence[str] = (), *, program: Optional[str] = None,
         new_file: Optional[str] = None, log: Optional[str] = None, retry_for: Optional[float] = None,
         sha256: Optional[str] = None, on_event: Optional[EventCallback] = None,
         cancel: Optional[threading.Event] = None, executable: Optional[str] = None) -> PlayResult:
    """Runs Play for game_dir and returns its result once the program has
    ended (the game runs on by itself). on_event is called on this thread,
    for each event in order. Setting cancel, from any thread, closes the
    program's standard input: Play ends (kind "cancelled") while it waits for
    its turn or between retries, and goes on otherwise; set before the start,
    nothing is started. Raises OSError when the program cannot be started and
    PlayError when it gives no result."""
    words = command_words(game_dir, game_args, program=program, new_file=new_file, log=log, retry_for=retry_for,
                          sha256=sha256)
    executable = executable or DEFAULT_EXECUTABLE
    if cancel is not None and cancel.is_set():
        return _cancelled_before_start()
    process = subprocess.Popen([executable] + words, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, creationflags=_NO_WINDOW)
    assert process.stdin and process.stdout and process.stderr
    stdin: IO[bytes] = process.stdin
    errors: List[bytes] = []
    ended = threading.Event()
    closing = threading.Lock()

    def close_input() -> None:
        with closing:
            try:
                stdin.close()
            except OSError:
                pass

    def watch_cancel() -> None:
        # cancel and the program's end, whichever comes first.
        assert cancel is not None
        while not ended.is_set():
            if cancel.wait(0.05):
                close_input()
                return

    def read_errors() -> None:
        assert process.stderr
        errors.append(process.stderr.read())

    threads = [threading.Thread(target=read_errors, daemon=True)]
    if cancel is not None:
        threads.append(threading.Thread(target=watch_cancel, daemon=True))
    for t in threads:
        t.start()
    reader = _Reader(on_event)
    try:
        for raw in process.stdout:
            reader.take(raw)
        status = process.wait()
    except BaseException:
        # Interrupted (Ctrl+C): cancel as the caller would, and let the
        # program end, since a running helper is never interrupted.
        close_input()
        process.wait()
        raise
    finally:
        ended.set()
        for t in threads:
            t.join()
        close_input()
        process.stdout.close()
        process.stderr.close()
    return reader.finish(executable, status, b"".join(errors).decode("utf-8", "replace"))


async def play_async(game_dir: str, game_args: Sequence[str] = (), *, program: Optional[str] = None,
                     new_file: Optional[str] = None, log: Optional[str] = None, retry_for: Optional[float] = None,
                     sha256: Optional[str] = None, on_event: Optional[EventCallback] = None,
                     cancel: Optional[asyncio.Event] = None, executable: Optional[str] = None) -> PlayResult:
    """play() on an asyncio loop: on_event is called on the loop. Setting
    cancel closes the program's standard input, as does cancelling the task;
    then the call waits for the program to end and raises CancelledError. On
    Windows the loop must be a proactor loop (Python's default there)."""
    words = command_words(game_dir, game_args, program=program, new_file=new_file, log=log, retry_for=retry_for,
                          sha256=sha256)
    executable = executable or DEFAULT_EXECUTABLE
    if cancel is not None and cancel.is_set():
        return _cancelled_before_start()
    process = await asyncio.create_subprocess_exec(executable, *words, stdin=asyncio.subprocess.PIPE,
                                                   stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.PIPE,
                                                   creationflags=_NO_WINDOW)
    assert process.stdin and process.stdout and process.stderr
    stdin = process.stdin

    def close_input() -> None:
        if not stdin.is_closing():
            stdin.close()

    async def watch_cancel() -> None:
        assert cancel is not None
        await cancel.wait()
        close_input()

    reader = _Reader(on_event)

    async def read_lines() -> None:
        assert process.stdout
        async for raw in process.stdout:
            reader.take(raw)

    watcher = asyncio.ensure_future(watch_cancel()) if cancel is not None else None
    errors = asyncio.ensure_future(process.stderr.read())
    try:
        await read_lines()
        status = await process.wait()
    except asyncio.CancelledError:
        # A running helper is never interrupted: let the program end.
        close_input()
        await asyncio.shield(asyncio.gather(process.wait(), errors, return_exceptions=True))
        raise
    finally:
        if watcher is not None:
            watcher.cancel()
        close_input()
    return reader.finish(executable, status, (await errors).decode("utf-8", "replace"))
