#!/usr/bin/env python3
"""The structure docs/architecture.md describes ("Folders as layers" and
the paragraphs under it), held against the tree and against what the build
and the compiler know of it (build_reading.py):

  - each include follows the folder table, read as the page says; what the
    compiler reads for each unit is what its includes reach;
  - a product target builds its own folder's files, with the source root as
    its one include directory of the tree, no forced include, and links only
    libraries of folders its own may include; the build adds the table's
    folders in its order, and no other folder of code (NOT_PRODUCT below);
  - no file or header circle, no product file over 600 lines.

Every file of a product folder is read but its build files and notes, and so
is every file a product file includes, whatever its name, each as the file
it is (a link as the file it names); an include is read as the compiler
reads it, so that the Windows bodies, which this build does not compile,
are held too. A cell of the table this script cannot read fails the test.

Usage: structure.py <source root> <build tree> [--print]. --print lists
what each folder may include and the component graph. The exit status is 1
when a rule is broken; each fault is named with its file and the rule.
"""
import collections
import functools
import os
import re
import sys

import build_reading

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


def libraries(build):
    """Library name -> (folder of its CMakeLists.txt, stems of its sources)."""
    return {target.name: (target.folder, {os.path.splitext(os.path.basename(path))[0]
                                          for path, _ in target.sources if SOURCE.search(path)})
            for target in build.targets}


class Layers:
    """The table resolved: which units (folders, or the libraries of a
    folder the table names by library) may include which files."""

    def __init__(self, root, rows, libraries):
        self.root, self.rows = root, rows
        self.folders = [folder for row in rows for folder in row.folders]
        self.row_of = {folder: row for row in rows for folder in row.folders}
        self.libraries = libraries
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

    @functools.lru_cache(maxsize=None)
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

def real(root, path):
    """path as the file it is, from root (a link as the file it names)."""
    return os.path.relpath(os.path.realpath(os.path.join(root, path)), root)


def product_files(root, folders):
    for folder in folders:
        for directory, subdirectories, files in os.walk(os.path.join(root, folder)):
            subdirectories.sort()
            for name in sorted(files):
                if not NOT_CODE.search(name):
                    yield real(root, os.path.relpath(os.path.join(directory, name), root))


def component(path):
    folder, name = os.path.split(path)
    if os.path.basename(folder) == "win":
        folder = os.path.dirname(folder)
    return folder + "/" + os.path.splitext(name)[0]


def resolve(root, path, target, angle):
    """The tree's file an include names as the compiler finds it: a quoted
    name beside the including file first, then from the source root; None
    for a system header."""
    if not angle and os.path.exists(os.path.join(root, os.path.dirname(path), target)):
        return real(root, os.path.join(os.path.dirname(path), target))
    if os.path.exists(os.path.join(root, target)) or os.path.isdir(os.path.join(root, target.split("/")[0])):
        return real(root, target)
    return None


def read_includes(root, path, folders, problems):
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
        target = resolve(root, path, match.group(2), match.group(1) == "<")
        if target is not None and target.split("/")[0] not in folders:
            problems.append("%s:%d: %s: an include out of the product folders" % (path, number, line))
        elif target is not None:
            found.append((number, line, target))
    return found


def read_tree(root, folders, problems):
    """The product files and what each includes: every file of a product
    folder but its build files and notes, and every file one of them
    includes, whatever its name ({path: [(line number, line, included path)]},
    in the order read)."""
    includes = {}
    queue = collections.deque(product_files(root, folders))
    while queue:
        path = queue.popleft()
        if path not in includes:
            includes[path] = read_includes(root, path, set(folders), problems)
            queue.extend(target for _, _, target in includes[path] if os.path.isfile(os.path.join(root, target)))
    return includes


def reach(includes, path, memo):
    """The product files path includes, and what those include in turn."""
    if path not in memo:
        memo[path], todo = set(), [path]
        while todo:
            for _, _, target in includes.get(todo.pop(), ()):
                if target not in memo[path]:
                    memo[path].add(target)
                    todo.append(target)
    return memo[path]


# ---------------------------------------------------------------- the build

# Folders the build adds besides those of the table: no product code.
NOT_PRODUCT = {
    "tests": "the tests",
    "bench": "the benchmarks",
    "examples/siebel-demo": "the demonstration's svrmon, svrmon's own main with a sped-up clock",
}
# Programs that link what is above their folder.
ABOVE = {"provagent": "the agent's program links the core through link_agent_core (cmake/Recipes.cmake)"}


def within(inner, outer):
    return inner == outer or inner.startswith(outer + "/")


def build_folders(build, folders, problems):
    """The folders the top CMakeLists.txt adds for product code, in order;
    every other folder of the build is a folder of the table, added by the
    top or by that folder itself, or one of NOT_PRODUCT."""
    top = []
    for folder, adding in build.directories:
        if adding is None or within(folder, ".."):
            continue  # the top, or another project's sources (GoogleTest's)
        own = [f for f in folders if within(adding, f)]
        if adding == "." and folder in folders:
            top.append(folder)
        elif not (within(folder, own[0]) if own else any(within(folder, f) for f in list(folders) + list(NOT_PRODUCT))):
            problems.append('CMake adds %s/ from %s/: %s/ is %s: a folder of code is a folder of the table (%s, '
                            '"Folders as layers"), added by the top CMakeLists.txt or by its own folder, or one of '
                            'NOT_PRODUCT in tests/docs/structure.py' % (folder, adding, folder, "outside %s/" % own[0]
                                                                         if own else "no folder of the table", PAGE))
    return top


def build_targets(build, layers, problems):
    """Every product target builds its own folder's files with the source
    root as its one include directory of the tree, forces no include, and
    links only libraries of the folders its own may include."""
    folder_of = {target.name: target.folder for target in build.targets}
    for target in build.targets:
        if target.folder.split("/")[0] not in layers.row_of:
            continue
        unit = layers.unit(target.folder + "/x")
        for path, generated in target.sources:
            home = os.path.join(build.build, target.folder) if generated else os.path.join(build.root, target.folder)
            if not within(os.path.realpath(os.path.join(build.root, path)), home):
                problems.append("target %s builds %s, outside %s/: a target builds the files of its own folder" % (
                    target.name, path, target.folder))
        for include in target.includes:
            if include != build.root and (within(include, build.root) or within(include, build.build)):
                problems.append("target %s includes from %s: the source root is the build's one include directory "
                                "of the tree (a header is included by its folder)" % (target.name, include))
        for fragment in target.fragments + (["a precompiled header"] if target.precompiled else []):
            if build_reading.FORCED.search(fragment) or fragment == "a precompiled header":
                problems.append("target %s compiles with %s: a forced include, a response file or a precompiled "
                                "header: the file that needs a header includes it" % (target.name, fragment))
        # What those libraries link in turn comes along, an "only" row too.
        allowed, todo = {unit}, [unit]
        while todo:
            for other, _ in layers.items(todo.pop()):
                if other not in allowed:
                    allowed.add(other)
                    todo.append(other)
        allowed.update(f for u in list(allowed) if "/" in u for f in [u.split("/")[0]])
        for other in target.links:
            folder = folder_of[other]
            if folder.split("/")[0] in layers.row_of and target.name not in ABOVE and \
                    layers.unit(folder + "/x") not in allowed:
                problems.append('target %s links %s of %s/: %s/ may not include it (the folder table, %s, "Folders '
                                'as layers")' % (target.name, other, folder, unit, PAGE))


def compiled(build, layers, includes, problems):
    """What the compiler reads for each product unit is what the unit's
    includes reach, as this script reads them; for a unit the build writes
    (a parser), the files of folders its own may include and the build's
    own outputs."""
    made = {os.path.realpath(os.path.join(build.root, path)) for target in build.targets
            for path, generated in target.sources if generated}
    # A unit whose flags force an include already fails (build_targets).
    units = [unit for unit in build.units if not build_reading.FORCED.search(unit.get("command", "")) and (
        unit["file"] in made or real(build.root, unit["file"]).split("/")[0] in layers.row_of)]
    memo = {}
    for path, files in sorted(build.reads(units).items()):
        if within(path, build.build):
            unit, reached = layers.unit(os.path.relpath(path, build.build)), None
        else:
            unit, reached = layers.unit(real(build.root, path)), reach(includes, real(build.root, path), memo)
        for file in files:
            if within(file, build.build) or not within(file, build.root) or file == path:
                why = "a file the build writes" if within(file, build.build) and file not in made else None
            elif reached is None:
                allowed = layers.unit(os.path.relpath(file, build.root)) in layers.allowed(unit)
                why = None if allowed else "of a folder %s/ may not include" % unit
            else:
                why = None if os.path.relpath(file, build.root) in reached else "which no include of it leads to"
            if why:
                problems.append("the compiler reads %s for %s, %s (a forced include, an include directory or a "
                                "file of the build's own): the file that needs a header includes it by its folder" % (
                                    os.path.relpath(file, build.root), os.path.relpath(path, build.root), why))
                break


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


def table(root, build):
    """The folder table read and resolved: (its rows, its Layers)."""
    rows = read_table(root)
    layers = Layers(root, rows, libraries(build))
    return rows, layers


def check(root, build_tree, printing=False, seed=None):
    root = os.path.realpath(root)
    build = build_reading.Build(root, build_tree, seed)
    rows, layers = table(root, build)
    problems = []
    listed = build_folders(build, layers.folders, problems)
    # The table lists the folders lowest first, in the order the build adds them.
    if listed != layers.folders:
        raise PageError("the folder table names %s, the top CMakeLists.txt adds %s"
                        % (" ".join(layers.folders), " ".join(listed)))
    components = collections.defaultdict(set)
    headers = collections.defaultdict(set)
    where, header_where = {}, {}
    includes = read_tree(root, layers.folders, problems)
    if len(includes) < 300:
        raise PageError("only %d product files under %s" % (len(includes), root))
    build_targets(build, layers, problems)
    compiled(build, layers, includes, problems)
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
    return report(check, sys.argv[1], sys.argv[2], "--print" in sys.argv)


if __name__ == "__main__":
    sys.exit(main())
