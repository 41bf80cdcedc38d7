"""What the build knows, for the tests of tests/docs, rather than what a
reading of its files could guess: CMake's file API (the codemodel: every
target with its folder, sources, include directories, compile flags and the
targets it links; the top CMakeLists.txt asks for it) and the compiler
(every file it reads for a unit: ninja's record of its -MD output where that
is newer than every file it names, else a -M run of the unit's command; and
the symbols each object imports, by nm).
"""
import concurrent.futures
import fcntl
import json
import os
import re
import shlex
import subprocess

QUERY = os.path.join(".cmake", "api", "v1", "query", "codemodel-v2")
REPLY = os.path.join(".cmake", "api", "v1", "reply")
# Compile flags that make the compiler read a file no line of the unit
# includes: a forced include, or a response file this test does not read.
FORCED = re.compile(r"(?:^|\s)(?:--?include|--?imacros|[-/]FI|@)")


class Target:
    def __init__(self, data, names):
        self.name, self.type = data["name"], data["type"]
        self.folder = os.path.normpath(data["paths"]["source"])
        self.sources = [(source["path"], bool(source.get("isGenerated"))) for source in data.get("sources", [])]
        groups = data.get("compileGroups", [])
        self.includes = sorted({include["path"] for group in groups for include in group.get("includes", [])})
        self.fragments = [fragment["fragment"] for group in groups
                          for fragment in group.get("compileCommandFragments", [])]
        self.precompiled = any(group.get("precompileHeaders") for group in groups)
        # What it links, and what those link in turn.
        self.links = [names[dependency["id"]] for dependency in data.get("dependencies", [])]


class Build:
    """The build tree at build, configured from the sources at root."""

    def __init__(self, root, build, seed=None, model=True):
        self.root, self.build, self.seed = os.path.realpath(root), os.path.realpath(build), seed
        self.cache = dict(line.split("=", 1) for line in read(os.path.join(build, "CMakeCache.txt")).splitlines()
                          if re.match(r"^\w+:\w+=", line))
        self.units = json.loads(read(os.path.join(build, "compile_commands.json")))
        # A file may be compiled by several targets (a test's own flags): by its command too.
        self.by_command = {(self.relative(unit["file"]), self.normal(unit)): unit for unit in self.units}
        self.recorded = self.ninja_deps()
        self.mtimes, self.real, self.records = {}, {}, {}
        if not model:
            return  # the compiler's reads and the objects only
        reply = self.reply()
        index = json.loads(read(os.path.join(reply, max(n for n in os.listdir(reply) if n.startswith("index-")))))
        model = json.loads(read(os.path.join(reply, index["reply"]["codemodel-v2"]["jsonFile"])))
        configuration = model["configurations"][0]
        data = [json.loads(read(os.path.join(reply, t["jsonFile"]))) for t in configuration["targets"]]
        names = {target["id"]: target["name"] for target in data}
        self.targets = [Target(target, names) for target in data]
        # (folder, the folder that added it), relative to root.
        directories = configuration["directories"]
        self.directories = [(self.relative(d["source"]), self.relative(directories[d["parentIndex"]]["source"])
                             if "parentIndex" in d else None) for d in directories]

    def reply(self):
        """The file API's reply; a tree configured before the top
        CMakeLists.txt wrote the query is configured once more."""
        reply = os.path.join(self.build, REPLY)
        with open(os.path.join(self.build, ".file-api.lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)  # the tests of tests/docs run side by side
            if not os.path.isdir(reply):
                cmake = self.cache["CMAKE_COMMAND:INTERNAL"]
                subprocess.run([cmake, self.build], check=True, stdout=subprocess.DEVNULL)
        return reply

    def relative(self, path):
        return os.path.relpath(os.path.realpath(os.path.join(self.root, path)), self.root)

    def ninja_deps(self):
        """{object: [files read]} as ninja recorded them from the compiler."""
        if not os.path.exists(os.path.join(self.build, "build.ninja")):
            return {}
        text = subprocess.run([self.cache.get("CMAKE_MAKE_PROGRAM:FILEPATH", "ninja"), "-C", self.build, "-t", "deps"],
                              capture_output=True, text=True).stdout
        recorded, files = {}, None
        for line in text.splitlines():
            if line and not line[0].isspace():
                files = recorded.setdefault(os.path.join(self.build, line.split(": #deps")[0]), [])
            elif line.strip() and files is not None:
                files.append(line.strip())
        return recorded

    def mtime(self, path):
        if path not in self.mtimes:
            self.mtimes[path] = os.stat(path).st_mtime if os.path.exists(path) else None
        return self.mtimes[path]

    def normal(self, unit):
        return unit.get("command", "").replace(self.build, "<build>").replace(self.root, "<root>")

    def command(self, unit):
        return shlex.split(unit["command"]) if "command" in unit else unit["arguments"]

    def output(self, unit):
        words = self.command(unit)
        return os.path.join(unit["directory"], words[words.index("-o") + 1])

    def realpath(self, path):
        if path not in self.real:
            self.real[path] = os.path.realpath(path)
        return self.real[path]

    def record(self, unit):
        """(object, [files read]) of the unit as the build recorded them,
        where the object is newer than every file: this tree's, or the
        seed's for the same file and command."""
        output = self.output(unit)
        if output not in self.records:
            self.records[output] = self.record_of(unit, output)
        return self.records[output]

    def record_of(self, unit, output):
        files = [self.realpath(os.path.join(unit["directory"], f)) for f in self.recorded.get(output, ())]
        if files and self.mtime(output) is not None and all(
                self.mtime(f) is not None and self.mtime(f) <= self.mtime(output) for f in files):
            return output, files
        if self.seed is None:
            return None
        seeded = self.seed.by_command.get((self.relative(unit["file"]), self.normal(unit)))
        known = None if seeded is None else self.seed.record(seeded)
        if known is None:
            return None
        files = [f.replace(self.seed.root, self.root, 1) for f in known[1]]
        return (known[0], files) if all(self.mtime(f) is not None and self.mtime(f) <= self.seed.mtime(known[0])
                                        for f in files) else None

    def run(self, unit, extra):
        """The unit's command with extra in place of -c, -o and the -MD output."""
        words, skip, kept = self.command(unit), False, []
        for word in words:
            if skip or word in ("-c", "-MD", "-MMD"):
                skip = False
                continue
            skip = word in ("-o", "-MF", "-MT", "-MQ")
            if not skip:
                kept.append(word)
        return subprocess.run(kept + extra, cwd=unit["directory"], capture_output=True, text=True)

    def reads(self, units):
        """{unit's file: [files the compiler reads for it]} (real paths); a
        unit the compiler cannot read is left out."""
        def one(unit):
            run = self.run(unit, ["-M"])
            if run.returncode != 0:
                return None
            listed = re.split(r"(?<!\\)\s+", run.stdout.replace("\\\n", " ").split(":", 1)[1].strip())
            return [os.path.realpath(os.path.join(unit["directory"], f.replace("\\ ", " "))) for f in listed if f]
        found = {u["file"]: self.record(u) for u in units}
        found = {f: known[1] for f, known in found.items() if known is not None}
        missing = [u for u in units if u["file"] not in found]
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            found.update(zip([u["file"] for u in missing], pool.map(one, missing)))
        return {os.path.realpath(f): files for f, files in found.items() if files is not None}

    def objects(self, units, scratch):
        """{unit's file: its object}: the build's, or compiled into scratch."""
        def one(unit):
            known = self.record(unit)
            if known is not None:
                return known[0]
            made = os.path.join(scratch, "%d.o" % units.index(unit))
            return made if self.run(unit, ["-c", "-o", made]).returncode == 0 else None
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            found = dict(zip([u["file"] for u in units], pool.map(one, units)))
        return {os.path.realpath(f): o for f, o in found.items() if o is not None}


def read(path):
    with open(path, errors="replace") as text:
        return text.read()


IMPORTS = {}  # (object, its time) -> its imports, for a check run again


def imports(objects):
    """{object: {symbols it imports}} (C++ names demangled) of the objects there are."""
    found = {o: IMPORTS.get((o, os.stat(o).st_mtime)) for o in objects if os.path.exists(o)}
    listed = sorted(o for o, known in found.items() if known is None)
    found.update((o, set()) for o in listed)
    for at in range(0, len(listed), 200):
        text = subprocess.run(["nm", "-u", "-C", "-A"] + listed[at:at + 200], capture_output=True, text=True).stdout
        for match in re.finditer(r"^(.*?):\s+U (.*)$", text, re.M):
            found[match.group(1)].add(match.group(2))
    IMPORTS.update(((o, os.stat(o).st_mtime), found[o]) for o in listed)
    return found
