"""A small tree of pages and sources for the documents' checks' own tests:
each test class names its files, and each case plants one drift in one of
them, runs the check, and puts the file back."""

import os
import shutil
import tempfile
import unittest


class DocTree(unittest.TestCase):
    FILES = {}  # path in the tree: its text

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="doc-tree-")
        for rel, text in self.FILES.items():
            os.makedirs(os.path.dirname(os.path.join(self.root, rel)), exist_ok=True)
            self.write(rel, text)

    def tearDown(self):
        shutil.rmtree(self.root)

    def write(self, rel, text):
        with open(os.path.join(self.root, rel), "w", encoding="utf-8") as f:
            f.write(text)

    def read(self, rel):
        with open(os.path.join(self.root, rel), encoding="utf-8") as f:
            return f.read()

    def assertEachDriftFails(self, cases, problems):
        """cases: (what, file, its drifted text, a text one of the problems holds)."""
        for what, rel, text, expected in cases:
            with self.subTest(what):
                original = self.read(rel)
                self.write(rel, text)
                found = problems()
                self.write(rel, original)
                self.assertTrue(any(expected in p for p in found), "\n".join(found) or "no problems")
