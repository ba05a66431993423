"""The rows of common/operation_table.h, for the checks that must agree with
the build (the exports it writes, the number of operations)."""

import pathlib
import re

TABLE = pathlib.Path(__file__).resolve().parent.parent / "common" / "operation_table.h"

# KEY(2, GetModel, get_model, (char* model), (model)): one row per line.
ROW = re.compile(r"^\s*(?:KEY|SESSION)\((\d+), (\w+), (\w+), \(([^)]*)\)", re.M)


def operations(path=TABLE):
    """[(code, name, number of parameters)] in the table's order."""
    rows = []
    for m in ROW.finditer(pathlib.Path(path).read_text()):
        params = m.group(4).strip()
        rows.append((int(m.group(1)), m.group(3), len(params.split(",")) if params else 0))
    if not rows:
        raise SystemExit("%s: no operations read" % path)
    return rows
