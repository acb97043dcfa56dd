"""The code in docs/integrating.md is copied from the example programs.

In a source file under examples/, a part the guide shows is marked:

    // guide:begin NAME
    ...
    // guide:end NAME

and the guide shows it as a fenced block right below a comment naming it:

    <!-- excerpt examples/launcher/launcher.cpp NAME -->
    ```cpp
    ...
    ```

--check (the default) fails, saying where, when a block differs from its
part, names a part that does not exist, or when a marked part is not shown.
--update rewrites the guide's blocks from the sources.
"""

import difflib
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GUIDE = os.path.join("docs", "integrating.md")
EXAMPLES = "examples"
SOURCE_ENDINGS = (".cpp", ".h")

BEGIN = re.compile(r"^\s*// guide:begin (\S+)\s*$")
END = re.compile(r"^\s*// guide:end (\S+)\s*$")
EXCERPT = re.compile(r"^<!-- excerpt (\S+) (\S+) -->\s*$")
FENCE_OPEN = "```cpp"
FENCE_CLOSE = "```"


def read_lines(path):
    with open(path, encoding="utf-8", newline="") as f:
        return f.read().splitlines()


def parts_of(root, rel, problems):
    """{name: lines} of the marked parts of one source file."""
    parts = {}
    open_name, start = None, 0
    lines = read_lines(os.path.join(root, rel))
    for number, line in enumerate(lines, 1):
        begin, end = BEGIN.match(line), END.match(line)
        if begin:
            if open_name:
                problems.append("%s:%d: part %s begins inside part %s" % (rel, number, begin.group(1), open_name))
            open_name, start = begin.group(1), number
        elif end:
            if end.group(1) != open_name:
                problems.append("%s:%d: end of part %s, which is not open" % (rel, number, end.group(1)))
            elif open_name in parts:
                problems.append("%s:%d: part %s marked twice" % (rel, number, open_name))
            else:
                parts[open_name] = lines[start:number - 1]
            open_name = None
    if open_name:
        problems.append("%s:%d: part %s never ends" % (rel, start, open_name))
    return parts


def all_parts(root, problems):
    """{(file, name): lines} of every marked part under examples/."""
    found = {}
    for directory, subdirs, files in os.walk(os.path.join(root, EXAMPLES)):
        subdirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_ENDINGS):
                rel = os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/")
                for part, lines in parts_of(root, rel, problems).items():
                    found[(rel, part)] = lines
    return found


def excerpts_of(guide_lines, problems):
    """[(line index of the block's first line, end index, file, name)] of the guide."""
    out = []
    i = 0
    while i < len(guide_lines):
        match = EXCERPT.match(guide_lines[i])
        if match:
            if i + 1 >= len(guide_lines) or guide_lines[i + 1].strip() != FENCE_OPEN:
                problems.append("%s:%d: excerpt without a %s block right below" % (GUIDE, i + 1, FENCE_OPEN))
            else:
                end = i + 2
                while end < len(guide_lines) and guide_lines[end].strip() != FENCE_CLOSE:
                    end += 1
                if end >= len(guide_lines):
                    problems.append("%s:%d: block never closed" % (GUIDE, i + 2))
                    break
                out.append((i + 2, end, match.group(1), match.group(2)))
                i = end
        i += 1
    return out


def check(root=ROOT, update=False):
    """Problems found, as lines of text; with update, the guide is rewritten first."""
    problems = []
    parts = all_parts(root, problems)
    guide_path = os.path.join(root, GUIDE)
    lines = read_lines(guide_path)
    excerpts = excerpts_of(lines, problems)
    shown = set()
    for first, end, rel, name in reversed(excerpts):
        key = (rel, name)
        shown.add(key)
        if key not in parts:
            problems.append("%s:%d: excerpt of %s part %s, which is not marked there" % (GUIDE, first - 1, rel, name))
            continue
        if lines[first:end] == parts[key]:
            continue
        if update:
            lines[first:end] = parts[key]
            continue
        diff = difflib.unified_diff(parts[key], lines[first:end], "%s (%s)" % (rel, name),
                                    "%s line %d" % (GUIDE, first + 1), lineterm="")
        problems.append("%s:%d: excerpt of %s part %s differs from the source:\n%s"
                        % (GUIDE, first + 1, rel, name, "\n".join(diff)))
    for rel, name in sorted(set(parts) - shown):
        problems.append("%s: part %s is marked for the guide but %s does not show it" % (rel, name, GUIDE))
    if update:
        with open(guide_path, "w", encoding="utf-8", newline="") as f:
            f.write("\n".join(lines) + "\n")
    return problems


def main(argv):
    update = "--update" in argv[1:]
    problems = check(update=update)
    for p in problems:
        print("FAIL: " + p)
    if problems:
        print("guide excerpts: %d problems%s" % (len(problems), "" if update else
              " (after changing an example, run tests/docs/guide_excerpts.py --update)"))
        return 1
    print("guide excerpts: ok, %s shows the marked parts of %s/ as they are" % (GUIDE, EXAMPLES))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
