"""What a game launcher written in Python does when the player clicks Play:
update the game with quenderbal_helper when a new program has been
downloaded, and start it. Copy this file into your launcher.

    result = play(game_dir, game_args)            # blocks: call it in a worker thread
    play_in_background(game_dir, game_args, done) # from a UI thread: done(result) later

Or from a shell (see main at the end for the options and exit status):
    python quenderbal_update.py [--utf8-build] [--program NAME] [--new NAME] [--log PATH]
                                [--retry-for SECONDS] GAME_DIR [--] [game arguments...]

Each Play, in the game directory, where quenderbal_helper.exe lies beside
the game, as the C++ reference launcher does (examples/launcher):
  1. game arguments that the default build would refuse are dropped, each
     said (best fit: Windows turns some characters into ASCII marks, such as
     quotes, slashes, blanks or '+', on the helper's command line); none with
     the UTF-8 build on Windows 10 version 1903 and later, whose code page
     writes them all;
  2. one launcher at a time per game directory, and none while a helper
     started there still runs: on Windows the C++ reference launcher's named
     mutex, so that the two exclude each other;
  3. the program of an update stopped between its two moves is put back:
     the program file is missing and backups of the recipe's form lie beside
     it (game-20261215T103000.exe): the newest takes its name again;
  4. backups that earlier updates left (their old program still ran) are
     deleted, those that can be;
  5. no new program: the game starts as it is, without the helper;
  6. otherwise the helper runs, from the game directory, with each game
     argument quoted twice, and is waited for; its exit status 0 means the
     new game runs. Any other status, or a helper that does not start, is a
     failed update: the reason is the helper's last log entry after the size
     the log had before (in the helper's code page), or its standard error;
  7. a failure on a file that another program holds (error 13 in a folder
     that accepts a new file: a scanner checking the download) runs the
     helper again after a growing wait, within a budget of 20 seconds;
  8. a failed update starts the game as it is, with the same arguments;
     when the new program is in place but does not start (a truncated
     download), the old one is put back from this update's backup, and the
     new one goes back to the new file's name, first.

On Linux the same file runs the native build of the helper (how the recipe's
tests run it); what only Windows has (the named mutex, best fit, GetACP) is
marked where it is used.
"""

import errno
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

def turns_into_ascii_mark(arg, convert):
    """Whether converting a character of arg alone, convert(c) -> bytes, gave an
    ASCII mark that it was not: one byte below 0x80 that is no letter, no digit
    and no '?' (a quote, slash or blank, a '+', '-', '%' or '='). The default
    build refuses such a command line (see best_fit.h of the C++ launcher)."""
    for c in arg:
        out = convert(c)
        if len(out) == 1 and out[0] < 0x80 and out[0] != ord(c) and not out.isalnum() and out != b"?":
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
    return turns_into_ascii_mark(arg, best_fit_in_system_code_page)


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


def helper_runs(game_dir, helper=HELPER):
    """Whether a helper runs from the game directory: nobody may open a running
    program's file for writing (a sharing violation, error 32, on Windows;
    ETXTBSY natively)."""
    try:
        with open(os.path.join(game_dir, helper), "r+b"):
            return False
    except OSError as e:
        return getattr(e, "winerror", None) == 32 or e.errno == errno.ETXTBSY


class DirectoryLock:
    """Held while a launcher works in a game directory. On Windows the mutex the
    C++ launcher takes; elsewhere an advisory lock on a file in the directory.
    Both end with the process that held them."""

    def __init__(self, game_dir):
        self.game_dir = game_dir
        self.handle = None

    def acquire(self, seconds, say, helper=HELPER):
        """Waits at most seconds for the turn: the lock, then the end of a helper
        started in the game directory (between its two moves the program file is
        missing, and a launcher that looked then would take it for an
        interrupted update). Returns whether the turn came."""
        until = time.monotonic() + seconds
        if not self._lock(until, say):
            return False
        said = False
        while helper_runs(self.game_dir, helper):
            if not said:
                say("%s still runs in '%s'; waiting for it to end" % (helper, self.game_dir))
                said = True
            if time.monotonic() >= until:
                self.release()
                return False
            time.sleep(0.05)
        return True

    def _lock(self, until, say):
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
                left = max(0, until - time.monotonic())
                taken = k32.WaitForSingleObject(wintypes.HANDLE(self.handle), int(left * 1000))
            if taken in (0, 0x80):  # WAIT_OBJECT_0, WAIT_ABANDONED: its owner ended
                return True
            k32.CloseHandle(wintypes.HANDLE(self.handle))
            self.handle = None
            return False
        try:
            self.handle = os.open(os.path.join(self.game_dir, ".quenderbal-launcher.lock"), os.O_CREAT | os.O_RDWR)
        except OSError as e:
            say("cannot make the lock of '%s' (%s); going on without it" % (self.game_dir, e.strerror))
            return True
        said = False
        while True:
            try:
                fcntl.flock(self.handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return True
            except BlockingIOError:
                if not said:
                    say("another launcher is at work in '%s'; waiting for it to finish" % self.game_dir)
                    said = True
                if time.monotonic() >= until:
                    os.close(self.handle)
                    self.handle = None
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
    """A backup tag no backup beside the program has yet: the time in UTC
    (20261215T103000), then -2, -3, ... should that backup still be there (it
    stays when the old program was still running). Never twelve characters, so
    that a backup's name is no tagged name to the helper."""
    stamp = time.strftime("%Y%m%dT%H%M%S", time.gmtime())
    tag, n = stamp, 2
    while n < 10000 and os.path.exists(os.path.join(game_dir, backup_name(program, tag))):
        tag, n = "%s-%d" % (stamp, n), n + 1
    return tag


# The tags fresh_tag makes; nothing else beside the program is a backup of ours.
_RECIPE_TAG = re.compile(r"\d{8}T\d{6}(-\d{1,4})?")


def backups_of(game_dir, program):
    """The backups of program that updates of this recipe (or the C++ launcher)
    left in the game directory, oldest first, as paths: by time, then by the
    number after it (none is 1)."""
    folder, name = os.path.split(os.path.join(game_dir, program))
    stem, ext = os.path.splitext(name)
    try:
        entries = [e for e in os.scandir(folder) if not e.is_dir()]
    except OSError:
        return []
    tags = []
    for entry in entries:
        if entry.name.startswith(stem + "-") and entry.name.endswith(ext):
            tag = entry.name[len(stem) + 1:len(entry.name) - len(ext)]
            if _RECIPE_TAG.fullmatch(tag):
                tags.append(tag)
    tags.sort(key=lambda tag: (tag[:15], int(tag[16:]) if len(tag) > 16 else 1))
    return [os.path.join(game_dir, backup_name(program, tag)) for tag in tags]


def move_without_replacing(source, dest):
    """Moves source to dest, never over a file that is there. On Windows
    os.rename never replaces one; elsewhere it would, so the recipe looks first
    (should another program make dest between the look and the move, it is
    replaced)."""
    if not WINDOWS and os.path.lexists(dest):
        raise FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST), dest)
    os.rename(source, dest)


def put_back_interrupted_update(game_dir, program, say):
    """When the program file is missing and a backup of it is there, an update
    was stopped between its two moves (the machine lost power, say): the newest
    backup is the program that stood there, and takes its name again."""
    path = os.path.join(game_dir, program)
    backups = [] if os.path.lexists(path) else backups_of(game_dir, program)
    if not backups:
        return
    try:
        move_without_replacing(backups[-1], path)
        say("'%s' was missing after an interrupted update; put '%s' back" % (path, backups[-1]))
    except OSError as e:
        say("'%s' is missing; cannot put '%s' back (%s)" % (path, backups[-1], e.strerror))


def delete_leftover_backups(game_dir, program):
    """Backups that earlier updates left because their old program was still
    running: those no longer running can go now (Windows deletes no running
    program's file; that one stays until the next time)."""
    for backup in backups_of(game_dir, program):
        try:
            os.remove(backup)
        except OSError:
            pass


def undo_update(game_dir, program, new_file, tag, say):
    """When the helper has put the new program in place but it does not start
    (a truncated download), the old program is still there under this update's
    backup name: the files go back to where they were before the update, the
    new program to new_file again. Returns whether they went back."""
    path, download = os.path.join(game_dir, program), os.path.join(game_dir, new_file)
    backup = os.path.join(game_dir, backup_name(program, tag))
    if not tag or not os.path.lexists(backup):
        return False
    try:
        move_without_replacing(path, download)
    except OSError as e:
        say("cannot move '%s' back to '%s' (%s)" % (path, download, e.strerror))
        return False
    try:
        move_without_replacing(backup, path)
    except OSError as e:
        say("cannot put '%s' back (%s)" % (backup, e.strerror))
        try:
            move_without_replacing(download, path)
        except OSError:
            pass
        return False
    say("put the old program back from '%s'; the new one is '%s' again" % (backup, download))
    return True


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
    """Runs the helper until the update is done, failed, or out of budget;
    result gets its last exit status and why it failed. Returns whether it was
    done, and the last run's backup tag."""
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
            return True, tag
        if status is None:
            result.reason = err
            return False, tag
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
            return False, tag
        say("'%s' is in use by another program (a scanner checking it, say); trying the update again in %g s"
            % (held, wait))
        time.sleep(wait)
        waits += 1
        # A run that could not put the old program back left it under its backup name.
        put_back_interrupted_update(game_dir, program, say)


def own_file_in(game_dir, launcher_file):
    """The launcher's own program file when it lies in the game directory (a
    frozen launcher beside the game: sys.executable), or "". Such a launcher can
    update itself by naming its own file as the program: then its file runs,
    and is no interrupted update's. The backups of its earlier updates are
    deleted with the program's."""
    if launcher_file and path_key(os.path.dirname(os.path.abspath(launcher_file))) == path_key(game_dir):
        return os.path.basename(launcher_file)
    return ""


def play(game_dir, game_args=(), program="game.exe", new_file="game.new", log="update.log",
         utf8_build=False, retry_for=RETRY_SECONDS, helper=HELPER, launcher_file=sys.executable, say=say_on_stderr):
    """Play: see the top of this file. Blocks until the helper has ended (not
    the game): call it from a worker thread, or use play_in_background. The
    result's reason is why the update failed or did not run, "" when there was
    nothing to update or it was done."""
    result = Result()
    game_dir = os.path.abspath(game_dir)
    log = log if os.path.isabs(log) else os.path.join(game_dir, log)
    args = []
    for arg in game_args:
        if refused(arg, utf8_build):
            say("dropped the game argument %r: the system code page turns characters of it into ASCII marks "
                "(quotes, slashes, blanks, +, -, ...)" % arg)
            result.dropped.append(arg)
        else:
            args.append(arg)

    lock = DirectoryLock(game_dir)
    lock_wait = retry_for + 30  # another launcher's budget and a run more
    if not lock.acquire(lock_wait, say, helper):
        result.reason = "another launcher or the helper in '%s' has not finished within %g s" % (game_dir, lock_wait)
        say(result.reason + "; starting the program as it is")
        result.played = start_game(game_dir, program, args, say)
        return result
    try:
        own = own_file_in(game_dir, launcher_file)
        updates_itself = bool(own) and path_key(os.path.join(game_dir, program)) == path_key(
            os.path.abspath(launcher_file))
        if not updates_itself:
            put_back_interrupted_update(game_dir, program, say)
        delete_leftover_backups(game_dir, program)
        if own and not updates_itself:
            delete_leftover_backups(game_dir, own)

        if not os.path.exists(os.path.join(game_dir, new_file)):
            result.played = start_game(game_dir, program, args, say)
            return result
        done, tag = update(game_dir, args, program, new_file, log, utf8_build, retry_for, helper, say, result)
        if done:
            result.updated = result.played = True
            return result
        say("the update failed (quenderbal_helper exit status %s): %s" % (result.status, result.reason))
        # The program as it is, or as it was should the helper have been unable
        # to put it back, or should the new one not start.
        put_back_interrupted_update(game_dir, program, say)
        result.played = start_game(game_dir, program, args, say) or (
            undo_update(game_dir, program, new_file, tag, say) and start_game(game_dir, program, args, say))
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


USAGE = ("usage: quenderbal_update.py [--utf8-build] [--program NAME] [--new NAME] [--log PATH] "
         "[--retry-for SECONDS] GAME_DIR [--] [game arguments...]\n")


def main(argv):
    """From a shell, with the reference launcher's options:
      --utf8-build     the game directory holds the UTF-8 build of the helper
      --program NAME   the program file to replace, relative to the game directory (game.exe)
      --new NAME       the downloaded file that takes its place (game.new)
      --log PATH       the helper's log; a relative path counts from the game directory (update.log)
      --retry-for SECONDS  how long an update whose file another program holds is tried again (20)
    Exit status, as the reference launcher's: 0 the program was started,
    updated when there was a new one; 1 the update failed (or another launcher
    did not finish) and the program as it was has been started; 2 wrong usage
    or nothing could be started; 3 a game argument would be dropped (best fit,
    step 1 at the top), so nothing was started: from a shell the arguments are
    the caller's to change, where a launcher's Play drops them and goes on."""
    options, argv = {}, list(argv)
    names = {"--program": "program", "--new": "new_file", "--log": "log", "--retry-for": "retry_for"}

    def fail(text):
        sys.stderr.write("launcher: %s\n%s" % (text, USAGE))
        return 2

    while argv and argv[0].startswith("--") and argv[0] != "--":
        option = argv.pop(0)
        if option == "--utf8-build":
            options["utf8_build"] = True
        elif option in names:
            if not argv or not argv[0]:
                return fail(option + " needs a value")
            value = argv.pop(0)
            if option == "--retry-for":
                try:
                    value = float(value)
                except ValueError:
                    value = -1
                if not 0 <= value <= 3600:
                    return fail("--retry-for needs a number of seconds from 0 to 3600")
            options[names[option]] = value
        else:
            return fail("unknown option " + option)
    if not argv:
        return fail("no game directory")
    game_dir, args = argv[0], argv[1:]
    if args[:1] == ["--"]:
        args = args[1:]
    turned = [a for a in args if refused(a, options.get("utf8_build", False))]
    if turned:
        say_on_stderr("the game arguments %r hold characters that the system code page turns into ASCII marks "
                      "(quotes, slashes, blanks, +, -, ...), so the game would not receive them as given; nothing "
                      "was started" % turned)
        return 3
    result = play(game_dir, args, **options)
    return 0 if result.updated or (result.played and not result.reason) else 1 if result.played else 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
