"""What a game launcher written in Python does when the player clicks Play:
update the game with quenderbal_helper when a new program has been
downloaded, and start it. Copy this file into your launcher.

    result = play(game_dir, game_args)            # blocks: call it in a worker thread
    play_in_background(game_dir, game_args, done) # from a UI thread: done(result) later

Or from a shell: python quenderbal_update.py [--utf8-build] GAME_DIR [--] [game arguments...]

Each Play, in the game directory, where quenderbal_helper.exe lies beside
the game:
  1. game arguments that the default build would refuse are dropped, each
     said (best fit: Windows turns some characters into quotes, slashes or
     blanks on the helper's command line); none with the UTF-8 build on
     Windows 10 version 1903 and later, whose code page writes them all;
  2. one launcher at a time per game directory: on Windows the C++ reference
     launcher's named mutex, so that the two exclude each other;
  3. no new program: the game starts as it is, without the helper;
  4. otherwise the helper runs, from the game directory, with each game
     argument quoted twice, and is waited for; its exit status 0 means the
     new game runs. Any other status, or a helper that does not start, is a
     failed update: the reason is the helper's last log entry after the size
     the log had before (in the helper's code page), or its standard error;
  5. a failure on a file that another program holds (error 13 in a folder
     that accepts a new file: a scanner checking the download) runs the
     helper again after a growing wait, within a budget of 20 seconds;
  6. a failed update starts the game as it is, with the same arguments.

On Linux the same file runs the native build of the helper (how the recipe's
tests run it); what only Windows has (the named mutex, best fit, GetACP) is
marked where it is used.
"""

import ntpath
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

WINDOWS = os.name == "nt"
if WINDOWS:
    import ctypes
    from ctypes import wintypes
else:
    import fcntl

HELPER = "quenderbal_helper.exe" if WINDOWS else "quenderbal_helper"
RETRY_SECONDS = 20  # how long an update whose file another program holds is tried again
UTF8_SINCE_BUILD = 18362  # Windows 10 version 1903: the UTF-8 build's manifest counts from here
_PREFIX = "quenderbal_helper: "


def say_on_stderr(text):
    sys.stderr.write("launcher: " + text + "\n")
    sys.stderr.flush()


class Result:
    """What one Play did."""

    def __init__(self):
        self.updated = False  # the helper put the new program in place and started it
        self.played = False  # a game was started, new or old
        self.status = None  # the helper's last exit status, None when it did not run or start
        self.reason = ""  # why the update failed
        self.dropped = []  # game arguments dropped (step 1)

    def __repr__(self):
        return "Result(%r)" % self.__dict__


# --- quoting ------------------------------------------------------------------

def quote(arg):
    """arg as the C runtime splits it back: quoted when it holds a blank, a tab
    or a quote, or is empty; backslashes before a quote doubled, quotes escaped."""
    if arg and not any(c in arg for c in ' \t"'):
        return arg
    out, slashes = ['"'], 0
    for c in arg:
        if c == "\\":
            slashes += 1
            continue
        out.append("\\" * (2 * slashes + 1 if c == '"' else slashes) + c)
        slashes = 0
    out.append("\\" * (2 * slashes) + '"')
    return "".join(out)


def helper_arguments(game_args, tag, program, new_file, log):
    """The helper's arguments: each game argument quoted once, for the game (the
    helper hands it on as it received it), then the four switches."""
    return [quote(a) for a in game_args] + ["/MZ=" + tag, "/MO=" + program, "/MT=" + new_file, "/ML=" + log]


def command_line(path, args):
    """The command line Windows gets: the program in quotes, then each argument
    quoted, so that for the helper the game arguments are quoted twice."""
    return " ".join(['"%s"' % path] + [quote(a) for a in args])


def start(path, args, cwd, stderr=None):
    """Starts path with args in cwd, without waiting. On Windows the command line
    is written here, and Popen passes a string as it is (a list it would quote
    with list2cmdline, which splits the same but writes other text)."""
    quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": stderr}
    if WINDOWS:
        return subprocess.Popen(command_line(path, args), executable=path, cwd=cwd, **quiet)
    return subprocess.Popen([path] + list(args), cwd=cwd, **quiet)


# --- best fit -----------------------------------------------------------------

def turns_into_separator(arg, convert):
    """Whether converting a character of arg alone, convert(c) -> bytes, gave a
    quote, backslash, slash, blank or tab that it was not: the default build
    refuses such a command line (see best_fit.h of the C++ launcher)."""
    for c in arg:
        out = convert(c)
        if len(out) == 1 and out[0] != ord(c) and out in (b'"', b"\\", b"/", b" ", b"\t"):
            return True
    return False


def best_fit_in_system_code_page(c):
    """c converted as Windows converts the helper's command line (Windows only)."""
    wide = c.encode("utf-16-le")
    out = ctypes.create_string_buffer(8)
    n = ctypes.windll.kernel32.WideCharToMultiByte(0, 0, ctypes.c_wchar_p(c), len(wide) // 2, out, 8, None, None)
    return out.raw[:n]


def utf8_in_effect(utf8_build):
    """Whether the helper runs in UTF-8: its UTF-8 build on Windows 10 version
    1903 and later. The native build takes its arguments as bytes."""
    return utf8_build and (not WINDOWS or sys.getwindowsversion().platform_version[2] >= UTF8_SINCE_BUILD)


def refused(arg, utf8_build):
    if not WINDOWS or utf8_in_effect(utf8_build):
        return False  # natively there is no conversion; in UTF-8 none turns
    return turns_into_separator(arg, best_fit_in_system_code_page)


# --- the log --------------------------------------------------------------------

def log_encoding(utf8_build):
    """The helper's code page: UTF-8 for its UTF-8 build on Windows 10 version
    1903 and later, otherwise the system code page (GetACP, never the user's
    locale). The native build writes names as the bytes they are: UTF-8 here."""
    if not WINDOWS or utf8_in_effect(utf8_build):
        return "utf-8"
    name = "cp%d" % ctypes.windll.kernel32.GetACP()
    try:
        "".encode(name)
        return name
    except LookupError:
        return "mbcs"  # Python's name for the system code page


def file_size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def read_log(path, offset, encoding):
    """The log's text from offset on; all of it if the log is shorter (an empty
    log found at the start is deleted and made again)."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return ""
    return (data[offset:] if offset <= len(data) else data).decode(encoding, "replace")


def last_entry(text):
    """The last entry: each begins with "quenderbal_helper: " and ends with an empty line."""
    at = text.rfind("\r\n\r\n" + _PREFIX)
    if at >= 0:
        return text[at + 4:]
    return text if text.startswith(_PREFIX) else ""


def one_line(text):
    return " ".join(line for line in text.replace("\r\n", "\n").split("\n") if line)


# --- error 13 -------------------------------------------------------------------

def _upper(text):
    if WINDOWS:  # the file system's comparison: CharUpperBuffW, not str.upper
        buf = ctypes.create_unicode_buffer(text)
        ctypes.windll.user32.CharUpperBuffW(buf, len(buf) - 1)
        return buf.value
    return "".join(c.upper() if len(c.upper()) == 1 else c for c in text)


def _long_path(path):
    if not WINDOWS:
        return path
    buf = ctypes.create_unicode_buffer(32768)
    n = ctypes.windll.kernel32.GetLongPathNameW(path, buf, 32768)
    return buf.value if 0 < n < 32768 else path


def path_key(path):
    """path as Windows compares it: full, long, either separator, any case."""
    p = path.replace("/", "\\")
    if p.startswith("\\\\?\\"):
        p = p[4:]
    p = ntpath.normpath(p)
    if WINDOWS:  # the folder's long form: the file itself may be gone
        folder, name = ntpath.split(ntpath.abspath(p))
        p = ntpath.join(_long_path(folder), name)
    return _upper(p)


def file_in_use(entry, moved):
    """<from> of an entry "Failed to rename '<from>' to '<to>', error 13: ..."
    when both are among moved (the paths this update moves); "" for any other
    entry. Error 13 also stands for a folder nobody may change."""
    begin = _PREFIX + "Failed to rename '"
    if not entry.startswith(begin):
        return ""
    body = entry[len(begin):]
    keys = {path_key(p) for p in moved}
    for m in re.finditer(re.escape("' to '"), body):
        source, rest = body[:m.start()], body[m.end():]
        for e in re.finditer(re.escape("', error 13: "), rest):
            if path_key(source) in keys and path_key(rest[:e.start()]) in keys:
                return source
    return ""


def folder_accepts_a_new_file(path):
    """Whether a new file can be made beside path (and is deleted at once): error
    13 there is a file that another program holds; where not, nobody may
    change the folder (its rights, Controlled Folder Access), which waiting
    does not change."""
    probe = os.path.join(os.path.dirname(path), "launcher-%d.probe" % os.getpid())
    try:
        os.close(os.open(probe, os.O_CREAT | os.O_EXCL | os.O_WRONLY))
    except OSError:
        return False
    os.remove(probe)
    return True


def next_wait(waits_before, elapsed, last_run, budget):
    """The wait before the next run, in seconds, or 0 when there is none: half a
    second, doubling, at most four; the next run must end within the budget,
    counted from the first run's start."""
    wait = min(0.5 * 2 ** waits_before, 4.0)
    return wait if elapsed + wait + last_run <= budget else 0


# --- one launcher at a time -----------------------------------------------------

def lock_name(game_dir):
    """The C++ launcher's name of the game directory's mutex: FNV-1a over the
    UTF-16 long path upper-cased by CharUpperBuffW (Windows only)."""
    return "Local\\quenderbal-launcher-%016x" % fnv1a_utf16(_upper(_long_path(game_dir)))


def fnv1a_utf16(text):
    h = 14695981039346656037
    data = text.encode("utf-16-le")
    for i in range(0, len(data), 2):
        h = ((h ^ (data[i] | data[i + 1] << 8)) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return h


class DirectoryLock:
    """Held while a launcher works in a game directory. On Windows the mutex the
    C++ launcher takes; elsewhere an advisory lock on a file in the directory.
    Both end with the process that held them."""

    def __init__(self, game_dir):
        self.game_dir = game_dir
        self.handle = None

    def acquire(self, seconds, say):
        """Waits at most seconds for the turn; returns whether it came."""
        if WINDOWS:
            k32 = ctypes.windll.kernel32
            k32.CreateMutexW.restype = wintypes.HANDLE
            self.handle = k32.CreateMutexW(None, False, lock_name(self.game_dir))
            if not self.handle:
                say("cannot make the lock of '%s'; going on without it" % self.game_dir)
                return True
            taken = k32.WaitForSingleObject(wintypes.HANDLE(self.handle), 0)
            if taken == 0x102:  # WAIT_TIMEOUT
                say("another launcher is at work in '%s'; waiting for it to finish" % self.game_dir)
                taken = k32.WaitForSingleObject(wintypes.HANDLE(self.handle), int(seconds * 1000))
            return taken in (0, 0x80)  # WAIT_OBJECT_0, WAIT_ABANDONED: its owner ended
        try:
            self.handle = os.open(os.path.join(self.game_dir, ".quenderbal-launcher.lock"), os.O_CREAT | os.O_RDWR)
        except OSError as e:
            say("cannot make the lock of '%s' (%s); going on without it" % (self.game_dir, e.strerror))
            return True
        until, said = time.monotonic() + seconds, False
        while True:
            try:
                fcntl.flock(self.handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return True
            except BlockingIOError:
                if not said:
                    say("another launcher is at work in '%s'; waiting for it to finish" % self.game_dir)
                    said = True
                if time.monotonic() >= until:
                    return False
                time.sleep(0.05)

    def release(self):
        if self.handle is None:
            return
        if WINDOWS:
            ctypes.windll.kernel32.ReleaseMutex(wintypes.HANDLE(self.handle))
            ctypes.windll.kernel32.CloseHandle(wintypes.HANDLE(self.handle))
        else:
            os.close(self.handle)  # and with it the lock
        self.handle = None


# --- Play -----------------------------------------------------------------------

def backup_name(program, tag):
    root, ext = os.path.splitext(program)
    return root + "-" + tag + ext


def fresh_tag(game_dir, program):
    """A backup tag no backup beside the program has yet: the time in UTC, then -2, -3, ..."""
    stamp = time.strftime("%Y%m%dT%H%M%S", time.gmtime())
    tag, n = stamp, 2
    while os.path.exists(os.path.join(game_dir, backup_name(program, tag))):
        tag, n = "%s-%d" % (stamp, n), n + 1
    return tag


def run_helper(helper_path, args, game_dir, encoding):
    """Runs the helper from the game directory and waits for it. Returns its exit
    status and standard error, or None and the reason when it did not start.
    Standard error goes to a file, not a pipe: the helper hands its standard
    handles on to the game, which may keep a pipe open for as long as it runs."""
    with tempfile.TemporaryFile() as err:
        try:
            helper = start(helper_path, args, game_dir, stderr=err)
        except OSError as e:
            return None, "cannot start '%s': %s" % (helper_path, e)
        status = helper.wait()
        err.seek(0)
        return status, err.read().decode(encoding, "replace")


def update(game_dir, game_args, program, new_file, log, utf8_build, budget, helper, say, result):
    """Runs the helper until the update is done, failed, or out of budget. Returns whether it was done."""
    helper_path = os.path.join(game_dir, helper)
    encoding = log_encoding(utf8_build)
    first_start = time.monotonic()
    waits = 0
    while True:
        log_size = file_size(log)
        tag = fresh_tag(game_dir, program)
        started = time.monotonic()
        status, err = run_helper(helper_path, helper_arguments(game_args, tag, program, new_file, log), game_dir,
                                 encoding)
        result.status = status
        if status == 0:
            return True
        if status is None:
            result.reason = err
            return False
        entry = one_line(last_entry(read_log(log, log_size, encoding)))
        result.reason = entry or one_line(err) or (
            "no new entry in the log '%s' (when it cannot be written, the helper writes logging.txt "
            "in the game directory)" % log)
        moved = [os.path.join(game_dir, p) for p in (program, new_file, backup_name(program, tag))]
        held = file_in_use(entry, moved)
        now = time.monotonic()
        wait = 0
        if held and folder_accepts_a_new_file(held):
            wait = next_wait(waits, now - first_start, now - started, budget)
        if not wait:
            return False
        say("'%s' is in use by another program (a scanner checking it, say); trying the update again in %g s"
            % (held, wait))
        time.sleep(wait)
        waits += 1


def play(game_dir, game_args=(), program="game.exe", new_file="game.new", log="update.log",
         utf8_build=False, retry_for=RETRY_SECONDS, helper=HELPER, say=say_on_stderr):
    """Play: see the top of this file. Blocks until the helper has ended (not
    the game): call it from a worker thread, or use play_in_background."""
    result = Result()
    game_dir = os.path.abspath(game_dir)
    log = log if os.path.isabs(log) else os.path.join(game_dir, log)
    args = []
    for arg in game_args:
        if refused(arg, utf8_build):
            say("dropped the game argument %r: the system code page turns characters of it into quotes, "
                "slashes or blanks" % arg)
            result.dropped.append(arg)
        else:
            args.append(arg)

    lock = DirectoryLock(game_dir)
    try:
        if lock.acquire(retry_for + 30, say):
            if not os.path.exists(os.path.join(game_dir, new_file)):
                result.played = start_game(game_dir, program, args, say)
                return result
            if update(game_dir, args, program, new_file, log, utf8_build, retry_for, helper, say, result):
                result.updated = result.played = True
                return result
            say("the update failed (quenderbal_helper exit status %s): %s" % (result.status, result.reason))
        else:
            say("another launcher in '%s' has not finished; starting the program as it is" % game_dir)
        result.played = start_game(game_dir, program, args, say)
        return result
    finally:
        lock.release()


def start_game(game_dir, program, args, say):
    """Starts the program as it is, quoted once, from the game directory."""
    path = os.path.join(game_dir, program)
    try:
        game = start(path, args, game_dir)
    except OSError as e:
        say("cannot start '%s': %s" % (path, e))
        return False
    # Not waited for: the thread only collects its exit status when it ends.
    threading.Thread(target=game.wait, daemon=True).start()
    return True


def play_in_background(game_dir, game_args=(), done=None, **options):
    """play in a thread of its own, so that a UI thread never waits; done(result)
    is called from that thread (hand it to your UI toolkit's own thread)."""
    def run():
        result = play(game_dir, game_args, **options)
        if done:
            done(result)
    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return thread


def main(argv):
    utf8_build = False
    while argv and argv[0] == "--utf8-build":
        utf8_build, argv = True, argv[1:]
    if not argv:
        sys.stderr.write("usage: quenderbal_update.py [--utf8-build] GAME_DIR [--] [game arguments...]\n")
        return 2
    game_dir, args = argv[0], argv[1:]
    if args[:1] == ["--"]:
        args = args[1:]
    result = play(game_dir, args, utf8_build=utf8_build)
    return 0 if result.played and not result.reason else 1 if result.played else 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
