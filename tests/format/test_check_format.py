"""Tests of scripts/check-format: a file with one line out of place fails,
named with its line, --fix mends it, the tree's own files are the ones git
tracks (node_modules aside), and without clang-format 14 the check fails
saying so.

Usage: python3 tests/format/test_check_format.py
"""

import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECK = os.path.join(ROOT, "scripts", "check-format")

# As the tree writes it. <windows.h> stays ahead of the headers that need it.
SAMPLE = """// A sample.
#include <windows.h>
#include <bcrypt.h>

#include <string>

#include "sample.h"

namespace sample {

class Counter {
public:
    int next() { return ++count_; }

private:
    int count_ = 0;
};

const char* name(int kind, char* buffer) {
    switch (kind) {
    case 0: return "none";
    case 1: return buffer;
    }
    if (kind < 0) return nullptr;
    return "other";
}

}  // namespace sample
"""

MISPLACED = SAMPLE.replace("    if (kind < 0) return nullptr;\n", "    if (kind<0) return nullptr;\n")


def run(args, env=None, cwd=None):
    return subprocess.run([CHECK] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env, cwd=cwd)


class CheckFormatTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="check-format-")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(text)
        return path

    def read(self, path):
        with open(path, encoding="utf-8", newline="") as f:
            return f.read()

    def test_a_file_as_the_tree_writes_it_passes(self):
        r = run([self.write("sample.cpp", SAMPLE)])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_one_line_out_of_place_fails_with_the_file_and_its_line(self):
        path = self.write("sample.cpp", MISPLACED)
        r = run([path])
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        line = SAMPLE.splitlines().index("    if (kind < 0) return nullptr;") + 1
        self.assertIn(f"{path}:{line}:", r.stderr)
        self.assertIn("scripts/check-format --fix", r.stderr)
        self.assertEqual(self.read(path), MISPLACED, "the check changed the file")

    def test_fix_formats_in_place(self):
        path = self.write("sample.cpp", MISPLACED)
        r = run(["--fix", path])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(self.read(path), SAMPLE)
        self.assertEqual(run([path]).returncode, 0)

    def test_the_tree_is_what_git_tracks_outside_node_modules(self):
        # A tree of its own: the check and the style, and a git repository.
        tree = os.path.join(self.dir, "tree")
        os.makedirs(os.path.join(tree, "scripts"))
        shutil.copy(CHECK, os.path.join(tree, "scripts", "check-format"))
        shutil.copy(os.path.join(ROOT, ".clang-format"), tree)
        self.write("tree/src/sample.cpp", SAMPLE)
        self.write("tree/bindings/js/node_modules/addon/addon.h", MISPLACED)
        git = ["git", "-C", tree, "-c", "user.name=t", "-c", "user.email=t@t"]
        subprocess.run(git[:3] + ["init", "-q"], check=True)
        subprocess.run(git + ["add", "-A"], check=True)
        subprocess.run(git + ["commit", "-q", "-m", "tree"], check=True)
        self.write("tree/src/untracked.cpp", MISPLACED)
        own_check = [os.path.join(tree, "scripts", "check-format")]
        r = subprocess.run(own_check, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("1 files", r.stdout)
        tracked = self.write("tree/src/sample.cpp", MISPLACED)
        r = subprocess.run(own_check, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn(tracked + ":", r.stderr)
        self.assertNotIn("untracked.cpp", r.stderr)

    def test_without_clang_format_14_the_check_fails_and_says_so(self):
        env = dict(os.environ, QH_CLANG_FORMAT=os.path.join(self.dir, "no-clang-format"))
        r = run([self.write("sample.cpp", SAMPLE)], env=env)
        self.assertEqual(r.returncode, 1)
        self.assertIn("scripts/install-deps installs clang-format-14", r.stderr)
        # Another version would lay out lines otherwise: refused too.
        other = self.write("clang-format-15", "#!/bin/sh\necho 'Debian clang-format version 15.0.6'\n")
        os.chmod(other, 0o755)
        r = run([os.path.join(self.dir, "sample.cpp")], env=dict(os.environ, QH_CLANG_FORMAT=other))
        self.assertEqual(r.returncode, 1)
        self.assertIn("is not clang-format 14", r.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
