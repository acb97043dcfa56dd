"""Writes guide_error_table.h for unit_tests: the table of error numbers as
the reference page has it (the line that begins with "<!-- error numbers:"
and the rows below it, up to the first empty line), which
tests/unit/report_test.cpp holds against src/platform/error_number.cpp.

Written at build time rather than read by the test at run time, so that the
Windows test programs carry the table wherever they run, without the source
tree. A page without the table gives an empty one, which the test reports.

Usage: guide_error_table.py PAGE.md OUT.h
"""

import os
import sys

MARKER = "<!-- error numbers:"


def table_of(text):
    """The marker's line and the table's rows, or "" when there is none."""
    lines = text.replace("\r\n", "\n").split("\n")
    for at, line in enumerate(lines):
        if line.startswith(MARKER):
            table = []
            for row in lines[at:]:
                if not row.strip():
                    break
                table.append(row)
            return "\n".join(table)
    return ""


def header_of(table, page):
    if ")guide\"" in table:
        raise ValueError("the table holds the raw string's end, )guide\"")
    return ("// Made from %s by tests/docs/guide_error_table.py: the table of\n"
            "// error numbers, as written there.\n"
            "#pragma once\n\n"
            "static const char guide_error_table[] = R\"guide(%s)guide\";\n" % (page, table))


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    page, out = argv[1], argv[2]
    with open(page, encoding="utf-8") as f:
        header = header_of(table_of(f.read()), os.path.basename(page))
    # Rewritten only when it changes, so that an edit elsewhere on the page
    # recompiles nothing.
    if os.path.exists(out):
        with open(out, encoding="utf-8") as f:
            if f.read() == header:
                return 0
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    with open(out, "w", encoding="utf-8", newline="\n") as f:
        f.write(header)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
