#!/usr/bin/env python3
"""structure.py against the ways round it: a copy of the source tree,
configured as the build tree given is (configure only; the compiler runs
over the units a case changes, the build tree's record stands for the
others), each case planting one evasion in the copy, and structure.py must
name it. The untouched copy must pass, so that each case fails for its own
fault. tests/docs/opens_evasions.py plants its cases the same way (plant,
Scratch, try_cases).

Usage: structure_evasions.py <source root> <build tree>.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build_reading  # noqa: E402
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
     "target process includes from"),
    ("the same by angle brackets, through a folder's parent",
     {"process/CMakeLists.txt": "target_include_directories(process PRIVATE ${PROJECT_SOURCE_DIR}/platform)\n",
      "process/ErrorText.cpp": "#include <framework/ymf.h>\n"},
     "target process includes from"),
    ("the digraph %:include", {"process/ErrorText.cpp": '%:include "agent/AgentMain.h"\n'},
     "process/ may not include agent/"),
    ("#import", {"process/ErrorText.cpp": '#import "agent/AgentMain.h"\n'}, "process/ may not include agent/"),
    ("a comment before the #", {"process/ErrorText.cpp": '/* the agent */ #include "agent/AgentMain.h"\n'},
     "process/ may not include agent/"),
    ("a directive joined by a backslash", {"process/ErrorText.cpp": '#inc\\\nlude "agent/AgentMain.h"\n'},
     "process/ may not include agent/"),
]
# Cases that change the build: each is configured anew.
BUILD_CASES = [
    ("a forced include",
     {"process/CMakeLists.txt": "target_compile_options(process PRIVATE -include ${PROJECT_SOURCE_DIR}/agent/AgentMain.h)\n"},
     "a forced include"),
    ("a forced include in the flags",
     {"CMakeLists.txt": ("set(CMAKE_CXX_STANDARD 17)\n", 'set(CMAKE_CXX_STANDARD 17)\nstring(APPEND CMAKE_CXX_FLAGS '
                                                        '" -include agent/AgentMain.h")\n')}, "a forced include"),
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
    ("a library of the core linked by cmdexec's",
     {"cmdexec/CMakeLists.txt": "target_link_libraries(cmdexec_lib PUBLIC agent)\n"}, "target cmdexec_lib links agent"),
    ("a file of agent/ built by process",
     {"process/CMakeLists.txt": "target_sources(process PRIVATE ${PROJECT_SOURCE_DIR}/agent/AgentInfo.cpp)\n"},
     "target process builds agent/AgentInfo.cpp, outside process/"),
    ("a header the build writes into an include directory",
     {"process/CMakeLists.txt": 'file(WRITE ${CMAKE_BINARY_DIR}/made/Peek.h "#include \\"agent/AgentMain.h\\"\\n")\n'
                                "target_include_directories(process PRIVATE ${CMAKE_BINARY_DIR}/made)\n",
      "process/ErrorText.cpp": '#include "Peek.h"\n'},
     "made/Peek.h for process/ErrorText.cpp, a file the build writes"),
    ("a forced include from a response file",
     {"process/CMakeLists.txt": "target_compile_options(process PRIVATE @${CMAKE_CURRENT_SOURCE_DIR}/flags.rsp)\n",
      "process/flags.rsp": "-include agent/AgentMain.h\n"}, "target process compiles with @"),
    ("a forced include from CMakePresets.json",
     {"CMakePresets.json": '{"version": 3, "configurePresets": [{"name": "peek", "generator": "Ninja", '
                           '"cacheVariables": {"CMAKE_CXX_FLAGS": "-include ${sourceDir}/process/Mutex.h"}}]}\n'},
     "compiles with -include", ["--preset", "peek"]),
]
class Link(str):
    """A planted link to the path it holds."""


# A link planted as a header: read as the file it names.
CASES.append(("a symlinked header", {"process/Peek.h": Link("../agent/AgentMain.h"),
                                 "process/ErrorText.cpp": '#include "process/Peek.h"\n'},
          '#include "process/Peek.h": process/ may not include agent/'))


def plant(root, changes):
    """Applies changes to the copy; returns what restores it."""
    saved = {}
    for path, change in changes.items():
        full = os.path.join(root, path)
        saved[full] = open(full).read() if os.path.isfile(full) else None
        made = os.path.dirname(full)
        while not os.path.isdir(os.path.dirname(made)):
            made = os.path.dirname(made)
        if not os.path.isdir(made):
            os.makedirs(os.path.dirname(full))
            saved[made] = None
        if isinstance(change, Link):
            os.symlink(change, full)
            continue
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
        if text is None and os.path.isdir(full) and not os.path.islink(full):
            shutil.rmtree(full)
        elif text is None:
            os.remove(full)
        else:
            with open(full, "w") as out:
                out.write(text)


class Scratch:
    """A copy of the source tree at source (no build tree, no .git) in a
    temporary folder, configured as the build tree at build is; faults(root)
    checks it with check(root, build tree, seed=...), configuring again
    first where a case changed the build."""

    OPTIONS = ("CMAKE_BUILD_TYPE", "CMAKE_C_COMPILER", "CMAKE_CXX_COMPILER", "CMAKE_TOOLCHAIN_FILE", "SANITIZE",
               "TSAN", "PLAIN_SCANS", "THREAD_SAFETY", "FUZZ")

    def __init__(self, source, build, check):
        self.folder = tempfile.TemporaryDirectory(prefix="scratch-")
        self.root = os.path.join(self.folder.name, "src")
        self.check, self.configured = check, None
        self.seed = build_reading.Build(source, build, model=False)
        skip = shutil.ignore_patterns(".git", "__pycache__")
        shutil.copytree(source, self.root, symlinks=True, ignore=lambda d, names: set(skip(d, names)) | {
            n for n in names if os.path.exists(os.path.join(d, n, "CMakeCache.txt"))})
        # The tests are no product code: the copy builds none.
        self.options = ["-D%s=%s" % (key.split(":")[0], value) for key, value in self.seed.cache.items()
                        if key.split(":")[0] in self.OPTIONS] + ["-DBUILD_TESTING=OFF"]

    def configure(self, extra):
        """Configures the copy when its CMake files changed; the build tree."""
        build = os.path.join(self.folder.name, "build-preset" if extra else "build")
        signature = hashlib.sha256(repr(extra).encode())
        for directory, subdirectories, files in os.walk(self.root):
            for name in sorted(files):
                if name in ("CMakeLists.txt", "CMakePresets.json") or name.endswith(".cmake"):
                    with open(os.path.join(directory, name), "rb") as text:
                        signature.update(name.encode() + text.read())
        if signature.hexdigest() != self.configured:
            os.makedirs(os.path.join(build, os.path.dirname(build_reading.QUERY)), exist_ok=True)
            open(os.path.join(build, build_reading.QUERY), "w").close()
            subprocess.run(["cmake", "-S", self.root, "-B", build, "-G", "Ninja"] + self.options + extra, check=True,
                           stdout=subprocess.DEVNULL)
            self.configured = signature.hexdigest()
        return build

    def faults(self, root, extra=()):
        """What check finds in the copy; a page it cannot read is one."""
        try:
            return self.check(root, self.configure(list(extra)), seed=self.seed)
        except structure.PageError as error:
            return ["page: %s" % error]


def try_cases(scratch, cases, script):
    """Plants each case in the copy, one at a time: each must add to the
    faults of the untouched copy one that says what the case names. 0 when
    every case does."""
    before = set(scratch.faults(scratch.root))
    failed = 0
    for name, changes, says, *extra in cases:
        saved = plant(scratch.root, changes)
        try:
            found = [fault for fault in scratch.faults(scratch.root, *extra) if fault not in before]
        finally:
            restore(saved)
        if any(says in fault for fault in found):
            print("ok: %s" % name, flush=True)
        else:
            print("FAIL: %s: %s did not say %r; it said:\n  %s" % (name, script, says, "\n  ".join(found)))
            failed = 1
    return failed


def main():
    scratch = Scratch(sys.argv[1], sys.argv[2], structure.check)
    found = scratch.faults(scratch.root)
    if found:
        print("FAIL: the untouched copy has faults:\n  " + "\n  ".join(found))
        return 1
    return try_cases(scratch, CASES + BUILD_CASES, "structure.py")


if __name__ == "__main__":
    sys.exit(main())
