#!/usr/bin/env python3
"""The file-name rule of docs/architecture.md: a CamelCase source file
Foo.cpp (or its Windows body win/Foo.cpp) defines members only of the
classes its own header Foo.h declares, mostly Foo itself. A class whose
members sit in a file named otherwise (Bar.cpp holding Foo::collect) is
a class spread over files: pull out a class that owns that part instead.
FooCommon.cpp, the body Foo's UNIX and Windows files share, counts as Foo's;
so does a class named after the file and more (LinkedListIter in
LinkedList.cpp); and one platform's body of what differs between UNIX
and Windows (TlsOpenSsl.cpp for Tls.h; diskwatch's XsgMeasure.cpp, the
measuring members of its disks and files) is listed in PLATFORM_BODIES.

Usage: file_names.py <source root>; the exit status is 1 when a file
breaks the rule, each named with the classes it should not define.
"""
import os
import re
import sys

PRODUCT = ("agent", "client", "cmdexec", "diskwatch", "foundation", "platform", "process", "provider_server",
           "query_classes", "results", "siebel", "svrmon", "tools", "windows")
CAMEL = re.compile(r"^[A-Z][A-Za-z0-9_]*\.cpp$")
# A definition at the start of a line: [return type] Class::member( or
# Class::~Class(.
MEMBER = re.compile(r"^(?:[\w:<>*&,]+[ *&]+)*?\b([A-Z]\w*)::~?\w+\s*\(", re.M)
# One platform's body of what differs: file stem -> the headers' stems.
PLATFORM_BODIES = {
    "TlsOpenSsl": ["Tls"],
    "TlsSchannel": ["Tls"],
    "UnixAvailabilityList": ["AvailabilityList"],
    "WinAvailabilityList": ["AvailabilityList"],
    "XsgMeasure": ["XsgConst", "XsgDisk", "XsgFile"],
}
DECLARED = re.compile(r"^\s*(?:class|struct)\s+(?:\w+\s+)*?([A-Z]\w*)\b(?!;)", re.M)


def declared_in(header):
    if not os.path.exists(header):
        return set()
    with open(header, errors="replace") as text:
        return set(DECLARED.findall(text.read()))


def problems(root):
    found = []
    for folder in PRODUCT:
        for directory, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if not CAMEL.match(name):
                    continue
                stem = name[:-4]
                home = os.path.dirname(directory) if os.path.basename(directory) == "win" else directory
                own = {stem} | declared_in(os.path.join(home, stem + ".h"))
                if stem.endswith("Common"):
                    own |= {stem[:-len("Common")]} | declared_in(os.path.join(home, stem[:-len("Common")] + ".h"))
                for header in PLATFORM_BODIES.get(stem, []):
                    own |= {header} | declared_in(os.path.join(home, header + ".h"))
                with open(os.path.join(directory, name), errors="replace") as text:
                    defined = set(MEMBER.findall(text.read()))
                foreign = sorted(name for name in defined - own if not name.startswith(stem))
                if foreign:
                    found.append("%s defines members of %s" % (os.path.relpath(os.path.join(directory, name), root),
                                                              ", ".join(foreign)))
    return found


def main():
    found = problems(sys.argv[1])
    for problem in found:
        print("ERROR: " + problem)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
