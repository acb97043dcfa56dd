"""The Python recipe's tests: its quoting on every row of the shared table, its
decisions (best fit, the log from an offset, error 13), and Play against the
native build of the helper, with the recording child standing in for the game.

    QH_HELPER=build/host/quenderbal_helper QH_CHILD=build/host/tests/tools/record_child \\
        python3 -m unittest test_quenderbal_update      (from examples/recipes)

Natively as root: a file or folder nobody may change is made with chattr +i.
What only Windows shows is skipped with its reason; everything else fails
loudly when a program is missing.
"""

import json
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import quenderbal_update as recipe

HERE = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(HERE, "quoting_cases.json"), encoding="utf-8") as f:
    CASES = json.load(f)["cases"]

SWITCHES = ["/MZ=20261215T103000", "/MO=game.exe", "/MT=game.new", "/ML=C:\\My Games\\update.log"]


class Quoting(unittest.TestCase):
    def test_every_row_of_the_shared_table(self):
        self.assertGreaterEqual(len(CASES), 10)
        for case in CASES:
            with self.subTest(case["name"]):
                self.assertEqual([recipe.quote(a) for a in case["game_args"]], case["for_game"])
                args = recipe.helper_arguments(case["game_args"], "20261215T103000", "game.exe", "game.new",
                                               "C:\\My Games\\update.log")
                self.assertEqual(args, case["for_game"] + SWITCHES)
                line = recipe.command_line("C:\\My Games\\quenderbal_helper.exe", args)
                self.assertEqual(line, '"C:\\My Games\\quenderbal_helper.exe" ' + case["helper_line"] +
                                 (" " if case["helper_line"] else "") +
                                 '/MZ=20261215T103000 /MO=game.exe /MT=game.new "/ML=C:\\My Games\\update.log"')


# Conversions as wine's best-fit tables give them, for a few characters: the
# Western code page 1252 and the Japanese 932. Everything else as Python's
# codecs write it, '?' where they cannot (932 writes the fullwidth forms as
# characters of its own).
BEST_FIT = {1252: {"\uFF02": b'"', "\u0141": b"L", "\u03B1": b"a", "\uFF0F": b"/", "\u2002": b" ",
                   "\uFF0B": b"+", "\uFF0D": b"-", "\uFF05": b"%", "\uFF5C": b"|", "\uFF1D": b"=", "\uFF0E": b".",
                   "\u2212": b"-", "\uFF2C": b"L", "\uFF11": b"1", "\uFF1F": b"?"},
            932: {"\u00A5": b"\\", "\u00A6": b"|", "\uFF02": b'"', "\u30BD": b"\x83\\"}}


def model(code_page):
    def convert(c):
        if c in BEST_FIT[code_page]:
            return BEST_FIT[code_page][c]
        return c.encode("cp%d" % code_page, "replace")
    return convert


class BestFit(unittest.TestCase):
    def test_a_row_is_refused_where_best_fit_turns_a_character(self):
        for case in CASES:
            with self.subTest(case["name"]):
                turned = any(recipe.turns_into_ascii_mark(a, model(cp)) for a in case["game_args"] for cp in BEST_FIT)
                self.assertEqual(turned, case["best_fit_turns"])

    def test_any_ascii_mark_best_fit_made_is_refused_and_look_alikes_that_say_the_same_pass(self):
        passes = [('a "quoted" \\ / \t arg +-%&|=.', 1252), ("".join(map(chr, range(1, 0x80))), 1252),
                  ("\u30BD", 932), ("\u00A5", 1252), ("\u4E00", 1252), ("\u0141ukasz", 1252),
                  ("\uFF2Cukasz", 1252), ("\uFF11st", 1252), ("\uFF1F", 1252),
                  ("\uFF0Bexec\uFF1Devil\uFF0Ecfg", 932), ("\uFF2Cukasz", 932)]
        for arg, code_page in passes:
            with self.subTest(arg=arg, code_page=code_page):
                self.assertFalse(recipe.turns_into_ascii_mark(arg, model(code_page)))
        refused = [("x\uFF02 y", 1252), ("\u00A5100", 932), ("\uFF0Fx", 1252), ("a\u2002b", 1252),
                   ("\uFF0Bexec", 1252), ("\uFF0Dconnect", 1252), ("\uFF05PATH\uFF05", 1252), ("a\uFF5Cb", 1252),
                   ("a\uFF1Db", 1252), ("evil\uFF0Ecfg", 1252), ("\u2212x", 1252), ("a\u00A6b", 932)]
        for arg, code_page in refused:
            with self.subTest(arg=arg, code_page=code_page):
                self.assertTrue(recipe.turns_into_ascii_mark(arg, model(code_page)))

    def test_natively_and_with_the_utf8_build_nothing_is_dropped(self):
        if recipe.WINDOWS:
            self.skipTest("on Windows the default build's check asks WideCharToMultiByte")
        self.assertFalse(recipe.refused("x\uFF02 y", utf8_build=False))
        self.assertEqual(recipe.log_encoding(utf8_build=False), "utf-8")

    def test_windows_conversion(self):
        if not recipe.WINDOWS:
            self.skipTest("only Windows: best fit of the system code page (ctypes.windll's WideCharToMultiByte) "
                          "and GetACP for the log's code page")
        self.assertFalse(recipe.refused("plain", utf8_build=False))
        self.assertFalse(recipe.refused("\uFF2Cukasz", utf8_build=False), "a letter's look-alike passes everywhere")
        code_page = recipe.ctypes.windll.kernel32.GetACP()
        if code_page == 874 or 1250 <= code_page <= 1258:
            # These code pages turn the fullwidth forms into the ASCII marks.
            self.assertTrue(recipe.refused("\uFF0Bexec", utf8_build=False), code_page)


class Log(unittest.TestCase):
    def test_only_what_came_after_the_noted_size_in_the_helpers_code_page(self):
        with tempfile.TemporaryDirectory() as d:
            log = os.path.join(d, "update.log")
            old = "quenderbal_helper: Done\r\n\r\n".encode()
            new = "quenderbal_helper: Output file 'C:\\Spiele M\xfcller\\game.exe' does not exist, exit.\r\n\r\n"
            with open(log, "wb") as f:
                f.write(old + new.encode("cp1252"))
            self.assertEqual(recipe.read_log(log, len(old), "cp1252"), new)
            self.assertEqual(recipe.last_entry(recipe.read_log(log, 0, "cp1252")), new)
            self.assertEqual(recipe.read_log(log, 10 ** 6, "cp1252"), "quenderbal_helper: Done\r\n\r\n" + new,
                             "a log shorter than the noted size was made again: all of it is new")
            self.assertEqual(recipe.read_log(os.path.join(d, "none.log"), 0, "utf-8"), "")
        self.assertEqual(recipe.last_entry("junk"), "")
        self.assertEqual(recipe.one_line("a\r\n\tb,\r\n\r\n"), "a \tb,")


    def test_every_system_code_page_has_a_codec(self):
        # What log_encoding names on Windows: "cp" and GetACP's number.
        texts = {1252: ("M\xfcller", b"M\xfcller"), 1251: ("\u0414\u043c", b"\xc4\xec"), 932: ("\u30bd", b"\x83\\"),
                 936: ("\u540d", b"\xc3\xfb"), 949: ("\ud55c", b"\xc7\xd1"), 950: ("\u540d", b"\xa6W"),
                 874: ("\u0e01", b"\xa1"), 1250: ("\u0141", b"\xa3")}
        for code_page, (text, data) in texts.items():
            self.assertEqual(data.decode("cp%d" % code_page), text, code_page)


class Triage(unittest.TestCase):
    MOVED = ["D:\\Games\\Quenderbal\\game.exe", "D:\\Games\\Quenderbal\\game.new",
             "D:\\Games\\Quenderbal\\game-20261215T103000.exe"]

    def entry(self, source, dest, error=13):
        return "quenderbal_helper: Failed to rename '%s' to '%s', error %d: Permission denied, exit." % (
            source, dest, error)

    def test_the_held_file_is_found_however_the_paths_are_written(self):
        cases = [
            ("D:\\Games\\Quenderbal\\game.new", "D:\\Games\\Quenderbal\\game.exe"),
            ("d:\\games\\QUENDERBAL\\GAME.NEW", "D:\\Games\\Quenderbal\\game.exe"),
            ("D:/Games/Quenderbal/game.new", "D:\\Games\\Quenderbal\\game.exe"),
            ("D:\\Games\\Quenderbal\\\\game.new", "\\\\?\\D:\\Games\\Quenderbal\\game.exe"),
        ]
        for source, dest in cases:
            self.assertEqual(recipe.file_in_use(self.entry(source, dest), self.MOVED), source, source)
        moved_otherwise = ["d:/games/quenderbal/" + os.path.basename(p.replace("\\", "/")) for p in self.MOVED]
        self.assertEqual(recipe.file_in_use(self.entry(self.MOVED[1], self.MOVED[0]), moved_otherwise), self.MOVED[1])

    def test_anything_else_is_no_hold(self):
        for entry in [self.entry(self.MOVED[1], self.MOVED[0], error=2),
                      self.entry("D:\\Games\\Other\\game.new", self.MOVED[0]),
                      self.entry(self.MOVED[1], "D:\\Games\\Quenderbal\\other.exe"),
                      "quenderbal_helper: Target file 'D:\\Games\\Quenderbal\\game.new' does not exist, errno=2, exit.",
                      ""]:
            self.assertEqual(recipe.file_in_use(entry, self.MOVED), "", entry)

    def test_a_name_holding_the_entrys_own_words(self):
        moved = ["C:\\a' to 'b\\game.exe", "C:\\a' to 'b\\game.new"]
        self.assertEqual(recipe.file_in_use(self.entry(moved[1], moved[0]), moved), moved[1])

    def test_waits_grow_and_end_within_the_budget(self):
        self.assertEqual([recipe.next_wait(n, 0, 0, 20) for n in range(5)], [0.5, 1, 2, 4, 4])
        self.assertEqual(recipe.next_wait(0, 17, 2.6, 20), 0)
        self.assertEqual(recipe.next_wait(0, 17, 2.5, 20), 0.5)
        self.assertEqual(recipe.next_wait(0, 0, 0, 0), 0)


class Lock(unittest.TestCase):
    def test_the_mutex_name_is_the_cpp_launchers(self):
        # The C++ launcher's lock_name on these upper-cased long paths.
        self.assertEqual(recipe.fnv1a_utf16("C:\\GAMES\\QUENDERBAL"), 0xd96c2a45d249488e)
        self.assertEqual(recipe.fnv1a_utf16("D:\\SPIELE M\xdcLLER\\\u0414\u043c\u0438\u0442\u0440\u0438\u0439"),
                         0x4e7dcc59d116d1ae)

    def test_windows_mutex(self):
        if not recipe.WINDOWS:
            self.skipTest("only Windows: the named mutex (CreateMutexW) shared with the C++ launcher, "
                          "GetLongPathNameW and CharUpperBuffW for its name")
        self.assertTrue(recipe.lock_name("C:\\").startswith("Local\\quenderbal-launcher-"))

    def test_windows_held_files(self):
        self.skipTest("only Windows: a file held open without sharing by a scanner; natively a file nobody may "
                      "move (chattr +i) stands in for it below")


def need(variable):
    path = os.environ.get(variable)
    if not path or not os.path.isfile(path):
        raise RuntimeError("%s must name the native build's program (it is %r): ctest sets it" % (variable, path))
    return path


class Sandbox:
    """A game directory (with a blank in its name) holding the helper, the old
    game (the recording child) and, unless told not to, a new game: the child
    with bytes of its own appended."""

    def __init__(self, new=True):
        self.root = tempfile.mkdtemp(prefix="recipe-")
        self.dir = os.path.join(self.root, "game dir")
        os.mkdir(self.dir)
        shutil.copy(need("QH_HELPER"), self.path(recipe.HELPER))
        shutil.copy(need("QH_CHILD"), self.path("game.exe"))
        with open(need("QH_CHILD"), "rb") as f:
            self.old = f.read()
        self.new = self.old + b"\0the new build"
        if new:
            self.write("game.new", self.new)
            os.chmod(self.path("game.new"), 0o755)
        self.protected = []

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def protect(self, path):
        subprocess.run(["chattr", "+i", path], check=True)
        self.protected.append(path)

    def unprotect(self, path):
        if path in self.protected:
            subprocess.run(["chattr", "-i", path], check=True)
            self.protected.remove(path)

    def record(self, wanted="end\n", timeout=60, program="game.exe"):
        """The game's record once it holds wanted (a bound for a run gone wrong)."""
        until = time.monotonic() + timeout
        while time.monotonic() < until:
            try:
                with open(self.path(program + ".record"), encoding="utf-8") as f:
                    text = f.read()
                if wanted in text:
                    return text
            except FileNotFoundError:
                pass
            time.sleep(0.02)
        raise AssertionError("the game wrote no record with %r" % wanted)

    def game_args(self, record):
        lines = record.split("\n")
        argc = int(next(l for l in lines if l.startswith("argc="))[5:])
        values = dict(l.split("=", 1) for l in lines if "=" in l)
        return [values["arg%d" % i] for i in range(1, argc)], values["cwd"]

    def close(self):
        for path in list(self.protected):
            self.unprotect(path)
        shutil.rmtree(self.root)


class AgainstTheNativeHelper(unittest.TestCase):
    def setUp(self):
        if recipe.WINDOWS:
            self.skipTest("the native build's cases")
        self.box = Sandbox()
        self.said = []

    def tearDown(self):
        self.box.close()

    def play(self, args=(), **options):
        return recipe.play(self.box.dir, args, say=self.said.append, **options)

    def test_every_row_of_the_table_reaches_the_updated_game_in_the_game_directory(self):
        for case in CASES:
            with self.subTest(case["name"]):
                box = Sandbox()
                try:
                    result = recipe.play(box.dir, case["game_args"], say=self.said.append)
                    self.assertTrue(result.updated, result)
                    self.assertEqual(box.game_args(box.record()), (case["game_receives"], box.dir))
                    self.assertEqual(box.read("game.exe"), box.new)
                    self.assertFalse(os.path.exists(box.path("game.new")))
                finally:
                    box.close()

    def test_no_new_file_plays_the_game_without_the_helper(self):
        os.remove(self.box.path("game.new"))
        result = self.play(["-windowed", "level 3"])
        self.assertEqual((result.updated, result.played, result.status, result.reason), (False, True, None, ""))
        self.assertEqual(self.box.game_args(self.box.record()), (["-windowed", "level 3"], self.box.dir))
        self.assertFalse(os.path.exists(self.box.path("update.log")), "the helper did not run")

    def test_a_new_file_that_is_a_directory_fails_the_update_and_the_old_game_plays(self):
        os.remove(self.box.path("game.new"))
        os.mkdir(self.box.path("game.new"))
        result = self.play(["level 3"])
        self.assertEqual((result.updated, result.played, result.status), (False, True, 1))
        self.assertIn("is a directory, exit.", result.reason)
        self.assertEqual(self.box.game_args(self.box.record()), (["level 3"], self.box.dir))
        self.assertEqual(self.box.read("game.exe"), self.box.old)
        self.assertTrue(any("the update failed (quenderbal_helper exit status 1)" in s for s in self.said), self.said)

    def test_only_this_runs_entries_count(self):
        self.box.write("update.log", b"quenderbal_helper: Done\r\n\r\nquenderbal_helper: Launching 'x'...\r\n\r\n")
        os.remove(self.box.path("game.new"))
        os.mkdir(self.box.path("game.new"))
        result = self.play()
        self.assertTrue(result.reason.startswith("quenderbal_helper: Target file '"), result.reason)
        self.box.record()  # the old game, which plays

    def test_a_helper_that_does_not_start_is_a_failed_update_and_the_old_game_plays(self):
        os.remove(self.box.path(recipe.HELPER))
        result = self.play(["x"])
        self.assertEqual((result.updated, result.played, result.status), (False, True, None))
        self.assertIn("cannot start", result.reason)
        self.assertEqual(self.box.game_args(self.box.record())[0], ["x"])
        self.assertTrue(os.path.exists(self.box.path("game.new")))

    def test_what_the_helper_says_only_on_standard_error_is_the_reason(self):
        result = self.play(log=os.path.join(self.box.root, "l" * 1100))
        self.assertEqual((result.updated, result.status), (False, 1))
        self.assertEqual(result.reason, "quenderbal_helper: Log file path is longer than 1023 bytes, exit.")
        self.assertEqual(self.box.read("game.exe"), self.box.old)
        self.assertEqual(self.box.game_args(self.box.record())[0], [], "the old game plays")

    def test_play_returns_while_the_game_runs_on(self):
        # The game inherits the helper's standard handles: a recipe that read
        # standard error to its end would wait for the game.
        release = os.path.join(self.box.root, "release")
        result = self.play(["--until=" + release])
        self.assertTrue(result.updated, result)
        self.assertNotIn("finished", self.box.record())
        open(release, "w").close()
        self.box.record("finished\n")

    def test_a_file_nobody_may_move_is_tried_again_until_it_is_let_go(self):
        # Natively an immutable new file fails the helper's move with error 13
        # in a folder that accepts new files: what a scanner's hold gives.
        self.box.protect(self.box.path("game.new"))

        def said(text):
            self.said.append(text)
            if "is in use by another program" in text:
                self.box.unprotect(self.box.path("game.new"))

        result = recipe.play(self.box.dir, ["level 3"], say=said)
        self.assertTrue(result.updated, result)
        self.assertEqual(len([s for s in self.said if "trying the update again in 0.5 s" in s]), 1, self.said)
        self.assertEqual(self.box.read("game.exe"), self.box.new)
        self.assertEqual(self.box.game_args(self.box.record())[0], ["level 3"])

    def test_a_folder_nobody_may_change_is_not_waited_for(self):
        self.box.write("game.exe.record", b"")  # the old game may write what exists
        self.box.protect(self.box.dir)
        result = self.play(["x"], log=os.path.join(self.box.root, "update.log"))
        self.assertEqual((result.updated, result.played, result.status), (False, True, 1))
        self.assertIn("error 13", result.reason)
        self.assertFalse([s for s in self.said if "in use" in s], self.said)
        self.assertEqual(self.box.game_args(self.box.record())[0], ["x"])
        self.assertEqual(self.box.read("game.exe"), self.box.old)

    def test_a_second_play_waits_for_the_first_ones_turn(self):
        first = recipe.DirectoryLock(self.box.dir)
        self.assertTrue(first.acquire(0, self.said.append))
        said, done = queue.Queue(), queue.Queue()
        recipe.play_in_background(self.box.dir, ["two"], done.put, say=said.put)
        try:
            self.assertIn("another launcher is at work", said.get(timeout=60))
            self.assertTrue(os.path.exists(self.box.path("game.new")), "nothing done before its turn")
        finally:
            first.release()
        result = done.get(timeout=60)
        self.assertTrue(result.updated, result)
        self.assertEqual(self.box.game_args(self.box.record())[0], ["two"])

    def test_a_program_missing_after_an_interrupted_update_the_newest_backup_is_put_back_the_others_go(self):
        # Backups of the recipe's form, each the old game with bytes of its
        # own; the newest by time and then by number. A tagged name is no backup.
        backups = ["game-20261214T090000.exe", "game-20261215T103000-2.exe", "game-20261215T103000.exe"]
        for name in backups:
            self.box.write(name, self.box.old + name.encode())
            os.chmod(self.box.path(name), 0o755)
        self.box.write("game-A1B2C3D4E5F6.exe", b"tagged")
        self.box.write("launcher-20261215T103000.exe", b"a launcher that updated itself")
        os.remove(self.box.path("game.exe"))
        os.remove(self.box.path("game.new"))
        result = self.play(["x"], launcher_file=self.box.path("launcher.exe"))
        self.assertEqual((result.updated, result.played, result.reason), (False, True, ""))
        self.assertEqual(self.said, ["'%s' was missing after an interrupted update; put '%s' back"
                                     % (self.box.path("game.exe"), self.box.path(backups[1]))])
        self.assertEqual(self.box.read("game.exe"), self.box.old + backups[1].encode())
        self.assertEqual(self.box.game_args(self.box.record())[0], ["x"])
        self.assertEqual([n for n in os.listdir(self.box.dir) if re.search(r"-[0-9A-Z]+\.exe$", n)],
                         ["game-A1B2C3D4E5F6.exe"])

    def test_a_new_program_that_cannot_start_the_old_one_is_put_back_and_plays(self):
        # Natively a download without its execute bit cannot start; on Windows
        # a truncated program fails with error 193.
        self.box.write("game.new", b"a truncated download\n")
        os.chmod(self.box.path("game.new"), 0o644)
        result = self.play(["-x"])
        self.assertEqual((result.updated, result.played, result.status), (False, True, 1))
        self.assertRegex(result.reason, r"^quenderbal_helper: Unable to execute '.*', exit\.$")
        self.assertRegex(self.said[1], r"^cannot start '.*game\.exe': ")
        put_back = re.fullmatch(r"put the old program back from '(.*)'; the new one is '(.*)' again", self.said[-1])
        self.assertTrue(put_back, self.said)
        self.assertEqual(put_back[2], self.box.path("game.new"))
        self.assertEqual(self.box.game_args(self.box.record())[0], ["-x"])
        self.assertEqual(self.box.read("game.exe"), self.box.old)
        self.assertEqual(self.box.read("game.new"), b"a truncated download\n")
        self.assertFalse(os.path.exists(put_back[1]))

    def test_the_turn_waits_for_a_helper_that_still_runs_in_the_game_directory(self):
        # Between the helper's two moves the program file is missing: a
        # launcher that looked then would put a backup back for the helper to
        # delete. The recording child stands in for a helper that runs on (a
        # C++ launcher's --no-wait); nobody may open its file for writing.
        shutil.copy(need("QH_CHILD"), self.box.path(recipe.HELPER))
        release = os.path.join(self.box.root, "release")
        running = subprocess.Popen([self.box.path(recipe.HELPER), "--until=" + release])
        try:
            self.box.record(program=recipe.HELPER)
            lock, said, turn = recipe.DirectoryLock(self.box.dir), queue.Queue(), queue.Queue()
            threading.Thread(target=lambda: turn.put(lock.acquire(60, said.put)), daemon=True).start()
            self.assertEqual(said.get(timeout=60),
                             "%s still runs in '%s'; waiting for it to end" % (recipe.HELPER, self.box.dir))
            self.assertTrue(turn.empty())
        finally:
            open(release, "w").close()
            running.wait(timeout=60)
        self.assertTrue(turn.get(timeout=60))
        lock.release()
        self.assertFalse(recipe.helper_runs(self.box.dir))

    def test_the_command_line_form_options_and_exit_status(self):
        def run(*args):
            return subprocess.run([sys.executable, os.path.join(HERE, "quenderbal_update.py")] + list(args),
                                  capture_output=True, text=True, env=dict(os.environ, PYTHONPATH=HERE))

        os.rename(self.box.path("game.exe"), self.box.path("app.exe"))
        os.rename(self.box.path("game.new"), self.box.path("app.next"))
        r = run("--program", "app.exe", "--new", "app.next", "--log", "app.log", self.box.dir, "--", "a b")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.box.game_args(self.box.record(program="app.exe"))[0], ["a b"])
        self.assertEqual(self.box.read("app.exe"), self.box.new)
        self.assertTrue(self.box.read("app.log").startswith(b"quenderbal_helper: Done"))

        os.remove(self.box.path("app.exe.record"))
        os.mkdir(self.box.path("app.next"))
        r = run("--program", "app.exe", "--new", "app.next", self.box.dir, "c")
        self.assertEqual(r.returncode, 1, "the update failed, the program as it was started")
        self.assertRegex(r.stderr, r"^launcher: the update failed \(quenderbal_helper exit status 1\): "
                                   r".* is a directory, exit\.\n$")
        self.assertEqual(self.box.game_args(self.box.record(program="app.exe"))[0], ["c"])

        for args in [[], ["--retry-for", "x", self.box.dir], ["--program"], ["--what", self.box.dir]]:
            r = run(*args)
            self.assertEqual(r.returncode, 2, args)
            self.assertIn("\nusage: ", r.stderr, args)


if __name__ == "__main__":
    unittest.main()
