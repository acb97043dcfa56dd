"""The Python binding against the native quenderbal_play and helper, with the
recording child as the game:

    QH_PLAY=build/host/quenderbal_play QH_HELPER=build/host/quenderbal_helper \\
    QH_CHILD=build/host/tests/tools/record_child python3 -m unittest discover -s bindings/python/tests -v
"""

import asyncio
import fcntl
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.dirname(HERE))

import quenderbal_play as binding  # noqa: E402

with open(os.path.join(ROOT, "tests", "quoting", "quoting_cases.json"), encoding="utf-8") as f:
    CASES = json.load(f)["cases"]


def need(variable):
    path = os.environ.get(variable)
    if not path or not os.path.isfile(path):
        raise RuntimeError("%s must name the native build's program (it is %r): ctest sets it" % (variable, path))
    return path


PLAY = need("QH_PLAY")


class GameDir:
    """A game directory (with a blank in its name) holding the helper, the old
    game (the recording child) and, unless told not to, a new game: the child
    with bytes of its own appended."""

    def __init__(self, root, new=True):
        self.dir = tempfile.mkdtemp(prefix="game dir ", dir=root)
        shutil.copy(need("QH_HELPER"), self.path("quenderbal_helper"))
        shutil.copy(need("QH_CHILD"), self.path("game.exe"))
        with open(need("QH_CHILD"), "rb") as f:
            self.old = f.read()
        self.new = self.old + b"\0the new build"
        if new:
            with open(self.path("game.new"), "wb") as f:
                f.write(self.new)
            os.chmod(self.path("game.new"), 0o755)

    def path(self, name):
        return os.path.join(self.dir, name)

    def record(self, program="game.exe"):
        """The game's record once complete (the child writes "end" last; a
        bound for a run gone wrong): its keys, and its arguments in UTF-8."""
        path = self.path(program + ".record")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if os.path.exists(path):
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                if text.endswith("end\n"):
                    values = dict(line.split("=", 1) for line in text.split("\n") if "=" in line)
                    args = []
                    while "uarg%d" % (len(args) + 1) in values:
                        args.append(values["uarg%d" % (len(args) + 1)])
                    return values, args
            time.sleep(0.02)
        raise AssertionError("the game wrote no complete record in " + self.dir)


class HeldLock:
    """The game directory's lock, held as another launcher holds it."""

    def __init__(self, game_dir):
        self.file = open(os.path.join(game_dir, ".quenderbal-launcher.lock"), "w")
        fcntl.flock(self.file, fcntl.LOCK_EX)

    def release(self):
        self.file.close()


class Case(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="play-binding-")
        self.addCleanup(shutil.rmtree, self.root, True)

    def box(self, new=True):
        return GameDir(self.root, new)

    def run_play(self, box, game_args=(), **options):
        events = []
        result = binding.play(box.dir, game_args, executable=PLAY, on_event=events.append, **options)
        return result, events, [e.event for e in events]


class CommandLine(unittest.TestCase):
    def test_words_options_directory_and_arguments(self):
        self.assertEqual(binding.command_words("D:\\Games\\Q"), ["--events", "D:\\Games\\Q", "--"])
        self.assertEqual(binding.command_words("d", ["--events", "--", "-x"], program="q.exe", new_file="q.new",
                                               log="C:\\l og.txt", retry_for=2.5, sha256="ab" * 32),
                         ["--events", "--program", "q.exe", "--new", "q.new", "--log", "C:\\l og.txt", "--sha256",
                          "ab" * 32, "--retry-for", "2.5", "d", "--", "--events", "--", "-x"])

    def test_seconds_as_the_program_reads_them(self):
        for seconds, word in [(0, "0"), (20, "20"), (1e-7, "0"), (3600, "3600"), (1 / 3, "0.333")]:
            self.assertEqual(binding.command_words("d", retry_for=seconds)[2], word)
        for seconds in [-1, 3601, float("nan"), float("inf"), "5", True]:
            with self.assertRaises(ValueError, msg=seconds):
                binding.command_words("d", retry_for=seconds)

    def test_arguments_are_a_sequence_of_strings(self):
        with self.assertRaises(TypeError):
            binding.command_words("d", "-windowed")
        with self.assertRaises(TypeError):
            binding.command_words("d", [3])

    def test_the_program_beside_the_package_and_the_kinds_it_names(self):
        self.assertEqual(binding.DEFAULT_EXECUTABLE, os.path.join(os.path.dirname(binding.__file__), "quenderbal_play"))
        with open(os.path.join(ROOT, "play", "src", "kinds.cpp"), encoding="utf-8") as f:
            named = set(re.findall(r'return "([a-z-]+)";', f.read()))
        self.assertEqual(named, set(binding.KINDS))
        self.assertTrue(os.path.isfile(os.path.join(os.path.dirname(binding.__file__), "py.typed")))


class Play(Case):
    def test_updates_and_starts_the_new_program_events_in_order_then_the_result(self):
        box = self.box()
        result, events, names = self.run_play(box, ["level 3", "-windowed"])
        self.assertEqual(result, binding.PlayResult(True, True, "none", "", 0))
        self.assertEqual(names, ["helper_started", "updated", "game_started"])
        self.assertEqual(events[2].file, box.path("game.exe"))
        values, args = box.record()
        self.assertEqual(values["bytes"], str(len(box.new)))
        self.assertEqual(args, ["level 3", "-windowed"])
        self.assertFalse(os.path.exists(box.path("game.new")))

    def test_starts_the_game_as_it_is_without_a_new_file(self):
        box = self.box(new=False)
        result, _, names = self.run_play(box, ["x"])
        self.assertEqual(result, binding.PlayResult(True, False, "none", "", 0))
        self.assertEqual(names, ["game_started"])
        self.assertEqual(box.record()[0]["bytes"], str(len(box.old)))

    def test_a_failed_update_starts_the_game_as_it_was(self):
        box = self.box(new=False)
        os.mkdir(box.path("game.new"))
        result, events, names = self.run_play(box)
        self.assertEqual((result.played, result.updated, result.kind, result.exit_status),
                         (True, False, "update-failed", 1))
        self.assertIn("game.new", result.reason)
        self.assertEqual(names, ["update_failed", "game_started"])
        self.assertEqual(events[0].message, result.reason)
        self.assertEqual(box.record()[0]["bytes"], str(len(box.old)))

    def test_the_options_reach_the_program(self):
        box = self.box(new=False)
        os.rename(box.path("game.exe"), box.path("other.bin"))
        with open(box.path("other.upd"), "wb") as f:
            f.write(box.new)
        os.chmod(box.path("other.upd"), 0o755)
        result, _, _ = self.run_play(box, program="other.bin", new_file="other.upd", sha256="0" * 64)
        self.assertEqual((result.kind, result.played), ("hash-mismatch", True))
        self.assertTrue(os.path.exists(box.path("other.upd")))
        self.assertEqual(box.record("other.bin")[0]["bytes"], str(len(box.old)))

    def test_wrong_usage_is_the_programs_result(self):
        box = self.box()
        for options in [{"sha256": "xyz"}, {"program": ""}]:
            result, _, _ = self.run_play(box, **options)
            self.assertEqual((result.kind, result.played, result.exit_status), ("usage", False, 2), options)
        self.assertEqual(binding.play("", executable=PLAY).kind, "usage")

    def test_fails_loudly_without_the_program_or_its_result(self):
        box = self.box()
        with self.assertRaises(FileNotFoundError):
            binding.play(box.dir, executable=box.path("no such program"))
        with self.assertRaises(binding.PlayError) as raised:
            binding.play(box.dir, executable=shutil.which("false"))
        self.assertEqual(raised.exception.exit_status, 1)

    def test_a_callback_that_raises_lets_play_finish_then_raises(self):
        box = self.box()

        def refuse(event):
            raise KeyError("from the caller")
        with self.assertRaises(KeyError):
            binding.play(box.dir, executable=PLAY, on_event=refuse)
        self.assertEqual(box.record()[0]["bytes"], str(len(box.new)), "the update went on")


class Cancel(Case):
    def test_cancel_from_another_thread_while_play_waits_for_its_turn(self):
        box = self.box()
        lock = HeldLock(box.dir)
        self.addCleanup(lock.release)
        cancel, waiting = threading.Event(), threading.Event()
        canceller = threading.Thread(target=lambda: waiting.wait(30) and cancel.set())
        canceller.start()
        names = []

        def on_event(event):
            names.append(event.event)
            if event.event == "waiting_for_turn":
                waiting.set()
        result = binding.play(box.dir, ["x"], executable=PLAY, on_event=on_event, cancel=cancel)
        canceller.join()
        self.assertEqual(names, ["waiting_for_turn"])
        self.assertEqual((result.kind, result.played, result.updated, result.exit_status),
                         ("cancelled", False, False, 2))
        self.assertFalse(os.path.exists(box.path("game.exe.record")))
        self.assertTrue(os.path.exists(box.path("game.new")))

    def test_not_cancelled_it_waits_its_turn(self):
        box = self.box()
        lock = HeldLock(box.dir)
        names = []

        def on_event(event):
            names.append(event.event)
            if event.event == "waiting_for_turn":
                lock.release()
        result = binding.play(box.dir, executable=PLAY, on_event=on_event, cancel=threading.Event())
        self.assertEqual(result, binding.PlayResult(True, True, "none", "", 0))
        self.assertEqual(names[0], "waiting_for_turn")

    def test_cancelled_before_the_start_nothing_is_started(self):
        cancel = threading.Event()
        cancel.set()
        result = binding.play("/no/such/dir", executable="/no/such/program", cancel=cancel)
        self.assertEqual((result.kind, result.played, result.exit_status), ("cancelled", False, 2))


class Async(Case):
    def test_updates_with_events_on_the_loop(self):
        box = self.box()

        async def go():
            names = []
            loop = asyncio.get_running_loop()

            def on_event(event):
                self.assertIs(asyncio.get_running_loop(), loop)
                names.append(event.event)
            return await binding.play_async(box.dir, ["a b"], executable=PLAY, on_event=on_event), names
        result, names = asyncio.run(go())
        self.assertEqual(result, binding.PlayResult(True, True, "none", "", 0))
        self.assertEqual(names, ["helper_started", "updated", "game_started"])
        self.assertEqual(box.record()[1], ["a b"])

    def test_cancel_event_and_task_cancel_while_waiting(self):
        for by_task in (False, True):
            with self.subTest(by_task=by_task):
                box = self.box()
                lock = HeldLock(box.dir)
                self.addCleanup(lock.release)

                async def go():
                    cancel, waiting = asyncio.Event(), asyncio.Event()

                    def on_event(event):
                        if event.event == "waiting_for_turn":
                            waiting.set()
                    task = asyncio.ensure_future(binding.play_async(box.dir, executable=PLAY, on_event=on_event,
                                                                    cancel=cancel))
                    await waiting.wait()
                    if by_task:
                        task.cancel()
                    else:
                        cancel.set()
                    return await task
                if by_task:
                    with self.assertRaises(asyncio.CancelledError):
                        asyncio.run(go())
                else:
                    result = asyncio.run(go())
                    self.assertEqual((result.kind, result.played, result.exit_status), ("cancelled", False, 2))
                self.assertFalse(os.path.exists(box.path("game.exe.record")))
                self.assertTrue(os.path.exists(box.path("game.new")))

    def test_fails_loudly_without_the_program(self):
        with self.assertRaises(FileNotFoundError):
            asyncio.run(binding.play_async("/tmp", executable="/no/such/program"))


class Quoting(Case):
    def test_every_row_of_the_shared_table_reaches_the_game_as_passed(self):
        self.assertGreaterEqual(len(CASES), 10)
        for new in (True, False):
            for case in CASES:
                with self.subTest(case["name"], through_helper=new):
                    box = self.box(new)
                    result = binding.play(box.dir, case["game_args"], executable=PLAY)
                    self.assertEqual((result.kind, result.updated), ("none", new))
                    self.assertEqual(box.record()[1], case["game_args"])
                    if new:
                        # The async variant, on the helper's way.
                        box = self.box(new)
                        result = asyncio.run(binding.play_async(box.dir, case["game_args"], executable=PLAY))
                        self.assertEqual(box.record()[1], case["game_args"])


class Sample(Case):
    """The sample launcher (bindings/python/sample) through its command line,
    from a copy of the package with the native program beside __init__.py,
    where the binding looks for it."""

    def stage(self, with_program=True):
        package = os.path.join(self.root, "binding", "quenderbal_play")
        os.makedirs(package)
        shutil.copy(binding.__file__, package)
        if with_program:
            shutil.copy(PLAY, os.path.join(package, "quenderbal_play"))
        sample = os.path.join(self.root, "binding", "sample")
        os.mkdir(sample)
        shutil.copy(os.path.join(os.path.dirname(HERE), "sample", "play_sample.py"), sample)
        return os.path.join(sample, "play_sample.py")

    def run_sample(self, sample, *words):
        return subprocess.run([sys.executable, sample] + list(words), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)

    def test_a_plain_update_events_one_line_each_and_the_results_status(self):
        box = self.box()
        log = os.path.join(self.root, "the log.txt")
        with open(box.path("game.new"), "rb") as f:
            sha256 = hashlib.sha256(f.read()).hexdigest()
        run = self.run_sample(self.stage(), "--program", "game.exe", "--new", "game.new", "--log", log,
                              "--sha256", sha256, box.dir, "--", "level 3", "--", "-windowed")
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run.stderr.splitlines()
        self.assertEqual(len(lines), 3, run.stderr)
        self.assertTrue(all(line.startswith("play_sample: ") for line in lines), run.stderr)
        self.assertIn(box.path("game.exe"), lines[2])
        values, args = box.record()
        self.assertEqual(values["bytes"], str(len(box.new)))
        self.assertEqual(args, ["level 3", "--", "-windowed"])
        self.assertFalse(os.path.exists(box.path("game.new")))
        self.assertTrue(os.path.isfile(log), "the helper logs where --log says")

    def test_a_refused_update_is_the_results_status_and_reason(self):
        box = self.box()
        run = self.run_sample(self.stage(), "--sha256", "0" * 64, box.dir)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn("play_sample: hash-mismatch: ", run.stderr)
        self.assertEqual(box.record()[0]["bytes"], str(len(box.old)))

    def test_no_program_or_no_game_directory_is_status_2_with_a_message(self):
        box = self.box()
        sample = self.stage(with_program=False)
        run = self.run_sample(sample, box.dir)
        self.assertEqual(run.returncode, 2)
        self.assertIn("play_sample: ", run.stderr)
        self.assertIn("quenderbal_play", run.stderr)
        self.assertTrue(os.path.exists(box.path("game.new")), "nothing was started")
        for words in [(), ("--program", "", box.dir), ("--log",)]:
            run = self.run_sample(sample, *words)
            self.assertEqual(run.returncode, 2, words)
            self.assertIn("usage: ", run.stderr, words)


if __name__ == "__main__":
    unittest.main()
