#!/usr/bin/env python3
"""structure.py against the ways round it: a copy of the tree's product
folders, build files and page, each case planting one evasion in the copy,
and structure.py must name it. The untouched copy must pass, so that each
case fails for its own fault. tests/docs/opens_evasions.py plants its cases
the same way (plant, scratch_copy, try_cases).

Usage: structure_evasions.py <source root>.
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import structure  # noqa: E402

LONG = "".join("// line %d\n" % n for n in range(structure.LONGEST + 1))
AGENT = '#include "agent/AgentMain.h"\n'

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
    ("an included .txt: its includes",
     {"process/Rows.txt": AGENT, "process/ErrorText.cpp": '#include "process/Rows.txt"\n'},
     "process/ may not include agent/"),
    ("an included .md: its includes",
     {"process/Notes.md": AGENT, "process/ErrorText.cpp": '#include "process/Notes.md"\n'},
     "process/ may not include agent/"),
    ("a folder added to a target's include directories",
     {"process/CMakeLists.txt": "target_include_directories(process PRIVATE ${PROJECT_SOURCE_DIR}/agent)\n",
      "process/ErrorText.cpp": '#include "AgentMain.h"\n'},
     "names agent/AgentMain.h by a path from an include directory"),
    ("the same by angle brackets, through a folder's parent",
     {"process/CMakeLists.txt": "target_include_directories(process PRIVATE ${PROJECT_SOURCE_DIR}/platform)\n",
      "process/ErrorText.cpp": "#include <framework/ymf.h>\n"},
     "names platform/framework/ymf.h by a path from an include directory"),
    ("the digraph %:include", {"process/ErrorText.cpp": '%:include "agent/AgentMain.h"\n'},
     "process/ may not include agent/"),
    ("#import", {"process/ErrorText.cpp": '#import "agent/AgentMain.h"\n'}, "process/ may not include agent/"),
    ("a comment before the #", {"process/ErrorText.cpp": '/* the agent */ #include "agent/AgentMain.h"\n'},
     "process/ may not include agent/"),
    ("a directive joined by a backslash", {"process/ErrorText.cpp": '#inc\\\nlude "agent/AgentMain.h"\n'},
     "process/ may not include agent/"),
    ("a forced include",
     {"process/CMakeLists.txt": "target_compile_options(process PRIVATE -include ${PROJECT_SOURCE_DIR}/agent/AgentMain.h)\n"},
     "a forced include"),
    ("a forced include in the flags",
     {"CMakeLists.txt": 'string(APPEND CMAKE_CXX_FLAGS " -include agent/AgentMain.h")\n'}, "a forced include"),
    ("a precompiled header",
     {"process/CMakeLists.txt": "target_precompile_headers(process PRIVATE ${PROJECT_SOURCE_DIR}/agent/AgentMain.h)\n"},
     "precompiled header"),
    ("a folder added outside the table",
     {"CMakeLists.txt": "add_subdirectory(extra)\n", "extra/CMakeLists.txt": "add_library(extra STATIC Extra.cpp)\n",
      "extra/Extra.cpp": AGENT},
     "extra/ is no folder of the table"),
    ("a folder added by a product folder outside itself",
     {"process/CMakeLists.txt": "add_subdirectory(${PROJECT_SOURCE_DIR}/extra extra)\n",
      "extra/CMakeLists.txt": "target_sources(process PRIVATE Extra.cpp)\n", "extra/Extra.cpp": AGENT},
     "extra/ is outside process/"),
    ("a folder added through a variable",
     {"CMakeLists.txt": "set(MORE extra)\nforeach(dir ${MORE})\n  add_subdirectory(${dir})\nendforeach()\n",
      "extra/CMakeLists.txt": "add_library(extra STATIC Extra.cpp)\n", "extra/Extra.cpp": AGENT},
     "extra/ is no folder of the table"),
]


def faults_of(check):
    """What check(root) finds in a copy; a page it cannot read is one."""
    def faults(root):
        try:
            return check(root)
        except structure.PageError as error:
            return ["page: %s" % error]
    return faults


def plant(root, changes):
    """Applies changes to the copy; returns what restores it."""
    saved = {}
    for path, change in changes.items():
        full = os.path.join(root, path)
        saved[full] = open(full).read() if os.path.exists(full) else None
        made = os.path.dirname(full)
        while not os.path.isdir(os.path.dirname(made)):
            made = os.path.dirname(made)
        if not os.path.isdir(made):
            os.makedirs(os.path.dirname(full))
            saved[made] = None
        if isinstance(change, tuple):
            assert change[0] in saved[full], "%s no longer holds %r" % (path, change[0])
            text = saved[full].replace(change[0], change[1], 1)
        else:
            text = (saved[full] or "") + change
        with open(full, "w") as out:
            out.write(text)
    return saved


def restore(saved):
    # Files before the folders made for them.
    for full, text in sorted(saved.items(), key=lambda item: -len(item[0])):
        if text is None and os.path.isdir(full):
            shutil.rmtree(full)
        elif text is None:
            os.remove(full)
        else:
            with open(full, "w") as out:
                out.write(text)


def scratch_copy(source, root):
    """What the tests of tests/docs read, copied from source to root: the top
    CMakeLists.txt, cmake/, docs/ and the product folders."""
    shutil.copy(os.path.join(source, "CMakeLists.txt"), root)
    for folder in ["docs", "cmake"] + structure.project_folders(source):
        shutil.copytree(os.path.join(source, folder), os.path.join(root, folder))


def try_cases(root, cases, faults, script):
    """Plants each case in the copy at root, one at a time: each must add to
    the faults of the untouched copy one that says what the case names. 0
    when every case does."""
    before = set(faults(root))
    failed = 0
    for name, changes, says in cases:
        saved = plant(root, changes)
        try:
            found = [fault for fault in faults(root) if fault not in before]
        finally:
            restore(saved)
        if any(says in fault for fault in found):
            print("ok: %s" % name)
        else:
            print("FAIL: %s: %s did not say %r; it said:\n  %s" % (name, script, says, "\n  ".join(found)))
            failed = 1
    return failed


def main():
    with tempfile.TemporaryDirectory(prefix="structure-") as root:
        scratch_copy(sys.argv[1], root)
        faults = faults_of(structure.check)
        found = faults(root)
        if found:
            print("FAIL: the untouched copy has faults:\n  " + "\n  ".join(found))
            return 1
        return try_cases(root, CASES, faults, "structure.py")


if __name__ == "__main__":
    sys.exit(main())
