"""scripts/check-workflow passes the real .github/workflows/ci.yml and fails,
for the right reason, on copies of it with one fault planted each (FAULTS),
on a tree whose script is not executable, and without its validator.

Usage: /usr/bin/python3 tests/workflow/test_check_workflow.py [unittest options]
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECK = os.path.join(ROOT, "scripts", "check-workflow")
REAL = os.path.join(ROOT, ".github", "workflows", "ci.yml")


def check_workflow(*args, check=CHECK, env=None):
    """Runs the check: its exit status and all it said."""
    run = subprocess.run([check, *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         env=dict(os.environ, **(env or {})))
    return run.returncode, run.stdout


# --- The edits that plant a fault: each takes the workflow's text -------------------

def sub(pattern, replacement, count=0, job=None):
    """Replaces pattern (a line-wise regular expression) by replacement,
    count times (0: everywhere), only in the given job's block if given."""
    def edit(text):
        if job is None:
            return re.sub(pattern, replacement, text, count=count, flags=re.M)
        block = re.search(r"^  %s:\n(?:(?!  \S).*\n|\n)*" % re.escape(job), text, re.M)
        assert block, "no job %s in the workflow" % job
        changed = re.sub(pattern, replacement, block.group(0), count=count, flags=re.M)
        return text[:block.start()] + changed + text[block.end():]
    return edit


def both(*edits):
    def edit(text):
        for e in edits:
            text = e(text)
        return text
    return edit


SCHEMA = "does not validate against the workflow schema"
FAULTS = [
    # (what is wrong, the edit that plants it, what check-workflow must say)
    ("a job without runs-on", sub(r"^    runs-on: ubuntu-latest\n", "", count=1), SCHEMA),
    ("a misspelt key (stpes)", sub(r"^    steps:$", "    stpes:"), SCHEMA),
    ("a misspelt step key (shel)", sub(r"^        shell: msys2 \{0\}$", "        shel: msys2 {0}", count=1), SCHEMA),
    ("a matrix entry naming a preset that does not exist",
     both(sub(r"^(    runs-on: .*)$", r"\1\n    strategy: {matrix: {preset: [mingw64, mingw65]}}", job="msys2"),
          sub(r"--preset mingw64$", "--preset ${{ matrix.preset }}", job="msys2")),
     "no configure preset 'mingw65'"),
    ("cmake --preset with a preset that does not exist",
     sub(r"^(        run: )scripts/test$", r"\1cmake --preset nosuch && scripts/test"),
     "no configure preset 'nosuch'"),
    # win64 has configure and build presets but no test preset.
    ("ctest --preset with a configure preset that has no test preset",
     sub(r"^(        run: )scripts/test$", r"\1ctest --preset win64"),
     "no test preset 'win64'"),
    ("cmake --build --preset= with a preset that does not exist",
     sub(r"^(        run: )cmake --build --preset mingw64$", r"\1cmake --build --preset=mingw128"),
     "no build preset 'mingw128'"),
    ("the Windows-only presets on a Linux runner",
     sub(r"^    runs-on: windows-.*$", "    runs-on: ubuntu-latest", job="msys2"),
     "the configure preset 'mingw64' is disabled on a Linux runner"),
    ("a script that does not exist", sub(r"^(        run: )scripts/test$", r"\1scripts/tset"),
     "scripts/tset does not exist"),
    ("a Windows job that builds the helper itself",
     sub(r"^      - uses: actions/download-artifact@",
         r"      - run: cmake --preset mingw64 && cmake --build --preset mingw64\n\g<0>", count=1),
     "runs on Windows and builds (cmake)"),
    ("a kit job that does not need the Linux job, so has no artifact of it", sub(r"^    needs: linux\n", ""),
     "does not download an artifact that a Linux job it needs uploads"),
    ("a kit job downloading an artifact that the Linux job does not upload",
     sub(r"^(          name: )dist$", r"\1dist-old", job="windows-kit"),
     "does not download an artifact that a Linux job it needs uploads"),
    ("the MSYS2 job back in the 32-bit environment", sub(r"^(          msystem: )MINGW64$", r"\1MINGW32"),
     "MSYS2's MINGW32 environment"),
    ("an action by a tag, not pinned",
     sub(r"^(      - uses: actions/checkout@)[0-9a-f]{40} # .*$", r"\1v7", count=1),
     "actions/checkout@v7 is not pinned by a full commit hash"),
    ("a pinned action without its version in a comment",
     sub(r"^(      - uses: actions/download-artifact@[0-9a-f]{40}) # .*$", r"\1", count=1),
     "has no version in a comment"),
    ("a release job without the tag condition", sub(r"^    if: startsWith\(github.ref, 'refs/tags/v'\)\n", ""),
     "makes a release without the tag condition"),
    ("a release job that does not wait for the kit jobs",
     sub(r"^(    needs: )\[linux, windows-kit, windows-bindings\]$", r"\1[linux, windows-bindings]"),
     "makes a release without needing the kit job 'windows-kit'"),
    ("a release job that does not wait for the bindings' job",
     sub(r"^(    needs: )\[linux, windows-kit, windows-bindings\]$", r"\1[linux, windows-kit]"),
     "makes a release without needing the kit job 'windows-bindings'"),
    ("a kit job that builds with dotnet",
     sub(r"^(        run: \|)$", r"        run: dotnet build bindings/csharp/sample/PlaySample.csproj\n      - run: |", count=1,
         job="windows-kit"),
     "job 'windows-kit' runs on Windows and builds (dotnet)"),
    ("the bindings' job building the helper",
     sub(r"^(          dotnet build bindings/csharp/sample/.*)$", r"\1; cmake --preset mingw64", job="windows-bindings"),
     "job 'windows-bindings' runs on Windows and builds (cmake)"),
    ("a release job that may not write the release", sub(r"^      contents: write$", "      contents: read"),
     "makes a release without permissions: contents: write"),
    ("no run for a pushed tag", sub(r'^    tags: \["v\*"\]\n', ""),
     "pushing a tag v* does not start the workflow"),
]


class CheckWorkflowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(REAL, encoding="utf-8") as f:
            cls.real = f.read()

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="check-workflow-")
        self.addCleanup(shutil.rmtree, self.tmp)

    def assertFailsSaying(self, expected, status_and_output):
        status, out = status_and_output
        self.assertNotEqual(status, 0, "check-workflow passed:\n" + out)
        self.assertIn(expected, out)

    def test_the_real_workflow_passes(self):
        for args in ((), (REAL,)):
            with self.subTest(args=args):
                status, out = check_workflow(*args)
                self.assertEqual(status, 0, out)

    def test_each_fault_fails_for_its_reason(self):
        for n, (what, edit, expected) in enumerate(FAULTS):
            with self.subTest(what):
                planted = edit(self.real)
                self.assertNotEqual(planted, self.real, "the edit changed nothing in the workflow")
                path = os.path.join(self.tmp, "fault-%d" % n, "ci.yml")
                os.makedirs(os.path.dirname(path))
                with open(path, "w", encoding="utf-8") as f:
                    f.write(planted)
                self.assertFailsSaying(expected, check_workflow(path))

    def test_a_script_that_is_not_executable(self):
        # A copy of the tree's parts that the check reads, scripts/test not executable.
        tree = os.path.join(self.tmp, "tree")
        os.makedirs(os.path.join(tree, "scripts"))
        shutil.copy(os.path.join(ROOT, "CMakePresets.json"), tree)
        for script in ("check-workflow", "install-deps"):
            shutil.copy2(os.path.join(ROOT, "scripts", script), os.path.join(tree, "scripts"))
        shutil.copy(os.path.join(ROOT, "scripts", "test"), os.path.join(tree, "scripts", "test"))
        os.chmod(os.path.join(tree, "scripts", "test"), 0o644)
        self.assertFailsSaying("scripts/test is not executable",
                               check_workflow(REAL, check=os.path.join(tree, "scripts", "check-workflow")))

    def test_no_validator_installed(self):
        self.assertFailsSaying("run scripts/install-deps", check_workflow(REAL, env={"QH_TOOLS": self.tmp}))


if __name__ == "__main__":
    unittest.main(verbosity=2)
