"""Tests of the guide's excerpt check: on a small tree of its own, each kind
of drift between the guide and an example fails, and --update mends it.

Usage: python3 tests/docs/test_guide_excerpts.py
"""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guide_excerpts  # noqa: E402

SOURCE = """#include <string>
// guide:begin quote
std::string quote(const std::string& s) {
    return '"' + s + '"';
}
// guide:end quote

int main() {
    // guide:begin call
    quote("x");
    // guide:end call
}
"""

GUIDE = """# Guide

Quoting:

<!-- excerpt examples/demo/demo.cpp quote -->
```cpp
std::string quote(const std::string& s) {
    return '"' + s + '"';
}
```

Calling:

<!-- excerpt examples/demo/demo.cpp call -->
```cpp
    quote("x");
```
"""


class GuideExcerptsTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="guide-excerpts-")
        os.makedirs(os.path.join(self.root, "docs"))
        os.makedirs(os.path.join(self.root, "examples", "demo"))
        self.write("examples/demo/demo.cpp", SOURCE)
        self.write("docs/integrating.md", GUIDE)

    def tearDown(self):
        shutil.rmtree(self.root)

    def write(self, rel, text):
        with open(os.path.join(self.root, rel), "w", encoding="utf-8") as f:
            f.write(text)

    def read(self, rel):
        with open(os.path.join(self.root, rel), encoding="utf-8") as f:
            return f.read()

    def problems(self):
        return guide_excerpts.check(self.root)

    def test_a_guide_that_shows_every_part_as_it_is_passes(self):
        self.assertEqual(self.problems(), [])

    def test_drift_on_either_side_fails_and_names_the_part(self):
        cases = [
            ("source changed", "examples/demo/demo.cpp", SOURCE.replace("'\"' + s", "\"'\" + s"), "part quote differs"),
            ("guide changed", "docs/integrating.md", GUIDE.replace("    quote(\"x\");", "    quote(\"y\");"),
             "part call differs"),
            ("indentation changed", "docs/integrating.md", GUIDE.replace("    quote(\"x\");", "quote(\"x\");"),
             "part call differs"),
            ("line added to the part", "examples/demo/demo.cpp",
             SOURCE.replace("    quote(\"x\");\n", "    quote(\"x\");\n    quote(\"z\");\n"), "part call differs"),
            ("part not shown", "docs/integrating.md", GUIDE[:GUIDE.index("Calling:")],
             "part call is marked for the guide but"),
            ("excerpt of a part that is gone", "examples/demo/demo.cpp",
             SOURCE.replace("guide:begin call", "").replace("// guide:end call", ""),
             "part call, which is not marked there"),
            ("part never ends", "examples/demo/demo.cpp", SOURCE.replace("// guide:end call", ""),
             "part call never ends"),
            ("excerpt without its block", "docs/integrating.md", GUIDE.replace("```cpp\n    quote", "\n    quote"),
             "without a ```cpp block"),
        ]
        for what, rel, text, expected in cases:
            with self.subTest(what):
                original = self.read(rel)
                self.write(rel, text)
                problems = self.problems()
                self.write(rel, original)
                self.assertTrue(any(expected in p for p in problems), "\n".join(problems) or "no problems")

    def test_update_copies_the_parts_into_the_guide(self):
        changed = SOURCE.replace("return '\"' + s + '\"';", "return \"[\" + s + \"]\";")
        self.write("examples/demo/demo.cpp", changed)
        self.assertNotEqual(self.problems(), [])
        self.assertEqual(guide_excerpts.check(self.root, update=True), [])
        self.assertEqual(self.problems(), [])
        self.assertIn("    return \"[\" + s + \"]\";\n}\n```", self.read("docs/integrating.md"))
        self.assertIn("Calling:", self.read("docs/integrating.md"))


if __name__ == "__main__":
    unittest.main()
