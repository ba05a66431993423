"""The rows of common/operation_table.h, for the checks that must agree with
the build (the exports it writes, the number of operations, the files that
list the operations by hand)."""

import collections
import pathlib
import re
import sys

CHECKOUT = pathlib.Path(__file__).resolve().parent.parent
TABLE = CHECKOUT / "common" / "operation_table.h"

# KEY(2, GetModel, get_model, (char* model), (model)): one row per line.
ROW = re.compile(r"^\s*(?:KEY|SESSION)\((\d+), (\w+), (\w+), \(([^)]*)\)", re.M)


Row = collections.namedtuple("Row", "code enumerator name params")


def rows(path=TABLE):
    """[Row(code, enumerator, name, [parameter declarations])] in the table's order."""
    out = [Row(int(m.group(1)), m.group(2), m.group(3), [p.strip() for p in m.group(4).split(",") if p.strip()])
           for m in ROW.finditer(pathlib.Path(path).read_text())]
    if not out:
        raise SystemExit("%s: no operations read" % path)
    return out


def operations(path=TABLE):
    """[(code, name, number of parameters)] in the table's order."""
    rows = []
    for m in ROW.finditer(pathlib.Path(path).read_text()):
        params = m.group(4).strip()
        rows.append((int(m.group(1)), m.group(3), len(params.split(",")) if params else 0))
    if not rows:
        raise SystemExit("%s: no operations read" % path)
    return rows


def run_check(check):
    """Runs check(ROOT) on the checkout named as the first argument (or this
    one) and prints its faults, a line each; returns (ROOT, faults)."""
    root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else CHECKOUT
    faults = check(root)
    for f in faults:
        print(f)
    return root, faults
