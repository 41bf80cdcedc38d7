#!/usr/bin/env python3
"""Fails naming every environment variable the programs read that
docs/operator-guide.md does not mention.

It scans the product's own source folders (and the two SNMP probes, which
operators run too), never the tests. A variable is read where one of the
readers below is called with its name: as a literal, as a constant defined
in the sources ("const char kVar[] = ...", also named with its namespace,
as siebel::VERSION), or as the variable of a loop over
a braced list of literals. A reader called with anything else must be one of
the known sites that read a name chosen at run time (listed in DYNAMIC); a
new helper that reads settings makes this test fail until it is named in
READERS.

usage: settings_in_guide.py SOURCE_ROOT [GUIDE]
"""
import fnmatch
import os
import re
import sys

PRODUCT_FOLDERS = ["agent", "client", "cmdexec", "diskwatch", "examples", "foundation", "log_monitor", "process",
                   "platform", "provider_server", "query_classes", "results", "siebel", "snmp_dp", "svrmon",
                   "tools", "windows"]
EXTRA_FILES = ["tests/snmp/snmp_agent_probe.cpp", "tests/snmp/snmp_manager_probe.cpp"]
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")

# Functions that read the environment variable named by their first argument
# (or by the argument at the index given).
READERS = {"getenv": 0, "_wgetenv": 0, "secure_getenv": 0, "GetEnvironmentVariable": 0,
           "GetEnvironmentVariableA": 0, "GetEnvironmentVariableW": 0, "UTL1_GetEnv": 0, "mygetenv": 0,
           "getenvvar": 0, "envSeconds": 0, "envSwitch": 0, "longSetting": 0, "readCountSetting": 0,
           "readCommandTimeLimit": 0, "readTraced": 0, "readSetting": 0}
# cmdexec keeps its working values in its own environment; there env(),
# var(), trim_ch() and forawk() read it, and ownerLookup() its second argument.
FOLDER_READERS = {"cmdexec": {"env": 0, "var": 0, "trim_ch": 0, "forawk": 0, "ownerLookup": 1}}
# Calls that store a variable: a name cmdexec sets itself is its working
# value, not a setting.
SETTERS = re.compile(r'\b(?:setvar|setvarRaw|setsystemvar|setsystemvarFixedLocale)\s*\(\s*"([A-Za-z_][A-Za-z0-9_]*)"')

# Sites that read a name known only at run time, or the parameter of a reader
# above: (file pattern, argument) -> why.
DYNAMIC = {
    ("cmdexec/*", "name"): "cmdexec's var() and env()",
    ("cmdexec/EnvFile.cpp", "name.c_str()"): "a variable siebenv.sh refers to",
    ("cmdexec/ObjectActions.cpp", "variable"): "trim_ch",
    ("cmdexec/StartServer.cpp", "variable"): "forawk",
    ("cmdexec/Srvrmgr.cpp", "ownerVariable"): "ownerLookup",
    ("cmdexec/Srvrmgr.cpp", "envVar"): "a file name cmdexec sets itself",
    ("cmdexec/Srvrmgr.cpp", "envcVar"): "a file name cmdexec sets itself",
    ("platform/baseservices/zvw_env.cpp", "name"): "the reader itself",
    ("platform/baseservices/zvw_trace.cpp", "out.substr(at + 1, end - at - 1).c_str()"): "$(NAME) in trace file names",
    ("foundation/Utilities.cpp", "name.getText()"): "${NAME} in configuration texts",
    ("foundation/Utilities.cpp", "name"): "readCountSetting",
    ("agent/AgentEnvironmentXMLConfigParser.cpp", "name"): "env_variable elements",
    ("agent/setzvwtlg1env.cpp", "name"): "a variable the agent sets for its children",
    ("agent/setzvwtlg1env.cpp", "name.c_str()"): "|NAME| in a trace file name",
    ("agent/OutstandingCommands.cpp", "variable"): "readCommandTimeLimit",
    ("provider_server/CPS_Requests.cpp", "name"): "envSeconds",
    ("svrmon/SvrmonConfig.cpp", "name"): "readTraced",
    ("diskwatch/XsgSettings.cpp", "name"): "readSetting",
    ("cmdexec/Runtime.cpp", "variable"): "foreach over a working value",
    ("cmdexec/SrvrmgrAction.cpp", "tempVar"): "an option's value cmdexec sets itself",
    ("query_classes/cim/CIMSettings.cpp", "name"): "mygetenv",
    ("query_classes/cim/CIMQueryClass.h", "name"): "mygetenv, forwarded to CIMSettings",
    ("snmp_dp/engine/snmp_print.cpp", "name"): "envSwitch",
    ("platform/http/wbs1_common.cpp", "name"): "longSetting",
}

NAME = r"[A-Za-z_][A-Za-z0-9_]*"


def strip_comments(text):
    """Removes // and /* */ comments, keeping string literals and line numbers."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == '"' or c == "'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def argument_at(text, start, index):
    """The argument at index of a call whose '(' is just before start, or
    None when the call has fewer arguments."""
    for _ in range(index):
        end = skip_argument(text, start)
        if end >= len(text) or text[end] != ",":
            return None
        start = end + 1
    return " ".join(text[start:skip_argument(text, start)].split())


def blank_strings(text):
    """text with the insides of its string literals blanked, same length."""
    literal = r'"(?:[^"\\\n]|\\.)*"|\'(?:[^\'\\\n]|\\.)*\''
    return re.sub(literal, lambda m: m.group(0)[0] + " " * (len(m.group(0)) - 2) + m.group(0)[0], text)


def skip_argument(text, start):
    """The index of the ',' or ')' that ends the argument at start."""
    depth, i = 0, start
    while i < len(text):
        c = text[i]
        if c == '"':
            j = i + 1
            while j < len(text) and text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                break
            depth -= 1
        elif c == "," and depth == 0:
            break
        i += 1
    return i


def sources(root):
    for folder in PRODUCT_FOLDERS:
        for directory, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(directory, name), root)
    for path in EXTRA_FILES:
        if os.path.exists(os.path.join(root, path)):
            yield path


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    guide_path = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "docs", "operator-guide.md")

    texts = {}
    for path in sources(root):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            texts[path] = strip_comments(f.read())

    # Constants that hold a name: const char kVar[] = "NAME"; std::string V = "NAME"; #define V "NAME"
    constants = {}
    constant = re.compile(r'\b(' + NAME + r')\s*(?:\[\s*\])?\s*(?:=\s*|\(\s*|\{\s*)L?"(' + NAME + r')"\s*[;)}]')
    define = re.compile(r'#\s*define\s+(' + NAME + r')\s+L?"(' + NAME + r')"')
    for text in texts.values():
        for m in list(constant.finditer(text)) + list(define.finditer(text)):
            constants.setdefault(m.group(1), set()).add(m.group(2))

    # Default arguments of the readers: (function, index) -> literal.
    defaults = {}
    for text in texts.values():
        for m in re.finditer(r'\b(' + NAME + r')\s*\(([^;{)]*=\s*"' + NAME + r'"[^;{)]*)\)', text):
            for i, parameter in enumerate(m.group(2).split(",")):
                d = re.search(r'=\s*("' + NAME + r'")', parameter)
                if d:
                    defaults[(m.group(1), i)] = d.group(1)

    read = {}       # name -> first place it is read
    problems = []
    for path, text in texts.items():
        folder = path.split("/")[0]
        readers = dict(READERS, **FOLDER_READERS.get(folder, {}))
        call = re.compile(r'(?<![A-Za-z0-9_.>])(?:' + NAME + r'::)*(' + "|".join(readers) + r')\s*\(')
        loops = {m.group(1): re.findall(r'"(' + NAME + r')"', m.group(2))
                 for m in re.finditer(r'for\s*\(\s*const\s+char\s*\*\s*(' + NAME + r')\s*:\s*\{([^}]*)\}', text)}
        for m in call.finditer(blank_strings(text)):
            # A definition or declaration ("const char* env(const char* name)") reads nothing.
            before = text[max(0, m.start() - 40):m.start()]
            if re.search(r'(?:char\s*\*|std::optional<std::string>|std::string|\bint|\blong|\bbool|\bvoid)\s*$',
                         before):
                continue
            index = readers[m.group(1)]
            arg = argument_at(text, m.end(), index)
            if arg is None:  # the parameter's default: f(..., const char* v = "NAME")
                arg = defaults.get((m.group(1), index), "")
            line = text.count("\n", 0, m.start()) + 1
            where = "%s:%d" % (path, line)
            literal = re.fullmatch(r'L?"(' + NAME + r')"', arg)
            ident = re.fullmatch(r'(?:' + NAME + r'::)*(' + NAME + r')(?:\.c_str\(\))?', arg)
            if literal:
                names = {literal.group(1)}
            elif ident and ident.group(1) in loops:
                names = set(loops[ident.group(1)])
            elif ident and ident.group(1) in constants:
                names = constants[ident.group(1)]
            elif any(fnmatch.fnmatch(path, p) and arg == a for p, a in DYNAMIC):
                continue
            else:
                problems.append("%s: %s(%s) reads a variable this check cannot name; "
                                "add it to DYNAMIC in tests/docs/settings_in_guide.py if the name is chosen at run time"
                                % (where, m.group(1), arg))
                continue
            for name in names:
                if folder in FOLDER_READERS and name in own_names(texts, folder):
                    continue
                read.setdefault(name, where)

    with open(guide_path, encoding="utf-8") as f:
        guide = f.read()
    # A variable counts as documented where the guide writes it as code: `NAME`.
    documented = set(re.findall(r'`(' + NAME + r')`', guide))
    missing = sorted(name for name in read if name not in documented)
    for name in missing:
        problems.append("%s is read at %s but not in %s" % (name, read[name], os.path.relpath(guide_path, root)))
    for p in problems:
        print(p)
    print("%d variables read, %d not in the guide" % (len(read), len(missing)))
    sys.exit(1 if problems else 0)


_own_cache = {}


def own_names(texts, folder):
    """Names the programs of folder set themselves."""
    if folder not in _own_cache:
        names = set()
        for path, text in texts.items():
            if path.split("/")[0] == folder:
                names |= set(SETTERS.findall(text))
        _own_cache[folder] = names
    return _own_cache[folder]


if __name__ == "__main__":
    main()
