#!/usr/bin/env python3
"""Every open of a file by name in product code goes through process/: the
programs run as root, so a file another user could control (theirs, in a
directory they may write, or reached through their link) is opened through
OwnFile (open, openStream, createNew, openTrusted, openControlledBy) or
PathWalk, which hold the owner and link rules; a plain call by name follows
whatever that user put on the way.

So this test lists every call that opens a file by name in product code
outside process/ (where OwnFile and PathWalk are), and fails on one that is
not an exception below, each with why no other user can control that file.
Product code is what tests/docs/structure.py reads as such: the folders of
the folder table and any file they include, not tests/ or bench/. C and C++
are read as the compiler reads them, comments and string contents left out.
What counts:

  - the C and POSIX calls that take a path: fopen, freopen, open, openat,
    creat, the mkstemp family (OwnFile::createNew is the one way to make a
    file of a random name), and opendir: a listing is an open of a directory
    by name, and root goes on to what it lists, so one another user could
    lead elsewhere is reached through PathWalk and read with fdopendir.
    fdopen and fdopendir take a descriptor and are fine;
  - glob, scandir, nftw and their kind, listings by pattern or by walk;
  - dlopen and LoadLibrary: a library another user could replace runs its
    code as root; popen, a command that may name a file;
  - OpenSSL's loaders of a file by name (SSL_CTX_load_verify_locations,
    SSL_CTX_use_PrivateKey_file, BIO_new_file, ...);
  - the C++ file streams and std::filesystem's directory iterators, wherever
    their names appear (a stream opened later too), and std::filesystem's
    calls that take a path (std::filesystem::copy_file, fs::exists);
  - the Windows bodies' spellings: CreateFile, and the C library's _wfopen,
    _wopen and their kind;
  - open's system call numbers (syscall(SYS_open, ...)), and a system call
    by a number (syscall(2, ...)).

What the spelling hides (a name pasted together by the preprocessor, a call
by number) the objects show: every object of product code outside process/
that the build made imports such a function only where a call this test
reads names it, in the unit or what the unit includes (nm on the objects).

A name counts where it is called or mentioned (&fopen, a #define, using
::open) unless it is a member (x.open(), p->open()), one of a product class
or namespace (LogFile::open, and an unqualified open() inside the class or
namespace that declares one, as C++ finds it), a declaration, or a variable
of that name (size_t open). A wrapper is no way out: the call inside it
counts, and its exception must hold for every caller.

An exception names its file, its function (the one whose body holds the
call, "" for none) and a snippet of the call's line, never a line number,
with its reason. An exception that matches no call fails the test too, so
that the table stays exact.

Usage: opens.py <source root> <build tree> [--list]. --list prints every call found, with
the exception that admits it.
"""
import collections
import functools
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build_reading  # noqa: E402
import structure  # noqa: E402

# Functions that open a file whose path they are given.
CALLS = {
    "fopen", "fopen64", "freopen", "freopen64", "open", "open64", "openat", "openat64", "creat", "creat64",
    "opendir", "mkstemp", "mkstemp64", "mkstemps", "mkostemp", "mkostemps", "dlopen", "dlmopen",
    "_open", "_wopen", "_sopen", "_wsopen", "_sopen_s", "_wsopen_s", "fopen_s", "_wfopen", "_wfopen_s", "_fsopen",
    "_wfsopen", "_wfreopen", "freopen_s", "_wfreopen_s", "CreateFile", "CreateFileA", "CreateFileW", "CreateFile2",
    "CreateFileTransactedA", "CreateFileTransactedW", "OpenFile", "LoadLibrary", "LoadLibraryA", "LoadLibraryW",
    "LoadLibraryEx", "LoadLibraryExA", "LoadLibraryExW", "glob", "glob64", "scandir", "scandir64", "scandirat",
    "nftw", "nftw64", "ftw", "ftw64", "fts_open", "popen", "syscall",
}
# OpenSSL's functions that read or write a file by its name.
OPENSSL = re.compile(r"^(?:SSL|SSL_CTX|X509_STORE|X509_LOOKUP|BIO|RAND|CONF|NCONF|OSSL_STORE|OSSL_PROVIDER|PEM)_"
                     r"(?:\w*_)?(?:file|locations|dir|paths|load|open)(?:_\w*)?$")
# std::filesystem's calls that take a path (not path's own).
FILESYSTEM = {
    "absolute", "canonical", "copy", "copy_file", "copy_symlink", "create_directories", "create_directory",
    "create_directory_symlink", "create_hard_link", "create_symlink", "equivalent", "exists", "file_size",
    "hard_link_count", "is_block_file", "is_character_file", "is_directory", "is_empty", "is_fifo", "is_other",
    "is_regular_file", "is_socket", "is_symlink", "last_write_time", "permissions", "proximate", "read_symlink",
    "relative", "remove", "remove_all", "rename", "resize_file", "space", "status", "symlink_status",
    "weakly_canonical",
}
# Names that open a file wherever they appear: the streams, the listings,
# the system calls by number.
ALWAYS = re.compile(r"^(?:(?:basic_|w)?(?:i|o|)fstream|(?:basic_|w)?filebuf|(?:recursive_)?directory_iterator|"
                    r"(?:SYS|__NR)_(?:open|openat|openat2|creat)\w*)$")
# Words before a name that make it a call, not a declaration's type.
KEYWORDS = {"return", "co_return", "co_yield", "co_await", "throw", "else", "do", "case", "new", "delete", "sizeof",
            "and", "or", "not", "decltype", "noexcept"}
IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
FUNCTION_NAME = re.compile(r"((?:~?[A-Za-z_]\w*\s*::\s*)*~?[A-Za-z_]\w*)\s*$")

WINDOWS = "Windows, where OwnFile holds no owner rule (Windows has no such owners): "
# (file, function, a snippet of the call's line, why no other user controls
# the file). Files of the kernel (/proc, /sys) and of root's /dev, root's own
# configuration once it passed the owner rule, pipes, libraries of the
# installation, and files whose own checks hold the rule on the open file.
EXCEPTIONS = [
    ("platform/baseservices/SocketOwner.cpp", "findIn", 'fopen(path, "re")',
     "the kernel's socket tables: its two callers pass /proc/net/tcp and /proc/net/tcp6"),
    ("platform/baseservices/zvw_posix.cpp", "executableName", 'fopen("/proc/self/comm"',
     "the kernel's: this process's own name"),
    ("platform/dvrh/Host.cpp", "LogFile::open", "::open(path.c_str(), O_RDONLY",
     "a log the log monitor follows, under its own rule (README.md): opened non-blocking and never as a "
     "terminal, kept only as a regular file, and refused when a link on its way belongs neither to the file's "
     "owner nor to this process's user (TableWatch::open walks the way again on the open file, linkRefusal): "
     "no user leads it to a file not theirs"),
    ("platform/dvrh/Host.cpp", "findFiles", "glob(pattern.c_str()",
     "names only, the paths a log's pattern matches (root's configuration names the pattern): each is then opened "
     "under the log monitor's own rule (LogFile::open), so a directory another user leads the listing through "
     "leads root to no file of theirs"),
    ("platform/dvrh/win/Host.cpp", "lookAt", "CreateFileW(WideText::wide(path).c_str(), FILE_READ_ATTRIBUTES",
     WINDOWS + "a log's kind and identity, its attributes only"),
    ("platform/dvrh/win/Host.cpp", "LogFile::open", "CreateFileW(WideText::wide(path).c_str(), GENERIC_READ",
     WINDOWS + "the log monitor's own rule for reparse points holds instead (linkRefusal, README.md)"),
    ("platform/dvrh/win/Host.cpp", "LogFile::linkRefusal", "CreateFileW(prefix.c_str(), READ_CONTROL",
     WINDOWS + "a reparse point on a log's way, opened as itself to read its owner"),
    ("platform/dvrh/win/Host.cpp", "appendTraceLine", "CreateFileW(WideText::wide(path).c_str(), FILE_APPEND_DATA",
     WINDOWS + "where OwnFile::open is a plain open, this one refuses a reparse point at the trace file's name"),
    ("platform/framework/ControlChannel.cpp", "openReserve", 'open("/dev/null"', "root's /dev/null"),
    ("platform/framework/ControlSocketLock.cpp", "userOf", 'std::ifstream status("/proc/"',
     "the kernel's: /proc/<pid>/status"),
    ("platform/framework/win/ControlChannel.cpp", "ControlConnect",
     "CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE",
     "Windows: the control channel's named pipe, whose server is checked before a byte is sent (trustedServer)"),
    ("platform/http/TlsOpenSsl.cpp", "TlsSession::newClient", "SSL_CTX_set_default_verify_paths(context)",
     "the system's CAs, in OpenSSL's own directory of root's"),
    ("platform/http/win/TlsSchannel.cpp", "readFile", "std::ifstream in(",
     WINDOWS + "the certificate and key WBS1_LISTEN_CERT_FILE and WBS1_LISTEN_KEY_FILE name, root's settings"),
    ("platform/proc/kstat.cpp", "sysfsMhz", 'fopen(path, "re")',
     "the kernel's sysfs: its callers pass the cpufreq files of /sys/devices/system/cpu/cpu0"),
    ("platform/proc/kstat.cpp", "cpuinfoMhz", 'fopen("/proc/cpuinfo"', "the kernel's"),
    ("platform/proc/procfs.cpp", "readAt", "openat(dir, name, O_RDONLY",
     "the kernel's: a file of a process's /proc directory, by the descriptor pr_open took"),
    ("platform/proc/procfs.cpp", "bootTimeOfSystem", 'fopen(PR_ROOT "stat"', "the kernel's: /proc/stat"),
    ("platform/proc/procfs.cpp", "pr_open", "open(path, O_RDONLY | O_DIRECTORY",
     "the kernel's: /proc/<pid>, the name all digits"),
    ("agent/ConfigXMLParser.cpp", "initFromFile", "open(path, O_RDONLY | ZVW_O_PRIVATE)",
     "root's own configuration, on Windows (no owners): on UNIX the agent reads it from the descriptor the owner "
     "rule opened (openConfiguration, AgentMain.cpp, through initFromOpenFile)"),
    ("provider_server/PeerCredentials.cpp", "trustedProcess", 'fopen(path, "re")',
     "the kernel's: /proc/<pid>/status"),
    ("provider_server/PeerCredentials.cpp", "trustedHolders", 'opendir("/proc")', "the kernel's: the processes"),
    ("provider_server/PeerCredentials.cpp", "trustedHolders", "opendir(dir.c_str())",
     "the kernel's: /proc/<pid>/fd"),
    ("provider_server/PeerCredentials.cpp", "peerIsProcess", "opendir(dir.c_str())", "the kernel's: /proc/<pid>/fd"),
    ("query_classes/availability/ps_reader.cpp", "get_processes", "opendir(PR_ROOT)", "the kernel's: /proc"),
    ("query_classes/availability/ps_table.cpp", "find_major_minor", "opendir(directory)",
     "root's /dev, /dev/pts, /dev/term and /dev/xt: its callers pass no other"),
    ("query_classes/availability/ps_table.cpp", "find_major_minor", "open(path.c_str(), O_RDONLY | O_NOCTTY",
     "a terminal in root's /dev (a user owns their terminal's node but cannot make it another file), opened "
     "non-blocking and never as the controlling terminal"),
    ("query_classes/cim/CIMChallengeFile.cpp", "CIMChallengeFile::read", "open(path, O_PATH | O_NOFOLLOW",
     "the CIM server's challenge file, named by whoever holds its port: looked at (O_PATH, which opens no device) "
     "and read only when it is a regular file of the server's own user, never a link at its name, then opened "
     "from that descriptor (OwnFile::reopen); its content goes back to that user alone"),
    ("query_classes/cim/win/CIMChallengeFile.cpp", "CIMChallengeFile::read",
     "CreateFileW(WideText::wide(path).c_str(), GENERIC_READ | READ_CONTROL",
     "Windows: the same, the owner checked on the handle and a reparse point opened as itself and refused"),
    ("query_classes/log_monitor/LogMonitorQueryClass.cpp", "openLibrary", 'LoadLibraryA("dvrh610.dll")',
     "Windows: the log monitor's library by its name, from the program's own folder first"),
    ("query_classes/log_monitor/LogMonitorQueryClass.cpp", "openLibrary", 'dlopen("libdvrh610.so"',
     "the log monitor's library through the library search path of root's environment, which the operator sets"),
    ("query_classes/log_monitor/LogMonitorQueryClass.cpp", "openLibrary", "dlopen(path.c_str(), RTLD_NOW)",
     "the installation's own lib folder beside the bin folder of the running program (/proc/self/exe): as "
     "trusted as the program"),
    ("cmdexec/SystemCalls.cpp", "processesRunning", 'opendir("/proc")', "the kernel's: the processes"),
    ("cmdexec/SystemCalls.cpp", "processesRunning", "openat(dirfd(processes), name, O_RDONLY | O_DIRECTORY",
     "the kernel's: /proc/<pid>, the name all digits"),
    ("cmdexec/SystemCalls.cpp", "realUid", 'openat(proc, "status"', "the kernel's: /proc/<pid>/status"),
    ("cmdexec/SystemCalls.cpp", "runsProgram", 'openat(proc, "exe", O_PATH',
     "the file the kernel runs for a process, through its /proc directory: O_PATH, so nothing is read or "
     "acted on; only its device and inode are taken, to compare with the file the owner rule reached"),
    ("cmdexec/ArchiveDeletion.cpp", "openDirectoryAt", "openat(parent, name.c_str()",
     "one name below a directory already open, never through a link (O_NOFOLLOW): the walk below the install root"),
    ("diskwatch/XsgMeasure.cpp", "xsgListSubdirectories", "opendir(path)",
     "names only, for the Files table, as the `ls` of a Siebel directory it stands for lists them (links "
     "followed as ls follows them): no file is read, written or run"),
    ("windows/ProcessList.cpp", "systemApi", 'LoadLibraryA("ntdll.dll")',
     "Windows: a known system library, from the system folder"),
    ("windows/ProcessList.cpp", "systemApi", 'LoadLibraryA("kernel32.dll")',
     "Windows: a known system library, from the system folder"),
    ("windows/event_log/win/EventLogPlatform.cpp", "load", "LoadLibraryExW(wide(file), nullptr, LOAD_LIBRARY_AS",
     "Windows: an event source's message file, named in the machine's registry (administrators'), mapped as data: "
     "no code of it runs"),
]


class Call:
    def __init__(self, path, number, function, name, line):
        self.path, self.number, self.function, self.name, self.line = path, number, function, name, line

    def __str__(self):
        return "%s:%d, in %s: %s" % (self.path, self.number, self.function or "no function", self.name)


def without_directives(text):
    """text with its preprocessor lines blanked (joined lines too), and those
    lines: [(line number, text)]."""
    lines = text.split("\n")
    found = []
    for number, line in structure.directives(text, read=True):
        found.append((number, line))
        end = number
        while end <= len(lines) and lines[end - 1].rstrip(" \t\f\v\r").endswith("\\"):
            end += 1
        for at in range(number - 1, min(end, len(lines))):
            lines[at] = " " * len(lines[at])
    return "\n".join(lines), found


class Scopes:
    """The scopes of a file's code: at each offset, the function whose body
    holds it and the classes and namespaces around it."""

    def __init__(self, code):
        self.starts, self.contexts = [], []
        stack, previous, last_function = [], 0, None
        for match in re.finditer(r"[{};]", code):
            mark = match.group(0)
            head = " ".join(code[previous:match.start()].split())
            previous = match.end()
            if mark == ";":
                continue
            if mark == "}":
                if stack:
                    popped = stack.pop()
                    last_function = popped if popped[0] == "function" else None
                self.mark(match.end(), stack)
                continue
            if any(kind == "function" for kind, _ in stack):
                stack.append(("block", None))
            elif re.search(r"\bnamespace\b\s*([A-Za-z_]\w*)?\s*$", head):
                stack.append(("scope", re.search(r"\bnamespace\b\s*([A-Za-z_]\w*)?\s*$", head).group(1)))
            elif re.search(r"\b(?:class|struct|union)\b", head) and "(" not in head and "=" not in head:
                name = re.search(r"\b(?:class|struct|union)\s+(?:[A-Za-z_]\w*\s+)*?([A-Za-z_]\w*)\s*(?:final\s*)?"
                                 r"(?::[^{]*)?$", head)
                stack.append(("scope", name.group(1) if name else None))
            elif "(" in head and "=" not in head.split("(")[0]:
                found = FUNCTION_NAME.search(head.split("(")[0])
                stack.append(("function", "".join(found.group(1).split()) if found else ""))
            elif not head and last_function is not None:
                stack.append(last_function)  # a constructor's body after a braced member initialiser
            else:
                stack.append(("block", None))
            last_function = None
            self.mark(match.end(), stack)

    def mark(self, offset, stack):
        self.starts.append(offset)
        self.contexts.append(list(stack))

    def at(self, offset):
        """(function name or "", [names of the classes and namespaces around,
        the function's own qualifier included])."""
        index = self.bisect(offset)
        stack = self.contexts[index] if index >= 0 else []
        function = next((name for kind, name in stack if kind == "function"), "")
        scopes = [name for kind, name in stack if kind == "scope" and name]
        scopes += function.split("::")[:-1]
        return function, scopes

    def innermost(self, offset):
        """The class or namespace whose body holds offset, outside any
        function; None when none does."""
        index = self.bisect(offset)
        stack = self.contexts[index] if index >= 0 else []
        return stack[-1][1] if stack and stack[-1][0] == "scope" else None

    def bisect(self, offset):
        low, high = 0, len(self.starts)
        while low < high:
            middle = (low + high) // 2
            if self.starts[middle] <= offset:
                low = middle + 1
            else:
                high = middle
        return low - 1


def occurrences(code):
    """(offset, name, qualifier or None, what comes before, is it called) of
    each name this test counts in code."""
    for match in IDENTIFIER.finditer(code):
        name = match.group(0)
        if name not in CALLS and not ALWAYS.match(name) and not OPENSSL.match(name) and name not in FILESYSTEM:
            continue
        before = code[:match.start()].rstrip()
        qualifier = None
        if before.endswith("::"):
            owner = re.search(r"(?<![A-Za-z0-9_])([A-Za-z_]\w*)?::$", before)
            qualifier = owner.group(1) or ""
            if qualifier in KEYWORDS or qualifier == "using":
                qualifier, owner = "", re.search(r"::$", before)  # return ::open(...), using ::open
            before = before[:len(before) - len(owner.group(0))].rstrip()
        called = code[match.end():].lstrip().startswith("(")
        yield match.start(), name, qualifier, before, called


class Source:
    """One product file read: its code (comments, string contents and
    preprocessor lines blanked), those lines, its scopes and the counted
    names in it."""

    def __init__(self, path, text):
        self.path, self.raw = path, text.split("\n")
        self.benign = set()
        self.code, self.directives = without_directives(structure.code_text(text, strings=True))
        self.scopes = Scopes(self.code)
        self.names = list(occurrences(self.code))
        # The names of std::filesystem here: its own, and its aliases.
        self.filesystem = {"filesystem"} | set(re.findall(r"namespace\s+(\w+)\s*=\s*(?:::)?std\s*::\s*filesystem\b",
                                                          self.code))

    def declared(self, members):
        """Adds to members the (class or namespace, name) of each function of
        the counted names the file declares or defines in one."""
        for offset, name, qualifier, before, called in self.names:
            if not called or not declaration(before):
                continue
            if qualifier:
                members.add((qualifier, name))
            elif self.scopes.innermost(offset):
                members.add((self.scopes.innermost(offset), name))

    def variables(self):
        """{(function or "" for the whole file, name)} of the counted names the
        file declares as variables or parameters (size_t open = ...)."""
        return {(self.scopes.at(offset)[0], name) for offset, name, qualifier, before, called in self.names
                if qualifier is None and not called and declaration(before) and not ALWAYS.match(name)}

    def line(self, number):
        return " ".join(self.raw[number - 1].split())


def declaration(before):
    """Whether the name after before is declared: a type stands before it."""
    if before.endswith(("->", ".")):
        return False
    if before.endswith(("*", "&")):
        # A pointer's or reference's type (char* open), not an address (= &open).
        before = before.rstrip("*& \t\n")
        word = re.search(r"([A-Za-z_]\w*)$", before)
        return (word is not None and word.group(1) not in KEYWORDS) or before.endswith(">")
    word = re.search(r"([A-Za-z_]\w*)$", before)
    if word:
        return word.group(1) not in KEYWORDS and word.group(1) != "using"
    return before.endswith(">")


def calls_in(source, members):
    """The counted calls and mentions in one file."""
    variables = source.variables()
    found = []
    for offset, name, qualifier, before, called in source.names:
        function, around = source.scopes.at(offset)
        if name in FILESYSTEM and name not in CALLS:
            if qualifier not in source.filesystem:
                continue  # another namespace's or class's: only std::filesystem's count
        elif name == "syscall" and re.match(r"\s*\(\s*(?:SYS|__NR)_\w", source.code[offset + len(name):]):
            source.benign.add("syscall")  # by its name: counted there when it opens
            continue
        elif not ALWAYS.match(name):
            if before.endswith((".", "->")):
                continue  # a member: x.open()
            if qualifier not in (None, "", "std"):
                continue  # a product class's or namespace's: LogFile::open
            if qualifier is None and declaration(before):
                continue  # its declaration, or a variable's: size_t open = ...
            if qualifier is None and any((scope, name) in members for scope in around):
                continue  # the class's or namespace's own, as C++ finds it
            if qualifier is None and not called and {(function, name), ("", name)} & variables:
                continue  # that variable
        number = source.code.count("\n", 0, offset) + 1
        found.append(Call(source.path, number, function, name, source.line(number)))
    for number, line in source.directives:
        if structure.INCLUDE.match(line):
            continue
        for word in IDENTIFIER.findall(line):
            if word in CALLS or ALWAYS.match(word):
                found.append(Call(source.path, number, "", word, source.line(number)))
    return found


# A file read again with the same text (opens_evasions.py's cases) is not
# lexed again.
@functools.lru_cache(maxsize=None)
def read_source(path, text):
    return Source(path, text)


def product_sources(root):
    """[Source] of the product files outside process/, and what each includes."""
    folders = [folder for row in structure.read_table(root) for folder in row.folders]
    includes = structure.read_tree(root, folders, [])
    sources = []
    for path in includes:
        if path.split("/")[0] != "process":
            with open(os.path.join(root, path), errors="replace") as text:
                sources.append(read_source(path, text.read()))
    return sources, includes


def kind(name, imported=False):
    """What a spelled name or an imported symbol opens, one word for the
    spellings of one function (open64, __open_2: open; the streams; the
    calls of std::filesystem); None for no open."""
    if re.search(r"\bstd::(?:__cxx11::)?basic_(?:i|o|)f(?:stream|ilebuf)<", name) or ALWAYS.match(name) and \
            "stream" in name or "filebuf" in name:
        return "a file stream"
    if name.startswith("std::filesystem::") and not re.match(r"std::filesystem::(?:__cxx11::)?(?:path|filesystem_"
                                                             r"error)\b", name) or not imported and (
            name in FILESYSTEM or "directory_iterator" in name):
        return "std::filesystem"
    if name.startswith(("SYS_", "__NR_")):
        return "syscall"
    name = re.sub(r"^__(\w+?)_2$", r"\1", name)
    name = re.sub(r"64$", "", name)
    return name if name in CALLS or OPENSSL.match(name) else None


def unseen(root, build_tree, sources, includes, seed, scratch, failing):
    """The imports of an open by the objects of product code outside process/
    that no call read here accounts for (a pasted name, a call by number); a
    file whose calls already fail is not looked at again."""
    build = build_reading.Build(root, build_tree, seed, model=False)
    seen = {source.path: {kind(call.name) for call in source.calls} | source.benign for source in sources}
    units = [unit for unit in build.units if structure.real(build.root, unit["file"]) in set(seen) - failing]
    objects = build.objects(units, scratch)
    problems, memo = [], {}
    for path, symbols in sorted(build_reading.imports(objects.values()).items()):
        unit = next(structure.real(build.root, f) for f, o in objects.items() if o == path)
        known = seen[unit].union(*(seen.get(f, ()) for f in structure.reach(includes, unit, memo)))
        for symbol in sorted(symbols):
            if kind(symbol, True) is not None and kind(symbol, True) not in known:
                problems.append("%s: its object imports %s, which no call this test reads in it or in what it "
                                "includes names (a name the preprocessor pastes, a call by number): call it by "
                                "its name, through OwnFile or PathWalk or with its reason in EXCEPTIONS" % (
                                    unit, symbol))
    return problems


def check(root, build_tree, listing=False, seed=None):
    sources, includes = product_sources(root)
    members = set()
    for source in sources:
        source.declared(members)
    problems, used = [], collections.Counter()
    for source in sources:
        source.calls = calls_in(source, members)
        for call in source.calls:
            admitting = [entry for entry in EXCEPTIONS
                         if entry[0] == call.path and entry[1] == call.function and entry[2] in call.line]
            for entry in admitting:
                used[entry[:3]] += 1
            if listing:
                print("%s: %s\n    %s" % (call, call.line, admitting[0][3] if admitting else "NO EXCEPTION"))
            if not admitting:
                problems.append("%s opens a file by name outside process/ (%s): open it through OwnFile or "
                                "PathWalk, or say in tests/docs/opens.py's EXCEPTIONS why no other user can "
                                "control it" % (call, call.line))
    for entry in EXCEPTIONS:
        if not used[entry[:3]]:
            problems.append("%s: %s: no call holds %r: an exception of tests/docs/opens.py that no longer "
                            "holds" % entry[:3])
    with tempfile.TemporaryDirectory(prefix="opens-") as scratch:
        failing = {problem.split(":")[0] for problem in problems}
        return problems + unseen(root, build_tree, sources, includes, seed, scratch, failing)


def main():
    return structure.report(check, sys.argv[1], sys.argv[2], "--list" in sys.argv)


if __name__ == "__main__":
    sys.exit(main())
