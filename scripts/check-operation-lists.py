#!/usr/bin/env python3
"""Checks the files that list the operations by hand against the operation
table (common/operation_table.h), so that a new row that one of them forgets
fails here, naming the file.

    check-operation-lists.py [ROOT]      ROOT: the checkout (default: this one)

What the build derives from the table (request codes, forms, .def files,
exports) is not listed here; hkapi.h and the raw bindings are held to the
table by check-bindings.py, the exports by check-exports.py.  Each file below
must name every operation of the table (or, for the null-pointer cases, every
operation that takes an output or a byte input), in the way the file names
one.  Prints one line per missing operation and exits 1 when there is one.
"""

import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import operation_table  # noqa: E402


def every(row):
    return True


def takes_a_pointer(row):
    """An output, or a byte input: any pointer but a text input."""
    return any("*" in p and not p.startswith("const char") for p in row.params)


def export(row):
    return r"\bhk_%s\b" % re.escape(row.name)


def cli_name(row):
    return r'"%s"' % re.escape(row.name.replace("_", "-"))


def local_form(row):
    return r"\blocal::%s\b" % re.escape(row.name)


# file -> (which operations it must name, how it names one, what it is)
LISTS = {
    "samples/c#/SAMPLE/HkKey.cs": (every, export, "the C# wrapper's methods"),
    "samples/python/hkapi/__init__.py": (every, export, "the Python package's wrappers"),
    "tools/hkdemo/hkdemo.cpp": (every, cli_name, "the demo's steps"),
    "tests/abi/import_client.c": (every, export, "the import-library client's calls"),
    "tests/abi/msvc_client.c": (every, export, "the MSVC client's references"),
    "tests/net/null_cases.h": (takes_a_pointer, export, "the null-pointer cases"),
    "tests/local/local_ops_test.cpp": (every, local_form, "the local forms' cases"),
    "tests/server/server_test.cpp": (every, export, "the key server's cases"),
    "docs/api-reference.md": (every, export, "the reference manual's pages"),
}


def check(root):
    rows = operation_table.rows(root / "common" / "operation_table.h")
    faults = []
    for path, (which, pattern, what) in LISTS.items():
        text = (root / path).read_text(encoding="utf-8")
        for row in rows:
            if which(row) and not re.search(pattern(row), text):
                faults.append("%s: %s lack %s (code %d)" % (path, what, row.name, row.code))
    return faults


def main():
    root, faults = operation_table.run_check(check)
    print("%d operations, %d files, %d faults" % (len(operation_table.rows(root / "common" / "operation_table.h")),
                                                   len(LISTS), len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
