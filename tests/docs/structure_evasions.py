#!/usr/bin/env python3
"""structure.py against the ways round it: a copy of the tree's product
folders and page, each case planting one evasion in the copy, and
structure.py must name it. The untouched copy must pass, so that each case
fails for its own fault.

Usage: structure_evasions.py <source root>.
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import structure  # noqa: E402

LONG = "".join("// line %d\n" % n for n in range(structure.LONGEST + 1))

# (name, {path: text appended, or a (old, new) pair replaced}, what the fault says)
CASES = [
    ("a path through another folder", {"process/ErrorText.cpp": '#include "process/../agent/AgentMain.h"\n'},
     "process/ may not include agent/"),
    ("a path out of the product folders", {"process/ErrorText.cpp": '#include "process/../tests/x.h"\n'},
     "out of the product folders"),
    ("a macro include", {"process/ErrorText.cpp": '#define MUTEX "process/Mutex.h"\n#include MUTEX\n'},
     "an include this test cannot read"),
    (".inc: its length", {"process/Table.inc": LONG}, "process/Table.inc: %d lines" % (structure.LONGEST + 1)),
    (".inc: its includes", {"process/Rows.inc": '#include "agent/AgentMain.h"\n'},
     "process/ may not include agent/"),
    (".inc: a header circle through it",
     {"process/Loop.inc": '#include "process/PathWalk.h"\n', "process/PathWalk.h": '#include "process/Loop.inc"\n'},
     "header circle"),
    ("a row naming a later folder",
     {"docs/architecture.md": ("| `process/`, `baseservices`, `nls` |", "| `process/`, `baseservices`, `nls`, `results/` |")},
     "arrows run down"),
]


def faults(root):
    try:
        return structure.check(root)
    except structure.PageError as error:
        return ["page: %s" % error]


def plant(root, changes):
    """Applies changes to the copy; returns what restores it."""
    saved = {}
    for path, change in changes.items():
        full = os.path.join(root, path)
        saved[full] = open(full).read() if os.path.exists(full) else None
        if isinstance(change, tuple):
            assert change[0] in saved[full], "%s no longer holds %r" % (path, change[0])
            text = saved[full].replace(change[0], change[1], 1)
        else:
            text = (saved[full] or "") + change
        with open(full, "w") as out:
            out.write(text)
    return saved


def restore(saved):
    for full, text in saved.items():
        if text is None:
            os.remove(full)
        else:
            with open(full, "w") as out:
                out.write(text)


def main():
    source = sys.argv[1]
    failed = 0
    with tempfile.TemporaryDirectory(prefix="structure-") as root:
        shutil.copy(os.path.join(source, "CMakeLists.txt"), root)
        shutil.copytree(os.path.join(source, "docs"), os.path.join(root, "docs"))
        for folder in structure.project_folders(source):
            shutil.copytree(os.path.join(source, folder), os.path.join(root, folder))
        found = faults(root)
        if found:
            print("FAIL: the untouched copy has faults:\n  " + "\n  ".join(found))
            return 1
        for name, changes, says in CASES:
            saved = plant(root, changes)
            try:
                found = faults(root)
            finally:
                restore(saved)
            if any(says in fault for fault in found):
                print("ok: %s" % name)
            else:
                print("FAIL: %s: structure.py did not say %r; it said:\n  %s" % (name, says, "\n  ".join(found)))
                failed = 1
    return failed


if __name__ == "__main__":
    sys.exit(main())
