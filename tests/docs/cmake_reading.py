"""The build's CMake files as configure reads them, for the tests of
tests/docs: from the top CMakeLists.txt through add_subdirectory and
include(), with the variables they set, so that a folder named through a
variable or a foreach (`add_subdirectory(${dir})`) is known by its path.

It reads what every configuration could do, never fewer folders: both sides
of each if, every round of each foreach, and a list keeps the items of
whichever branch set it (list(TRANSFORM ... REPLACE) keeps the old items
beside the new, list(REMOVE_ITEM) is let be). What it cannot read where it
decides a folder (a variable it does not know, an add_subdirectory inside a
function) is a problem, never a guess.
"""
import os
import re

TOKEN = re.compile(r"""
    (?P<comment>\#\[(?P<e1>=*)\[.*?\](?P=e1)\]|\#[^\n]*)
  | (?P<bracket>\[(?P<e2>=*)\[.*?\](?P=e2)\])
  | (?P<quoted>"(?:[^"\\]|\\.)*")
  | (?P<open>\()
  | (?P<close>\))
  | (?P<newline>\n)
  | [ \t\r]+
  | (?P<word>(?:[^\s()\#"\\]|\\.)+)""", re.S | re.X)
VARIABLE = re.compile(r"\$\{([^${}]*)\}|\$ENV\{[^}]*\}")
BLOCKS = ("function", "macro", "foreach", "while")


class Unknown(Exception):
    """A variable this script does not know the value of."""


def commands(text):
    """[(name in lower case, [(kind, text)], line number)] of a CMake file;
    kind is "word", "quoted" or "bracket" (or "open" and "close" inside)."""
    found, name, arguments, depth, line, at = [], None, [], 0, 1, 0
    for match in TOKEN.finditer(text):
        kind, token = match.lastgroup, match.group(0)
        start_line = line
        line += token.count("\n")
        if kind in (None, "comment", "newline"):
            continue
        if name is None:
            if kind == "word":
                name, at = token.lower(), start_line
            continue
        if kind == "open":
            depth += 1
            if depth == 1:
                continue
        elif kind == "close":
            depth -= 1
            if depth == 0:
                found.append((name, arguments, at))
                name, arguments = None, []
                continue
        arguments.append((kind, token))
    return found


def values(arguments, variables):
    """The arguments' values as CMake splits them (an unquoted one into its
    list items); Unknown for a variable not in variables."""
    result = []
    for kind, text in arguments:
        if kind == "bracket":
            result.append(text[text.index("[", 1) + 1:text.rindex("]", 0, -1)])
            continue
        if kind == "quoted":
            text = text[1:-1]
        match = VARIABLE.search(text)
        while match:
            value = variables.get(match.group(1)) if match.group(1) is not None else None
            if value is None:
                raise Unknown(match.group(0))
            text = text[:match.start()] + ";".join(value) + text[match.end():]
            match = VARIABLE.search(text)
        if kind == "quoted":
            result.append(text)
        else:
            result.extend(item for item in text.split(";") if item)
    return result


class Build:
    """Reads the build of the tree at root. additions: [(file, line, the
    argument as written, the folder added, the folder adding it)], paths
    relative to root (one outside it starts with ".."); read: the CMake
    files read; problems: what it could not read."""

    def __init__(self, root):
        self.root = root
        self.additions, self.problems, self.read = [], [], []
        build = os.path.join(root, "<build>")  # no folder of the source tree
        variables = {"PROJECT_SOURCE_DIR": [root], "CMAKE_SOURCE_DIR": [root], "PROJECT_BINARY_DIR": [build],
                     "CMAKE_BINARY_DIR": [build], "CMAKE_CURRENT_BINARY_DIR": [build]}
        self.directory(root, variables)

    def shown(self, path):
        return os.path.relpath(path, self.root)

    def directory(self, path, variables):
        variables.update(CMAKE_CURRENT_SOURCE_DIR=[path], CMAKE_CURRENT_LIST_DIR=[path])
        self.file(os.path.join(path, "CMakeLists.txt"), path, variables)

    def file(self, path, directory, variables):
        if self.shown(path) in self.read:
            return
        self.read.append(self.shown(path))
        with open(path, errors="replace") as text:
            self.run(commands(text.read()), directory, variables, self.shown(path), 0)

    def run(self, listed, directory, variables, where, conditional):
        at = 0
        while at < len(listed):
            name, arguments, line = listed[at]
            at += 1
            if name in BLOCKS:
                end, depth = at, 1
                while depth:
                    if end == len(listed):
                        self.problems.append("%s:%d: %s() without its end" % (where, line, name))
                        return
                    depth += {name: 1, "end" + name: -1}.get(listed[end][0], 0)
                    end += 1
                body, at = listed[at:end - 1], end
                self.block(name, arguments, body, directory, variables, where, conditional)
                continue
            if name == "if":
                conditional += 1
            elif name == "endif":
                conditional -= 1
            try:
                given = values(arguments, variables)
            except Unknown as unknown:
                if name in ("add_subdirectory", "include"):
                    self.problems.append("%s:%d: %s(%s): %s is no variable this test knows: name the folder" % (
                        where, line, name, " ".join(text for _, text in arguments), unknown))
                elif name in ("set", "list") and len(arguments) > 1:
                    variables[arguments[0 if name == "set" else 1][1]] = None
                continue
            self.command(name, given, directory, variables, where, line, conditional)

    def block(self, name, arguments, body, directory, variables, where, conditional):
        if name in ("function", "macro"):
            # Run where it is called, which this reading does not follow.
            for inner, _, line in body:
                if inner in ("add_subdirectory", "include"):
                    self.problems.append("%s:%d: %s() inside a %s: this test cannot follow it; call it where "
                                         "the folder's CMakeLists.txt is read" % (where, line, inner, name))
            return
        if name == "while":
            self.run(body, directory, variables, where, conditional + 1)
            return
        try:
            items = values(arguments, variables)
        except Unknown:
            items = [arguments[0][1], None]
        loop, items = items[0], items[1:]
        if items[:1] == ["IN"]:
            named = [item for item in items[1:] if item not in ("LISTS", "ITEMS", "ZIP_LISTS")]
            items = named if "ITEMS" in items else [v for n in named for v in variables.get(n) or [None]]
        for item in items or [None]:
            variables[loop] = None if item is None else [item]
            self.run(body, directory, variables, where, conditional + 1)

    def command(self, name, given, directory, variables, where, line, conditional):
        if name == "set" and given:
            value = given[1:]
            for stop in ("CACHE", "PARENT_SCOPE"):
                if stop in value:
                    value = value[:value.index(stop)]
            if "CACHE" in given and given[0] in variables:
                return
            if conditional and variables.get(given[0]):
                value = variables[given[0]] + value  # whichever branch set it
            variables[given[0]] = value
        elif name == "list" and given[:1] == ["APPEND"] and len(given) > 1:
            variables[given[1]] = (variables.get(given[1]) or []) + given[2:]
        elif name == "list" and given[:1] == ["TRANSFORM"] and given[2:3] == ["REPLACE"] and len(given) > 3:
            items = variables.get(given[1]) or []
            replacement = given[4] if len(given) > 4 else ""
            variables[given[1]] = items + [re.sub(given[3], replacement, item) for item in items]
        elif name == "add_subdirectory" and given:
            path = os.path.normpath(os.path.join(directory, given[0]))
            self.additions.append((where, line, given[0], self.shown(path), self.shown(directory)))
            if not self.shown(path).startswith("..") and os.path.isfile(os.path.join(path, "CMakeLists.txt")):
                self.directory(path, dict(variables))
        elif name == "include" and given and ("/" in given[0] or given[0].endswith(".cmake")):
            path = os.path.normpath(os.path.join(directory, given[0]))
            if not self.shown(path).startswith("..") and os.path.isfile(path):
                self.file(path, directory, variables)
