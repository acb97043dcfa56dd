"""Tests of the documents' excerpt check: on a small tree of its own, each
kind of drift between a page and a source fails, and --update mends it.

Usage: python3 tests/docs/test_guide_excerpts.py
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guide_excerpts  # noqa: E402
from doc_tree import DocTree  # noqa: E402

CPP = """#include <string>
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

PYTHON = """import sys


# guide:begin play
def play_game(game_dir):
    return 0
# guide:end play
"""

JS = """'use strict';
// guide:begin play
async function playGame(gameDir) {
  return 0;
}
// guide:end play
"""

GUIDE = """# Guide

Quoting:

<!-- excerpt bindings/demo/demo.cpp quote -->
```cpp
std::string quote(const std::string& s) {
    return '"' + s + '"';
}
```

Calling:

<!-- excerpt bindings/demo/demo.cpp call -->
```cpp
    quote("x");
```

Python:

<!-- excerpt tests/packages/sample.py play -->
```python
def play_game(game_dir):
    return 0
```
"""

# A second page shows the JavaScript part: any page of docs/ may show a part.
PLAY = """# Play

<!-- excerpt bindings/demo/sample.js play -->
```js
async function playGame(gameDir) {
  return 0;
}
```
"""


class GuideExcerptsTest(DocTree):
    FILES = {
        "bindings/demo/demo.cpp": CPP,
        "bindings/demo/sample.js": JS,
        "tests/packages/sample.py": PYTHON,
        "docs/integrating.md": GUIDE,
        "docs/play.md": PLAY,
    }

    def problems(self):
        return guide_excerpts.check(self.root)

    def test_pages_that_show_every_part_as_it_is_pass(self):
        self.assertEqual(self.problems(), [])

    def test_drift_on_either_side_fails_and_names_the_part(self):
        cases = [
            ("source changed", "bindings/demo/demo.cpp", CPP.replace("'\"' + s", "\"'\" + s"), "part quote differs"),
            ("guide changed", "docs/integrating.md", GUIDE.replace("    quote(\"x\");", "    quote(\"y\");"),
             "part call differs"),
            ("indentation changed", "docs/integrating.md", GUIDE.replace("    quote(\"x\");", "quote(\"x\");"),
             "part call differs"),
            ("line added to the part", "bindings/demo/demo.cpp",
             CPP.replace("    quote(\"x\");\n", "    quote(\"x\");\n    quote(\"z\");\n"), "part call differs"),
            ("a Python part changed", "tests/packages/sample.py", PYTHON.replace("return 0", "return 1"),
             "part play differs"),
            ("a JavaScript part changed on the other page", "bindings/demo/sample.js",
             JS.replace("return 0", "return 1"), "docs/play.md:5: excerpt of bindings/demo/sample.js part play differs"),
            ("part not shown", "docs/integrating.md", GUIDE[:GUIDE.index("Calling:")],
             "part call is marked for the documents but no page shows it"),
            ("excerpt of a part that is gone", "bindings/demo/demo.cpp",
             CPP.replace("guide:begin call", "").replace("// guide:end call", ""),
             "part call, which is not marked there"),
            ("part never ends", "bindings/demo/demo.cpp", CPP.replace("// guide:end call", ""),
             "part call never ends"),
            ("a Python marker in C++ comments", "tests/packages/sample.py",
             PYTHON.replace("# guide:", "// guide:"), "part play, which is not marked there"),
            ("excerpt without its block", "docs/integrating.md", GUIDE.replace("```cpp\n    quote", "\n    quote"),
             "without a fenced block"),
            ("fenced for another language", "docs/integrating.md", GUIDE.replace("```python", "```js"),
             "fenced as js, not as python or py"),
        ]
        self.assertEachDriftFails(cases, self.problems)

    def test_update_copies_the_parts_into_the_pages(self):
        self.write("bindings/demo/demo.cpp", CPP.replace("return '\"' + s + '\"';", "return \"[\" + s + \"]\";"))
        self.write("tests/packages/sample.py", PYTHON.replace("return 0", "return 2"))
        self.assertNotEqual(self.problems(), [])
        self.assertEqual(guide_excerpts.check(self.root, update=True), [])
        self.assertEqual(self.problems(), [])
        guide = self.read("docs/integrating.md")
        self.assertIn("    return \"[\" + s + \"]\";\n}\n```", guide)
        self.assertIn("def play_game(game_dir):\n    return 2\n```", guide)
        self.assertIn("Calling:", guide)
        self.assertEqual(self.read("docs/play.md"), PLAY, "a page without drift is left as it was")


if __name__ == "__main__":
    unittest.main()
