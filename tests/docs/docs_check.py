"""Checks of the documents against the code and against each other.

- The list of messages: the table below the line that begins with
  "<!-- messages:" in docs/reference.md holds every text of
  src/report/messages.h, as the docs render it, and nothing else. A text is
  rendered without the "%s: " that a console text carries for the program
  name and without its last line break; a text of several lines (Done, for
  an untagged swap) is its lines, each a code span of the row's first cell,
  in order, without the tab that begins them. A console text and a log text
  that render alike are one row.
- Links: every relative link in the pages (docs/*.md, README.md,
  CONTRIBUTING.md, CHANGELOG.md, bindings/**/README.md) names a file or
  directory that exists, and every #anchor one that the page it names has:
  a heading (as GitHub makes its anchor) or an <a id="...">.

--check (the default) prints each problem and exits 1 when there is one.
"""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MESSAGES_H = os.path.join("src", "report", "messages.h")
REFERENCE = os.path.join("docs", "reference.md")
MESSAGES_MARKER = "<!-- messages:"


def read(root, rel):
    with open(os.path.join(root, rel), encoding="utf-8", newline="") as f:
        return f.read().replace("\r\n", "\n")


# --- messages ---------------------------------------------------------------

DEFINE = re.compile(r'^#define (MSG_\w+)\s+((?:"(?:[^"\\]|\\.)*"\s*)+)$', re.M)
LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')
ESCAPES = {"n": "\n", "t": "\t", "\\": "\\", '"': '"', "'": "'"}


def c_string(body):
    out, i = [], 0
    while i < len(body):
        if body[i] == "\\":
            out.append(ESCAPES[body[i + 1]])
            i += 2
        else:
            out.append(body[i])
            i += 1
    return "".join(out)


def texts_of_messages_h(source):
    """{name: text} of every MSG_ macro, its literals joined."""
    joined = source.replace("\\\n", " ")
    return {m.group(1): "".join(c_string(s) for s in LITERAL.findall(m.group(2))) for m in DEFINE.finditer(joined)}


def rendered(name, text):
    """The lines as the docs render the text."""
    if name.startswith("MSG_CONSOLE_"):
        if not text.startswith("%s: "):
            raise ValueError("%s: a console text without its %%s: for the program name" % name)
        text = text[len("%s: "):]
    if text.endswith("\n"):
        text = text[:-1]
    return tuple(line[1:] if line.startswith("\t") else line for line in text.split("\n"))


CODE_SPAN = re.compile(r"`([^`]*)`")


def cells(row):
    """The cells of a table row; \\| is a bar inside a cell."""
    inner = row.strip()
    inner = inner[1:] if inner.startswith("|") else inner
    inner = inner[:-1] if inner.endswith("|") and not inner.endswith("\\|") else inner
    return [c.strip().replace("\\|", "|") for c in re.split(r"(?<!\\)\|", inner)]


def listed_messages(page, problems):
    """[(line number, lines)] of the list's rows: the code spans of each first cell."""
    lines = page.split("\n")
    start = next((i for i, line in enumerate(lines) if line.startswith(MESSAGES_MARKER)), None)
    if start is None:
        problems.append("%s: no list of messages below a line that begins with %s" % (REFERENCE, MESSAGES_MARKER))
        return []
    rows = []
    for number, line in enumerate(lines[start + 3:], start + 4):  # the marker, the heading, |---|
        if not line.startswith("|"):
            break
        spans = tuple(CODE_SPAN.findall(cells(line)[0]))
        if not spans:
            problems.append("%s:%d: a row of the list of messages without its text in code" % (REFERENCE, number))
        rows.append((number, spans))
    return rows


def check_messages(root, problems):
    texts = texts_of_messages_h(read(root, MESSAGES_H))
    if not texts:
        problems.append("%s: no MSG_ texts found" % MESSAGES_H)
    wanted = {}
    for name, text in texts.items():
        wanted.setdefault(rendered(name, text), []).append(name)
    listed = listed_messages(read(root, REFERENCE), problems)
    seen = set()
    for number, spans in listed:
        if spans and spans not in wanted:
            problems.append("%s:%d: the list of messages has %s, which %s lacks"
                            % (REFERENCE, number, " / ".join(spans), MESSAGES_H))
        elif spans in seen:
            problems.append("%s:%d: %s is listed twice" % (REFERENCE, number, " / ".join(spans)))
        seen.add(spans)
    for spans, names in sorted(wanted.items()):
        if spans not in seen:
            problems.append("%s: %s (%s) is not in the list of messages of %s"
                            % (MESSAGES_H, " / ".join(spans), ", ".join(names), REFERENCE))


# --- links ------------------------------------------------------------------

LINK = re.compile(r"\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
ANCHOR_TAG = re.compile(r"<a\s+(?:id|name)=\"([^\"]+)\"")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^\s*(```|~~~)")


def pages(root):
    out = [os.path.join("docs", n) for n in sorted(os.listdir(os.path.join(root, "docs"))) if n.endswith(".md")]
    out += [n for n in ("README.md", "CONTRIBUTING.md", "CHANGELOG.md") if os.path.exists(os.path.join(root, n))]
    for directory, subdirs, files in os.walk(os.path.join(root, "bindings")):
        subdirs[:] = sorted(d for d in subdirs if d not in ("node_modules", "bin", "obj"))
        if "README.md" in files:
            out.append(os.path.relpath(os.path.join(directory, "README.md"), root))
    return [p.replace(os.sep, "/") for p in out]


def prose_lines(text):
    """(line number, line) outside fenced blocks, with code spans blanked."""
    fenced = False
    for number, line in enumerate(text.split("\n"), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if not fenced:
            yield number, CODE_SPAN.sub("``", line)


def slug(heading):
    """The anchor GitHub gives a heading."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link: its text
    text = re.sub(r"<[^>]+>", "", text).replace("`", "").lower()
    text = "".join(c for c in text if c.isalnum() or c in " -_")
    return text.replace(" ", "-")


def anchors_of(text):
    found, counts = set(), {}
    for _, line in prose_lines(text):
        found.update(ANCHOR_TAG.findall(line))
    fenced = False
    for line in text.split("\n"):
        if FENCE.match(line):
            fenced = not fenced
            continue
        heading = HEADING.match(line)
        if heading and not fenced:
            base = slug(heading.group(2))
            n = counts.get(base, 0)
            counts[base] = n + 1
            found.add(base if n == 0 else "%s-%d" % (base, n))
    return found


def check_links(root, problems):
    anchors = {}
    for page in pages(root):
        text = read(root, page)
        for number, line in prose_lines(text):
            for target in LINK.findall(line):
                if not target or re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I):
                    continue  # another site, mail
                path, _, anchor = target.partition("#")
                rel = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
                if not os.path.exists(os.path.join(root, rel)):
                    problems.append("%s:%d: a link to %s, which does not exist" % (page, number, target))
                    continue
                if not anchor:
                    continue
                if not rel.endswith(".md"):
                    problems.append("%s:%d: a link to #%s of %s, which is no page" % (page, number, anchor, rel))
                    continue
                if rel not in anchors:
                    anchors[rel] = anchors_of(read(root, rel))
                if anchor not in anchors[rel]:
                    problems.append("%s:%d: a link to %s: %s has no #%s" % (page, number, target, rel, anchor))


def check(root=ROOT):
    problems = []
    check_messages(root, problems)
    check_links(root, problems)
    return problems


def main(argv):
    problems = check()
    for p in problems:
        print("FAIL: " + p)
    if problems:
        print("docs check: %d problems" % len(problems))
        return 1
    print("docs check: ok, the list of messages is messages.h's, and every link and anchor resolves")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
