"""Tests of the documents' check: on a small tree of its own, a message
missing from the list, one the code lacks, one spelt otherwise, and a link
or anchor that leads nowhere each fail, saying which.

Usage: python3 tests/docs/test_docs_check.py
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import docs_check  # noqa: E402
from doc_tree import DocTree  # noqa: E402

MESSAGES_H = r"""#pragma once
#define MSG_CONSOLE_ARGUMENT_COUNT "%s: invalid number of arguments, exit.\n"
#define MSG_CONSOLE_ALTERED \
    "%s: Command line holds characters, exit.\n"
#define MSG_INVALID_1 "Invalid parameters (1), exit.\n"
#define MSG_DONE_UNTAGGED "Done\n\trenamed '%s' to '%s',\n\t'%s' saved as '%s'\n"
#define MSG_RENAME_FAILED "Failed to rename '%s' to '%s', error %d: %s, exit.\n"
"""

REFERENCE = """# Reference

## Every message

<!-- messages: held against messages.h -->
| Message | Where | Meaning |
|---|---|---|
| `invalid number of arguments, exit.` | stderr | too few |
| `Command line holds characters, exit.` | stderr | best fit |
| `Invalid parameters (1), exit.` | stderr / log | no value |
| `Done` / `renamed '%s' to '%s',` / `'%s' saved as '%s'` | log | done |
| `Failed to rename '%s' to '%s', error %d: %s, exit.` | log | see [the numbers](#error-numbers) |

## Error numbers

See the [README](../README.md#the-contract) and [play](play.md#the-result).
"""

README = """# Project

- [Reference](docs/reference.md#every-message) · [Layout](#layout) · [site](https://example.com/x#y)

## The contract

`[not a link](nowhere.md)`

```
[nor this](nowhere.md)
```

## Layout
"""

PLAY = """# Play

<a id="the-result"></a>The result.
"""


class DocsCheckTest(DocTree):
    FILES = {
        "src/report/messages.h": MESSAGES_H,
        "docs/reference.md": REFERENCE,
        "docs/play.md": PLAY,
        "README.md": README,
        "bindings/js/README.md": "See [the guide](../../docs/reference.md#error-numbers).\n",
    }

    def test_pages_that_agree_with_the_code_and_each_other_pass(self):
        self.assertEqual(docs_check.check(self.root), [])

    def test_each_drift_fails_and_says_which(self):
        cases = [
            ("a message the list lacks", "src/report/messages.h",
             MESSAGES_H + '#define MSG_LAUNCHING "Launching \'%s\'...\\n"\n',
             "Launching '%s'... (MSG_LAUNCHING) is not in the list"),
            ("a message the code lacks", "docs/reference.md",
             REFERENCE.replace("| `Invalid parameters (1)", "| `Invalid parameters (3), exit.` | log | x |\n"
                               "| `Invalid parameters (1)"),
             "the list of messages has Invalid parameters (3), exit., which"),
            ("a text tidied in the list", "docs/reference.md", REFERENCE.replace("(1), exit.`", "(1), exit`"),
             "has Invalid parameters (1), exit, which"),
            ("a line of a text of several lines left out", "docs/reference.md",
             REFERENCE.replace(" / `'%s' saved as '%s'`", ""), "has Done / renamed '%s' to '%s',, which"),
            ("the program name left on a console text", "docs/reference.md",
             REFERENCE.replace("`invalid number", "`%s: invalid number"), "has %s: invalid number of arguments"),
            ("a message listed twice", "docs/reference.md",
             REFERENCE.replace("| `Done`", "| `Invalid parameters (1), exit.` | log | again |\n| `Done`"),
             "Invalid parameters (1), exit. is listed twice"),
            ("no list at all", "docs/reference.md", REFERENCE.replace("<!-- messages:", "<!-- other:"),
             "no list of messages below"),
            ("a link to a file that is gone", "README.md", README.replace("docs/reference.md#every", "docs/ref.md#every"),
             "README.md:3: a link to docs/ref.md#every-message, which does not exist"),
            ("an anchor the page lacks", "README.md", README.replace("(#layout)", "(#the-layout)"),
             "README.md:3: a link to #the-layout: README.md has no #the-layout"),
            ("an anchor of another page that is gone", "docs/play.md", PLAY.replace('id="the-result"', 'id="result"'),
             "docs/reference.md:16: a link to play.md#the-result: docs/play.md has no #the-result"),
            ("a heading renamed under a binding's link", "docs/reference.md",
             REFERENCE.replace("## Error numbers", "## Numbers"),
             "bindings/js/README.md:1: a link to ../../docs/reference.md#error-numbers"),
        ]
        self.assertEachDriftFails(cases, lambda: docs_check.check(self.root))

    def test_anchors_are_githubs(self):
        cases = [
            ("Best fit: characters that become ASCII marks", "best-fit-characters-that-become-ascii-marks"),
            ("The game's standard handles", "the-games-standard-handles"),
            ("`quenderbal_play` and its [bindings](x.md)", "quenderbal_play-and-its-bindings"),
            ("Exit statuses other than 0 and 1", "exit-statuses-other-than-0-and-1"),
        ]
        for heading, anchor in cases:
            with self.subTest(heading):
                self.assertEqual(docs_check.slug(heading), anchor)
        self.assertEqual(docs_check.anchors_of("# A\n## A\n```\n# not a heading\n```\n"), {"a", "a-1"})


if __name__ == "__main__":
    unittest.main()
