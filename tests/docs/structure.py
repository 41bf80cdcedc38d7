#!/usr/bin/env python3
"""The structure docs/architecture.md describes, held against the tree:

  - includes follow the folder table ("Folders as layers"): a product file
    includes only its own folder's files and what the table lets its folder
    include, read as the paragraph under the table says;
  - no file circle: no component (a header with its sources of the same
    name, win/ bodies included) depends through includes on a component
    that depends back on it, and no header reaches itself through the
    headers it includes;
  - no product file is over 600 lines.

Product code is every folder of the table: tests/ and bench/ are not. Every
file of a product folder is read but its build files and notes (CMakeLists.txt,
*.cmake, *.md, the linker's *.map), and so is every file a product file
includes, whatever its name: a file of any other name (a .inc or a .txt as
well as a .cpp) counts for the length and its includes for the layers and
the circles.

An include is read as the compiler reads it, so that no spelling that builds
goes round the rules: comments dropped and lines joined at a backslash; #,
or its digraph %:, then include or GCC's import. Its path is found as the
compiler finds it, beside the including file (quoted) or from the source
root, and normalised (process/../agent/ is agent/). The source root is the
build's one include directory: a name found only through another (a folder
added to a target's include directories, "AgentMain.h" for
agent/AgentMain.h) fails the test, and so does an include this script cannot
read (a macro, a path out of the product folders). The build must not make
the compiler read a file no include names: a forced include (-include,
-imacros, /FI) or a precompiled header in any CMake file fails the test. And
every folder the build adds (add_subdirectory, read through every
configuration from the top CMakeLists.txt) is a folder of the table, added
by the top or by that folder itself, or one of NOT_PRODUCT below.

The table must name exactly the folders of PROJECT_FOLDERS (CMakeLists.txt),
in its order, its arrows must run down (a row names only folders before it,
or libraries of its own), and a cell this script cannot read fails the test:
the page stays exact rather than this script guessing.

Usage: structure.py <source root> [--print]. --print lists what each folder
may include and the component graph. The exit status is 1 when a rule is
broken; each fault is named with its file, its include line and the rule.
"""
import collections
import functools
import os
import re
import sys

import cmake_reading

PAGE = os.path.join("docs", "architecture.md")
LONGEST = 600
SOURCE = re.compile(r"\.(h|hpp|c|cc|cpp|y|l)$")
# What a product folder holds besides code: build files and notes (a file
# of these names is code all the same once a product file includes it).
NOT_CODE = re.compile(r"^CMakeLists\.txt$|\.(cmake|md|map)$")
# A translation unit of its own; any other file of code may be included.
UNIT = re.compile(r"\.(c|cc|cpp|y|l)$")
# A directive: # or its digraph %: first on the line.
DIRECTIVE = re.compile(r"^\s*(?:#|%:)")
# #import is GCC's include-once spelling of #include.
INCLUDE = re.compile(r'^\s*(?:#|%:)\s*(?:include|import)\s*([<"])([^">]+)[">]')
ANY_INCLUDE = re.compile(r"^\s*(?:#|%:)\s*(?:include|import)")
NAME = re.compile(r"`([^`]+)`")


class PageError(Exception):
    """The table says something this script cannot read exactly."""


# ---------------------------------------------------------------- the table

class Row:
    def __init__(self, folders, cell):
        self.folders = folders
        self.cell = cell
        self.only = False  # what the row names, without what those may include
        self.everything_before = False
        self.base = []  # [(name, stems or None)] for every library of the row
        self.also = {}  # library name -> [(name, stems or None)]


def read_table(root):
    with open(os.path.join(root, PAGE)) as page:
        text = page.read()
    section = re.search(r"^## Folders as layers\n(.*?)(?=^## )", text, re.M | re.S)
    if not section:
        raise PageError('%s has no section "Folders as layers"' % PAGE)
    lines = [line for line in section.group(1).splitlines() if line.startswith("|")]
    header = [cell.strip() for cell in lines[0].strip("|").split("|")]
    if header != ["Folder", "What it is", "May include"]:
        raise PageError("the folder table's columns are %s" % header)
    rows = []
    for line in lines[2:]:
        cells = [cell.strip() for cell in line.strip("|").split("|")]
        folders = NAME.findall(cells[0])
        if len(cells) != 3 or not folders or not all(f.endswith("/") and "/" not in f[:-1] for f in folders):
            raise PageError("cannot read the folder table's row: %s" % line)
        rows.append(Row([f[:-1] for f in folders], " ".join(cells[2].split())))
    for row in rows:
        read_cell(row)
    return rows


def read_cell(row):
    """Fills row from its "May include" cell; the grammar is the page's."""
    cell = row.cell
    if cell == "the C and C++ libraries only":
        row.only = True
        return
    if cell == "the folders listed before it":
        row.only = row.everything_before = True
        return
    # After a colon outside backticks comes an explanation, not a rule.
    words = re.sub(r"`[^`]*`", lambda m: "`" + "x" * (len(m.group(0)) - 2) + "`", cell)
    if ":" in words:
        cell = cell[:words.index(":")]
    for clause in cell.split(";"):
        tokens = re.findall(r"`[^`]+`|[^\s,`]+", clause)
        subjects = []
        if "also" in tokens:
            subjects = tokens[:tokens.index("also")]
            tokens = tokens[tokens.index("also") + 1:]
            subjects = [t.strip("`") for t in subjects if t != "and"]
            if not subjects or any(t.endswith("/") for t in subjects):
                raise PageError("cannot read %r in the row of %s/" % (clause.strip(), row.folders[0]))
        items, qualifying = [], False
        for position, token in enumerate(tokens):
            if token.startswith("`"):
                name = token.strip("`")
                if qualifying:
                    items[-1] = (items[-1][0], (items[-1][1] or []) + [re.sub(r"\.h$", "", name)])
                else:
                    items.append((name, None))
            elif token == "for" and items and not qualifying:
                qualifying = True
            elif token == "only" and qualifying:
                qualifying = False
            elif token == "only" and position == len(tokens) - 1:
                row.only = True
            elif token != "and":
                raise PageError("cannot read %r in the row of %s/" % (clause.strip(), row.folders[0]))
        if qualifying or not items:
            raise PageError("cannot read %r in the row of %s/" % (clause.strip(), row.folders[0]))
        if subjects:
            for subject in subjects:
                row.also.setdefault(subject, []).extend(items)
        else:
            row.base.extend(items)


def cmake_libraries(root, folders):
    """Library name -> (folder of its CMakeLists.txt, stems of its sources)."""
    libraries = {}
    command = re.compile(r"\b(?:add_library|target_sources)\(\s*(\w+)([^)]*)\)", re.S)
    for folder in folders:
        for directory, _, files in os.walk(os.path.join(root, folder)):
            if "CMakeLists.txt" not in files:
                continue
            with open(os.path.join(directory, "CMakeLists.txt")) as text:
                for name, arguments in command.findall(text.read()):
                    stems = {os.path.splitext(os.path.basename(a))[0] for a in arguments.split() if SOURCE.search(a)}
                    home, known = libraries.get(name, (os.path.relpath(directory, root), set()))
                    libraries[name] = (home, known | stems)
    return libraries


class Layers:
    """The table resolved: which units (folders, or the libraries of a
    folder the table names by library) may include which files."""

    def __init__(self, root, rows):
        self.root, self.rows = root, rows
        self.folders = [folder for row in rows for folder in row.folders]
        self.row_of = {folder: row for row in rows for folder in row.folders}
        self.libraries = cmake_libraries(root, self.folders)
        # A folder whose libraries the table names apart (`baseservices`,
        # `cim`) is no one layer: each of its subfolders is.
        self.split = set()
        for row in rows:
            for subject in row.also:
                if len(row.folders) != 1 or not os.path.isdir(os.path.join(root, row.folders[0], subject)):
                    raise PageError("`%s` is no library of %s/" % (subject, row.folders[0]))
                self.split.add(row.folders[0])
            for name, _ in row.base + [item for items in row.also.values() for item in items]:
                found = [folder for folder in self.folders if name in self.subfolders(folder)]
                if not name.endswith("/") and len(found) == 1:
                    self.split.add(found[0])
        for row in rows:
            for name, _ in row.base + [item for items in row.also.values() for item in items]:
                for unit, _ in self.resolve(name, row):
                    # Arrows run down: a row names the folders before it and
                    # its own libraries, never a folder after it.
                    folder = unit.split("/")[0]
                    if self.folders.index(folder) > min(self.folders.index(f) for f in row.folders):
                        raise PageError("the row of %s/ names `%s`, which comes after it in the table: arrows "
                                        "run down" % (row.folders[0], name))
        self.memo = {}

    def subfolders(self, folder):
        path = os.path.join(self.root, folder)
        return sorted(name for name in os.listdir(path)
                      if name != "win" and os.path.isdir(os.path.join(path, name)))

    def resolve(self, name, row):
        """[(unit, stems or None)] that the name in row stands for."""
        if name.endswith("/"):
            folder = name[:-1]
            if folder not in self.row_of:
                raise PageError("%s/ names `%s`, which is no folder of the table" % (row.folders[0], name))
            return [(unit, None) for unit in self.units_of(folder)]
        found = [folder for folder in self.folders if name in self.subfolders(folder)]
        if len(found) == 1:
            return [(found[0] + "/" + name, None)]
        if name in self.libraries and not found:
            home, stems = self.libraries[name]
            return [(self.unit(home + "/x"), sorted(stems))]
        raise PageError("%s/ names `%s`: no one library of that name" % (row.folders[0], name))

    def units_of(self, folder):
        if folder in self.split:
            return [folder] + [folder + "/" + sub for sub in self.subfolders(folder)]
        return [folder]

    def unit(self, path):
        parts = path.split("/")
        if parts[0] in self.split and len(parts) > 2 and parts[1] != "win":
            return parts[0] + "/" + parts[1]
        return parts[0]

    def items(self, unit):
        """[(unit, stems or None)] that unit's row names for it."""
        folder = unit.split("/")[0]
        row = self.row_of[folder]
        if row.everything_before:
            before = self.folders[:self.folders.index(folder)]
            return [(u, None) for f in before for u in self.units_of(f)]
        named = row.base + (row.also.get(unit.split("/")[1], []) if "/" in unit else [])
        result = []
        for name, stems in named:
            for target, own in self.resolve(name, row):
                result.append((target, stems if stems is not None else own))
        return result

    def allowed(self, unit, visiting=()):
        """unit -> None (all of it) or the stems of the files unit may include."""
        if unit in self.memo:
            return self.memo[unit]
        result = {unit: None}
        if "/" in unit:
            result[unit.split("/")[0]] = None  # the files at the top of its folder
        items = self.items(unit)
        for target, stems in items:
            merge(result, target, stems)
        if not self.row_of[unit.split("/")[0]].only:
            for target, _ in items:
                if target not in visiting and target != unit:
                    for other, stems in self.allowed(target, visiting + (unit,)).items():
                        merge(result, other, stems)
            # What the row names with "for ... only" holds over what came along.
            for target, stems in items:
                if stems is not None and target != unit:
                    result[target] = set(stems)
        if not visiting:
            self.memo[unit] = result
        return result


def merge(allowed, unit, stems):
    if unit in allowed and allowed[unit] is None:
        return
    if stems is None:
        allowed[unit] = None
    else:
        allowed[unit] = set(allowed.get(unit) or ()) | set(stems)


def project_folders(root):
    with open(os.path.join(root, "CMakeLists.txt")) as text:
        cmake = re.sub(r"#.*", "", text.read())
    found = []
    for arguments in re.findall(r"\b(?:set|list)\(\s*(?:APPEND\s+)?PROJECT_FOLDERS\b([^)]*)\)", cmake):
        found.extend(arguments.split())
    return found


# ---------------------------------------------------------------- C and C++ as the compiler reads them

# A backslash ending a line joins it to the next (GCC allows blanks between).
SPLICE = re.compile(r"\\[ \t\f\v]*\r?\n")
# What the compiler reads apart: comments, string and character literals
# (raw ones too), and numbers, whose ' separators start no literal.
TOKEN = re.compile(r"""(?=[/"'.0-9uULR])  # (the first character, for speed)
  (?:
    (?P<comment>//[^\n]*|/\*.*?(?:\*/|\Z))
  | (?P<raw>(?:u8|[uUL])?R"(?P<delimiter>[^()\\\s"]{0,16})\(.*?\)(?P=delimiter)")
  | (?P<literal>(?:u8|[uUL])?"(?:[^"\\\n]|\\.)*"?|(?:u8|[uUL])?'(?:[^'\\\n]|\\.)*'?)
  | \.?[0-9](?:[eEpP][+-]|'[0-9A-Za-z_]|[0-9A-Za-z_.])*
  )""", re.S | re.X)


def blank(text):
    return re.sub(r"[^\n]", " ", text)


def code_text(text, strings=False):
    """text with its comments blanked as the compiler drops them, reading
    lines joined where the compiler joins them; with strings, the insides of
    string and character literals too (a number's ' separators are no
    literal). Every character keeps its place, so line numbers hold."""
    splices = [match.span() for match in SPLICE.finditer(text)]
    joined = SPLICE.sub("", text)

    def one(match):
        token = match.group(0)
        if match.group("comment"):
            return blank(token)
        if strings and match.group("raw"):
            start = token.index("(") + 1
            end = len(token) - len(match.group("delimiter")) - 2
            return token[:start] + blank(token[start:end]) + token[end:]
        if strings and match.group("literal"):
            quote = min(i for i in (token.find('"'), token.find("'")) if i >= 0)
            closed = len(token) > quote + 1 and token[-1] == token[quote]
            end = len(token) - 1 if closed else len(token)
            return token[:quote + 1] + blank(token[quote + 1:end]) + token[end:]
        return token

    read = TOKEN.sub(one, joined)
    pieces, at_read, at_text = [], 0, 0
    for start, end in splices:
        pieces.append(read[at_read:at_read + start - at_text])
        pieces.append(text[start:end])
        at_read += start - at_text
        at_text = end
    pieces.append(read[at_read:])
    return "".join(pieces)


# A file's text read again (structure_evasions.py's cases) is not lexed again.
@functools.lru_cache(maxsize=None)
def file_directives(text):
    return directives(text)


def directives(text, read=False):
    """[(line number, logical line)] of the preprocessor's lines in text,
    comments blanked (read: they are already) and joined lines read as one."""
    found, lines = [], (text if read else code_text(text)).split("\n")
    number = 0
    while number < len(lines):
        first, line = number + 1, lines[number]
        while line.rstrip(" \t\f\v\r").endswith("\\") and number + 1 < len(lines):
            number += 1
            line = SPLICE.sub("", line + "\n") + lines[number]
        number += 1
        if DIRECTIVE.match(line):
            found.append((first, line))
    return found


# ---------------------------------------------------------------- the tree

def product_files(root, folders):
    for folder in folders:
        for directory, subdirectories, files in os.walk(os.path.join(root, folder)):
            subdirectories.sort()
            for name in sorted(files):
                if not NOT_CODE.search(name):
                    yield os.path.relpath(os.path.join(directory, name), root)


def component(path):
    folder, name = os.path.split(path)
    if os.path.basename(folder) == "win":
        folder = os.path.dirname(folder)
    return folder + "/" + os.path.splitext(name)[0]


def tree_walk(root):
    """os.walk of the source tree, sorted, without hidden folders or a build
    tree inside it."""
    for directory, subdirectories, files in os.walk(root):
        subdirectories[:] = sorted(d for d in subdirectories if not d.startswith(".") and
                                   not os.path.exists(os.path.join(directory, d, "CMakeCache.txt")))
        yield directory, sorted(files)


def tree_files(root):
    """Every file of the source tree by its name, for an include that names
    one by a path the build does not (a build tree inside it left out)."""
    by_name = collections.defaultdict(list)
    for directory, files in tree_walk(root):
        for name in files:
            by_name[name].append(os.path.relpath(os.path.join(directory, name), root))
    return by_name


def resolve(root, path, target, angle, folders):
    """The tree's file an include names as the compiler finds it: a quoted
    name beside the including file first, then from the source root, the
    one include directory; None for a system or generated header."""
    if not angle and os.path.exists(os.path.join(root, os.path.dirname(path), target)):
        return os.path.normpath(os.path.join(os.path.dirname(path), target))
    first = target.split("/")[0]
    if "/" in target and (first in folders or os.path.isdir(os.path.join(root, first))):
        return os.path.normpath(target)
    if os.path.exists(os.path.join(root, target)):
        return os.path.normpath(target)
    return None


def read_includes(root, path, folders, problems, by_name):
    """[(line number, line, included path)] of the product files path includes;
    an include it cannot read is a problem."""
    found = []
    with open(os.path.join(root, path), errors="replace") as source:
        text = source.read()
    for number, line in file_directives(text):
        match = INCLUDE.match(line)
        if not match:
            if ANY_INCLUDE.match(line):
                problems.append("%s:%d: %s: an include this test cannot read (a macro or no file name): name "
                                "the file" % (path, number, line.strip()))
            continue
        line = " ".join(line.split())
        target = resolve(root, path, match.group(2), match.group(1) == "<", folders)
        if target is None:
            # Found only through another include directory (a folder added
            # to a target's), or a system or generated header.
            name = match.group(2)
            elsewhere = [] if ".." in name.split("/") else sorted(
                other for other in by_name.get(os.path.basename(name), ()) if other.endswith("/" + name))
            if elsewhere:
                problems.append('%s:%d: %s: names %s by a path from an include directory other than the source '
                                'root: include it as "%s"' % (path, number, line, elsewhere[0], elsewhere[0]))
            continue
        if target.split("/")[0] not in folders:
            problems.append("%s:%d: %s: an include out of the product folders" % (path, number, line))
            continue
        found.append((number, line, target))
    return found


def read_tree(root, folders, problems):
    """The product files and what each includes: every file of a product
    folder but its build files and notes, and every file one of them
    includes, whatever its name ({path: [(line number, line, included path)]},
    in the order read)."""
    by_name = tree_files(root)
    files = list(product_files(root, folders))
    includes = {}
    queue = collections.deque(files)
    while queue:
        path = queue.popleft()
        includes[path] = read_includes(root, path, set(folders), problems, by_name)
        for _, _, target in includes[path]:
            if target not in includes and target not in queue and os.path.isfile(os.path.join(root, target)):
                queue.append(target)
    return includes


# ---------------------------------------------------------------- the build

# Folders the build adds besides those of the table: no product code.
NOT_PRODUCT = {
    "tests": "the tests",
    "bench": "the benchmarks",
    "examples/siebel-demo": "the demonstration's svrmon, svrmon's own main with a sped-up clock",
}
# What makes the compiler read a file no line of the unit includes: a forced
# include (-include, -imacros, /FI) or a precompiled header.
FORCED = re.compile(r"(?:^|[\s;:>\"=])(?:--?include|--?imacros|[-/]FI)")
PRECOMPILED = re.compile(r"^target_precompile_headers$|PRECOMPILE_HEADERS")


def within(inner, outer):
    return inner == outer or inner.startswith(outer + "/")


def added_folders(root, folders, problems):
    """Every folder the build adds is a folder of the table, added by the top
    or by that folder itself, or one of NOT_PRODUCT."""
    build = cmake_reading.Build(root)
    problems.extend(build.problems)
    for where, line, text, added, adding in build.additions:
        if added.startswith(".."):
            continue  # another project's sources (GoogleTest's)
        own = [folder for folder in folders if within(adding, folder)]
        if own:
            allowed = within(added, own[0])
        else:
            allowed = any(within(added, folder) for folder in list(folders) + list(NOT_PRODUCT))
        if not allowed:
            problems.append('%s:%d: add_subdirectory(%s): %s/ is %s: a folder of code is a folder of the table '
                            '(%s, "Folders as layers"), or one of NOT_PRODUCT in tests/docs/structure.py' % (
                                where, line, text, added, "outside %s/" % own[0] if own else
                                "no folder of the table", PAGE))


def forced_includes(root, problems):
    """Every CMake file of the tree: none makes the compiler read a file that
    no include names."""
    for directory, files in tree_walk(root):
        for name in files:
            if name != "CMakeLists.txt" and not name.endswith(".cmake"):
                continue
            path = os.path.join(directory, name)
            with open(path, errors="replace") as text:
                for command, arguments, line in cmake_reading.commands(text.read()):
                    words = " ".join(text for _, text in arguments)
                    if PRECOMPILED.search(command) or PRECOMPILED.search(words) or FORCED.search(words):
                        problems.append("%s:%d: %s(%s): a forced include or precompiled header: the file that "
                                        "needs a header includes it" % (
                                            os.path.relpath(path, root), line, command, words))


# ---------------------------------------------------------------- circles

def circles(graph):
    """The strongly connected groups of more than one node (Tarjan, without recursion)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph.get(start, ()))))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            node, successors = work[-1]
            advanced = False
            for successor in successors:
                if successor not in index:
                    index[successor] = low[successor] = len(index)
                    stack.append(successor)
                    on_stack.add(successor)
                    work.append((successor, iter(sorted(graph.get(successor, ())))))
                    advanced = True
                    break
                if successor in on_stack:
                    low[node] = min(low[node], index[successor])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                group = set()
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.add(member)
                    if member == node:
                        break
                if len(group) > 1:
                    found.append(group)
    return found


def one_round(graph, group):
    """A shortest path from the group's first node back to it, inside the group."""
    start = min(group)
    came_from = {}
    queue = collections.deque([start])
    while queue:
        node = queue.popleft()
        for successor in sorted(graph[node]):
            if successor == start:
                path = [node]
                while path[-1] != start:
                    path.append(came_from[path[-1]])
                return list(reversed(path)) + [start]
            if successor in group and successor not in came_from:
                came_from[successor] = node
                queue.append(successor)
    return [start]


def circle_problem(kind, rule, graph, group, where):
    path = one_round(graph, group)
    folders = sorted({node.rsplit("/", 1)[0] for node in group})
    text = "%s in %s: %s (%s)" % (kind, ", ".join(folders),
                                   " -> ".join(node.rsplit("/", 1)[1] for node in path), rule)
    if len(path) - 1 < len(group):
        text += "; all of the circle: " + " ".join(sorted(node.rsplit("/", 1)[1] for node in group))
    for a, b in zip(path, path[1:]):
        path_, number, line = where[(a, b)]
        text += "\n    %s:%d: %s" % (path_, number, line)
    return text


def table(root):
    """The folder table read and resolved: (its rows, its Layers)."""
    rows = read_table(root)
    layers = Layers(root, rows)
    listed = project_folders(root)
    # The table lists the folders lowest first, in PROJECT_FOLDERS' order.
    if listed != layers.folders:
        raise PageError("the folder table names %s, CMakeLists.txt's PROJECT_FOLDERS %s"
                        % (" ".join(layers.folders), " ".join(listed)))
    return rows, layers


def check(root, printing=False):
    rows, layers = table(root)
    problems = []
    components = collections.defaultdict(set)
    headers = collections.defaultdict(set)
    where, header_where = {}, {}
    includes = read_tree(root, layers.folders, problems)
    added_folders(root, layers.folders, problems)
    forced_includes(root, problems)
    if len(includes) < 300:
        raise PageError("only %d product files under %s" % (len(includes), root))
    for path, included in includes.items():
        with open(os.path.join(root, path), errors="replace") as text:
            lines = sum(1 for _ in text)
        if lines > LONGEST:
            problems.append("%s: %d lines, over %d (a product file stays under %d lines: split it by "
                            "responsibility)" % (path, lines, LONGEST, LONGEST))
        unit = layers.unit(path)
        node = component(path)
        components[node]
        if not UNIT.search(path):
            headers[path]
        allowed = layers.allowed(unit)
        for number, line, target in included:
            target_unit = layers.unit(target)
            stems = allowed.get(target_unit, ())
            if stems is not None and component(target).rsplit("/", 1)[1] not in stems:
                row = layers.row_of[unit.split("/")[0]]
                problems.append('%s:%d: %s: %s/ may not include %s: the folder table (%s, "Folders as layers") '
                                'lets it include %s%s' % (
                                    path, number, line, unit, target if target_unit in allowed else target_unit + "/",
                                    PAGE, row.cell, "" if row.only else ", and what those may include"))
            other = component(target)
            if other != node:
                components[node].add(other)
                where.setdefault((node, other), (path, number, line))
            if not UNIT.search(path) and not UNIT.search(target):
                headers[path].add(target)
                header_where.setdefault((path, target), (path, number, line))
    for group in circles(components):
        problems.append(circle_problem("file circle", "a component depends on none that depends back on it",
                                       components, group, where))
    for group in circles(headers):
        problems.append(circle_problem("header circle", "a header reaches itself through what it includes",
                                       headers, group, header_where))
    if printing:
        for row in rows:
            for folder in row.folders:
                for unit in layers.units_of(folder):
                    allowed = layers.allowed(unit)
                    print("%s/ may include %s" % (unit, " ".join(
                        sorted(u + "/" if s is None else "%s/{%s}" % (u, ",".join(sorted(s)))
                               for u, s in allowed.items() if u != unit))))
        for node in sorted(components):
            print("%s -> %s" % (node, " ".join(sorted(components[node]))))
    return problems


def report(check, *arguments):
    """Prints what check(*arguments) finds, or the page it cannot read, as
    ERROR lines; the exit status: 1 when anything was printed."""
    try:
        problems = check(*arguments)
    except PageError as error:
        problems = [str(error)]
    for problem in problems:
        print("ERROR: " + problem)
    return 1 if problems else 0


def main():
    return report(check, sys.argv[1], "--print" in sys.argv)


if __name__ == "__main__":
    sys.exit(main())
