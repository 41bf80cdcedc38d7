#!/usr/bin/env python3
"""Each function of platform/framework is declared in its own file's header:
a function that Foo.cpp (or win/Foo.cpp) defines is declared in Foo.h, never
in a header shared by several files. A shared header of declarations hides
the calls between the files that define them, and with them the circles
between those files, from the include graph (and from the structure test
that reads it). ymf.h is the stand-in's API, whose calls the library's files
define between them, and is not read.

Usage: own_headers.py <source root>; the exit status is 1 when a header
declares a function defined in another file, each named.
"""
import os
import re
import sys

FOLDER = os.path.join("platform", "framework")
API = {"ymf.h"}
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
NAME = re.compile(r"(\w+)\s*\((?!\s*\*)")
NOT_NAMES = {"if", "for", "while", "switch", "return", "sizeof", "decltype", "THREAD_ANNOTATION", "REQUIRES",
             "EXCLUDES", "ACQUIRE", "RELEASE", "GUARDED_BY", "RETURN_CAPABILITY"}


def declared_functions(text):
    """Names of the functions declared (not defined) at namespace scope."""
    text = COMMENT.sub("", text)
    text = re.sub(r"^\s*#.*$", "", text, flags=re.M)
    names, statement, stack = [], "", []
    for char in text:
        if char == "{":
            kind = "namespace" if re.search(r"\bnamespace\b[\w\s]*$", statement) or \
                re.search(r'extern\s+"C"\s*$', statement) else "other"
            stack.append(kind)
            statement = ""
        elif char == "}":
            if stack:
                stack.pop()
            statement = ""
        elif char == ";":
            if all(kind == "namespace" for kind in stack):
                words = statement.strip()
                if "(" in words and not re.match(r"(typedef|using|static_assert|friend)\b", words) \
                        and "=" not in words.split("(")[0]:
                    for name in NAME.findall(words):
                        if name not in NOT_NAMES:
                            names.append(name)
                            break
            statement = ""
        else:
            statement += char
    return names


def defining_files(root, name):
    """The sources of the folder (win/ bodies included) that define name."""
    found = set()
    # A line at the left margin that names it with its parameters and does
    # not end as a declaration does.
    definition = re.compile(r"^(?![ \t#/])[^;\n]*\b(?:\w+::)*" + re.escape(name) + r"\s*\((?:[^;\n]*|.*\{.*)$", re.M)
    for directory in (FOLDER, os.path.join(FOLDER, "win")):
        path = os.path.join(root, directory)
        if not os.path.isdir(path):
            continue
        for file in sorted(os.listdir(path)):
            if file.endswith(".cpp"):
                with open(os.path.join(path, file), errors="replace") as source:
                    if definition.search(COMMENT.sub("", source.read())):
                        found.add(os.path.splitext(file)[0])
    return found


def problems(root):
    found = []
    folder = os.path.join(root, FOLDER)
    for header in sorted(os.listdir(folder)):
        if not header.endswith(".h") or header in API:
            continue
        stem = header[:-2]
        with open(os.path.join(folder, header), errors="replace") as text:
            names = declared_functions(text.read())
        for name in names:
            others = sorted(defining_files(root, name) - {stem})
            if others:
                found.append("%s/%s declares %s, which %s defines: declare it in %s" % (
                    FOLDER, header, name, ", ".join(f + ".cpp" for f in others),
                    " and ".join(f + ".h" for f in others)))
    return found


def main():
    found = problems(sys.argv[1])
    for problem in found:
        print("ERROR: " + problem)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
