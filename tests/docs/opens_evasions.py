#!/usr/bin/env python3
"""opens.py against the ways round it: a copy of the tree (as
structure_evasions.py makes it; the units a case changes compiled there,
the build tree's objects standing for the others), each case planting one
open by name, or one change to an exception's call, in the copy, and
opens.py must name it as a new fault beside those the untouched copy
already has (calls waiting for their fix fail the untouched copy too: each
case must add its own).

Usage: opens_evasions.py <source root> <build tree>.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import opens  # noqa: E402
from structure_evasions import Scratch, try_cases  # noqa: E402

RUNTIME = "cmdexec/Runtime.cpp"
PEEK = 'FILE* peekAt(const std::string& path) { return fopen(path.c_str(), "r"); }\n'

# (name, {path: text appended, or an (old, new) pair replaced}, what the fault says)
CASES = [
    ("an fopen of a path in cmdexec", {RUNTIME: PEEK}, "cmdexec/Runtime.cpp:%d, in peekAt: fopen"),
    ("a call over two lines",
     {RUNTIME: 'FILE* peekAt(const char* path) {\n    return fopen(\n        path, "r");\n}\n'}, "in peekAt: fopen"),
    ("freopen", {RUNTIME: 'void peekAt(const char* path) { freopen(path, "r", stdin); }\n'}, "in peekAt: freopen"),
    ("the global open", {RUNTIME: "int peekAt(const char* path) { return ::open(path, O_RDONLY); }\n"},
     "in peekAt: open"),
    ("openat", {RUNTIME: "int peekAt(int at, const char* name) { return openat(at, name, O_RDONLY); }\n"},
     "in peekAt: openat"),
    ("a stream",
     {RUNTIME: "#include <fstream>\nbool peekAt(const char* path) { std::ifstream in(path); return in.good(); }\n"},
     "in peekAt: ifstream"),
    ("a stream opened later",
     {RUNTIME: "bool peekAt(const char* path) { std::fstream in; in.open(path); return in.good(); }\n"},
     "in peekAt: fstream"),
    ("a listing", {RUNTIME: "DIR* peekAt(const char* path) { return opendir(path); }\n"}, "in peekAt: opendir"),
    ("a directory iterator", {RUNTIME: "namespace fs = std::filesystem;\nbool peekAt(const char* path) { return "
                              "fs::directory_iterator(path) != fs::directory_iterator(); }\n"},
     "in peekAt: directory_iterator"),
    ("a library", {RUNTIME: "void* peekAt(const char* path) { return dlopen(path, RTLD_NOW); }\n"},
     "in peekAt: dlopen"),
    ("a file of a random name", {RUNTIME: "int peekAt(char* name) { return mkstemp(name); }\n"}, "in peekAt: mkstemp"),
    ("the system call by number", {RUNTIME: "long peekAt(const char* path) { return syscall(SYS_open, path, 0); }\n"},
     "in peekAt: SYS_open"),
    ("a function pointer", {RUNTIME: "static FILE* (*const peekAt)(const char*, const char*) = &fopen;\n"},
     "fopen"),
    ("a macro", {RUNTIME: "#define PEEK_AT fopen\n"}, "fopen"),
    ("a using-declaration", {RUNTIME: "namespace peek {\nusing ::open;\n}\n"}, "open"),
    ("an included .txt", {"cmdexec/Peek.txt": PEEK, RUNTIME: '#include "cmdexec/Peek.txt"\n'},
     "cmdexec/Peek.txt:1, in peekAt: fopen"),
    ("a Windows body", {"cmdexec/win/SystemCalls.cpp": "HANDLE peekAt(const wchar_t* path) { return CreateFileW(path, "
                        "GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr); }\n"},
     "in peekAt: CreateFileW"),
    ("an open beside a class that has its own",
     {"platform/dvrh/TableWatch.cpp": ("\nnamespace dvrh {\n", "\nnamespace dvrh {\n\nint peekAt(const char* path) "
                                       "{ return open(path, O_RDONLY); }\n")},
     "in peekAt: open"),
    ("glob", {RUNTIME: "int peekAt(const char* pattern, glob_t* found) { return glob(pattern, 0, nullptr, found); }\n"},
     "in peekAt: glob"),
    ("scandir", {RUNTIME: "int peekAt(const char* path, dirent*** names) { return scandir(path, names, nullptr, "
                          "nullptr); }\n"}, "in peekAt: scandir"),
    ("nftw", {RUNTIME: "int peekAt(const char* path) { return nftw(path, nullptr, 4, 0); }\n"}, "in peekAt: nftw"),
    ("an OpenSSL loader", {RUNTIME: "int peekAt(SSL_CTX* context, const char* path) { return "
                                    "SSL_CTX_use_PrivateKey_file(context, path, 1); }\n"},
     "in peekAt: SSL_CTX_use_PrivateKey_file"),
    ("std::filesystem::copy_file", {RUNTIME: "namespace fs = std::filesystem;\nbool peekAt(const char* from, const "
                                             "char* to) { return fs::copy_file(from, to); }\n"},
     "in peekAt: copy_file"),
    ("popen of a command naming a file", {RUNTIME: 'FILE* peekAt() { return popen("cat /etc/shadow", "r"); }\n'},
     "in peekAt: popen"),
    ("a system call by its number", {RUNTIME: "#include <unistd.h>\nlong peekAt(const char* path) { return "
                                              "syscall(2, path, 0); }\n"}, "in peekAt: syscall"),
    ("an fopen the preprocessor pastes", {RUNTIME: '#include <cstdio>\n#define PEEK_JOIN(a, b) a##b\nFILE* '
                                                   'peekAt(const char* path) { return PEEK_JOIN(fo, pen)(path, "r"); }\n'},
     "cmdexec/Runtime.cpp: its object imports fopen"),
    ("an exception's call line in another function",
     {"platform/baseservices/SocketOwner.cpp": 'bool peekAt(const char* path) { FILE* table = fopen(path, "re"); '
                                               "return table != nullptr; }\n"},
     "in peekAt: fopen"),
    ("an exception whose call is gone",
     {"platform/proc/kstat.cpp": ('FILE* f = fopen("/proc/cpuinfo", "re");', "FILE* f = nullptr;")},
     "an exception of tests/docs/opens.py that no longer holds"),
]


def main():
    with open(os.path.join(sys.argv[1], RUNTIME)) as text:
        lines = text.read().count("\n")
    CASES[0] = CASES[0][:2] + (CASES[0][2] % (lines + 1),)
    return try_cases(Scratch(sys.argv[1], sys.argv[2], opens.check), CASES, "opens.py")


if __name__ == "__main__":
    sys.exit(main())
