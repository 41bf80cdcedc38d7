#!/usr/bin/env python3
"""The Windows half of scripts/test.sh --thread-safety: clang's lock-rule
analysis over every product source the Windows build compiles (the win/
bodies, windows/, and the _WIN32 branches of the shared files), read for the
mingw-w64 target with the definitions and include paths of the mingw build's
compile_commands.json. -fsyntax-only: the analysis is the compiler's front
end, so nothing is generated or linked.

What clang 14 (Debian's) needs to read them, and what it leaves out:
  - Debian's mingw-w64 C++ library sits under gcc's 12-posix directory, where
    clang does not look: its directories are taken from the mingw g++ itself
    (-nostdinc++ and -isystem). The mingw-w64 C headers clang finds alone.
  - Only the lock rules count (-Wno-everything, then -Wthread-safety): the
    mingw build checks the other warnings with its own compiler, and clang's
    differ (it knows no gnu_printf format, for one).
  - Left out: tests/ and bench/ (not product), the generated formula parser
    (the same on both systems, checked by the UNIX half) and the PCRE2 sources
    the build compiles from Debian's package. Every product source of the
    Windows build is read; clang reads them all.

Usage: thread-safety-windows.py <Windows build folder> [jobs [source ...]]:
the sources named, or all. The exit status is 1 when a source is refused;
clang's messages name the rule.
"""
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys

TARGET = "x86_64-w64-mingw32"
FLAGS = ["--target=" + TARGET, "-fsyntax-only", "-Wno-everything", "-Wthread-safety", "-Wthread-safety-beta",
         "-Werror"]
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def cxx_library_directories(compiler):
    """The C++ library's include directories of the mingw g++."""
    listing = subprocess.run([compiler, "-E", "-x", "c++", "-", "-v"], stdin=subprocess.DEVNULL,
                             capture_output=True, text=True).stderr.splitlines()
    start = listing.index("#include <...> search starts here:") + 1
    end = listing.index("End of search list.")
    return [line.strip() for line in listing[start:end] if "/c++" in line]


def product_source(path, build):
    relative = os.path.relpath(path, ROOT)
    return (path.endswith((".c", ".cc", ".cpp")) and not relative.startswith("..")
            and relative.split(os.sep)[0] not in ("tests", "bench")
            and os.path.relpath(path, build).startswith(".."))


def clang_command(entry, library):
    arguments = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    command = ["clang++", "-nostdinc++"] + [a for d in library for a in ("-isystem", d)] + FLAGS
    words = iter(arguments[1:])
    for word in words:
        if word in ("-D", "-I", "-isystem"):
            command += [word, next(words)]
        elif word.startswith(("-D", "-I", "-std=")):
            command.append(word)
    return command + [entry["file"]]


def check(entry, library):
    done = subprocess.run(clang_command(entry, library), cwd=entry["directory"], capture_output=True, text=True)
    return entry["file"], done.returncode, done.stderr


def main():
    build = os.path.abspath(sys.argv[1])
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else os.cpu_count()
    with open(os.path.join(build, "compile_commands.json")) as text:
        entries = [entry for entry in json.load(text) if product_source(entry["file"], build)]
    chosen = {os.path.abspath(path) for path in sys.argv[3:]}
    if chosen:
        entries = [entry for entry in entries if entry["file"] in chosen]
    elif len(entries) < 100:
        print("thread-safety-windows: only %d product sources in %s" % (len(entries), build))
        return 1
    compiler = (entries[0]["arguments"] if "arguments" in entries[0] else shlex.split(entries[0]["command"]))[0]
    library = cxx_library_directories(compiler)
    refused = 0
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for path, status, messages in pool.map(lambda entry: check(entry, library), entries):
            if status != 0:
                refused += 1
                print("=== refused: %s" % os.path.relpath(path, ROOT))
                print(messages, end="")
    print("thread-safety-windows: %d Windows sources read by clang for %s, %d refused"
          % (len(entries), TARGET, refused))
    return 1 if refused else 0


if __name__ == "__main__":
    sys.exit(main())
