"""The code in the documents is copied from source files that the tests run.

In a source file (a binding's sample, a package's sample, a header), a part
the documents show is marked in the file's own comments:

    // guide:begin NAME            (C++, C#, JavaScript, TypeScript)
    ...
    // guide:end NAME

    # guide:begin NAME             (Python)
    ...
    # guide:end NAME

and a page shows it as a fenced block of the file's language right below a
comment naming it:

    <!-- excerpt bindings/js/sample/play_sample.js NAME -->
    ```js
    ...
    ```

--check (the default) fails, saying where, when a block differs from its
part, names a part that does not exist, is fenced for another language than
its file's, or when a marked part is not shown on any page. --update
rewrites the pages' blocks from the sources.
"""

import difflib
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# Where marked parts may lie, and the pages that show them.
SOURCE_ROOTS = ("bindings", os.path.join("tests", "packages"), os.path.join("play", "include"))
PAGES = ("docs", "README.md")
SKIPPED_DIRECTORIES = ("node_modules", "bin", "obj", "__pycache__")
# A file's ending: its comment's start and the fences that show it.
LANGUAGES = {
    ".cpp": ("//", ("cpp", "c++")),
    ".h": ("//", ("cpp", "c++")),
    ".cs": ("//", ("csharp", "cs")),
    ".js": ("//", ("js", "javascript")),
    ".d.ts": ("//", ("ts", "typescript")),
    ".ts": ("//", ("ts", "typescript")),
    ".py": ("#", ("python", "py")),
}

EXCERPT = re.compile(r"^<!-- excerpt (\S+) (\S+) -->\s*$")
FENCE_OPEN = re.compile(r"^```(\S+)\s*$")
FENCE_CLOSE = "```"


def language_of(rel):
    """(comment start, fences) of a file by its ending; None for another file."""
    for ending in sorted(LANGUAGES, key=len, reverse=True):
        if rel.endswith(ending):
            return LANGUAGES[ending]
    return None


def read_lines(path):
    with open(path, encoding="utf-8", newline="") as f:
        return f.read().splitlines()


def parts_of(root, rel, problems):
    """{name: lines} of the marked parts of one source file."""
    comment = re.escape(language_of(rel)[0])
    begin_mark = re.compile(r"^\s*%s guide:begin (\S+)\s*$" % comment)
    end_mark = re.compile(r"^\s*%s guide:end (\S+)\s*$" % comment)
    parts = {}
    open_name, start = None, 0
    lines = read_lines(os.path.join(root, rel))
    for number, line in enumerate(lines, 1):
        begin, end = begin_mark.match(line), end_mark.match(line)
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
    """{(file, name): lines} of every marked part under the source roots."""
    found = {}
    for source_root in SOURCE_ROOTS:
        for directory, subdirs, files in os.walk(os.path.join(root, source_root)):
            subdirs[:] = sorted(d for d in subdirs if d not in SKIPPED_DIRECTORIES)
            for name in sorted(files):
                rel = os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/")
                if language_of(rel):
                    for part, lines in parts_of(root, rel, problems).items():
                        found[(rel, part)] = lines
    return found


def pages_of(root):
    """The pages that may show parts, relative to root."""
    out = []
    for place in PAGES:
        path = os.path.join(root, place)
        if os.path.isdir(path):
            out += [os.path.join(place, n) for n in sorted(os.listdir(path)) if n.endswith(".md")]
        elif os.path.exists(path):
            out.append(place)
    return [p.replace(os.sep, "/") for p in out]


def excerpts_of(page, lines, problems):
    """[(line index of the block's first line, end index, file, name, fence)] of a page."""
    out = []
    i = 0
    while i < len(lines):
        match = EXCERPT.match(lines[i])
        if match:
            fence = FENCE_OPEN.match(lines[i + 1].strip()) if i + 1 < len(lines) else None
            if not fence:
                problems.append("%s:%d: excerpt without a fenced block right below" % (page, i + 1))
            else:
                end = i + 2
                while end < len(lines) and lines[end].strip() != FENCE_CLOSE:
                    end += 1
                if end >= len(lines):
                    problems.append("%s:%d: block never closed" % (page, i + 2))
                    break
                out.append((i + 2, end, match.group(1), match.group(2), fence.group(1)))
                i = end
        i += 1
    return out


def check(root=ROOT, update=False):
    """Problems found, as lines of text; with update, the pages are rewritten first."""
    problems = []
    parts = all_parts(root, problems)
    shown = set()
    for page in pages_of(root):
        path = os.path.join(root, page)
        lines = read_lines(path)
        changed = False
        for first, end, rel, name, fence in reversed(excerpts_of(page, lines, problems)):
            key = (rel, name)
            shown.add(key)
            language = language_of(rel)
            if key not in parts:
                problems.append("%s:%d: excerpt of %s part %s, which is not marked there" % (page, first - 1, rel, name))
                continue
            if fence not in language[1]:
                problems.append("%s:%d: excerpt of %s fenced as %s, not as %s"
                                % (page, first, rel, fence, " or ".join(language[1])))
            if lines[first:end] == parts[key]:
                continue
            if update:
                lines[first:end] = parts[key]
                changed = True
                continue
            diff = difflib.unified_diff(parts[key], lines[first:end], "%s (%s)" % (rel, name),
                                        "%s line %d" % (page, first + 1), lineterm="")
            problems.append("%s:%d: excerpt of %s part %s differs from the source:\n%s"
                            % (page, first + 1, rel, name, "\n".join(diff)))
        if changed:
            with open(path, "w", encoding="utf-8", newline="") as f:
                f.write("\n".join(lines) + "\n")
    for rel, name in sorted(set(parts) - shown):
        problems.append("%s: part %s is marked for the documents but no page shows it" % (rel, name))
    return problems


def main(argv):
    update = "--update" in argv[1:]
    problems = check(update=update)
    for p in problems:
        print("FAIL: " + p)
    if problems:
        print("guide excerpts: %d problems%s" % (len(problems), "" if update else
              " (after changing a source, run tests/docs/guide_excerpts.py --update)"))
        return 1
    print("guide excerpts: ok, the pages show the marked parts of %s as they are" % ", ".join(SOURCE_ROOTS))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
