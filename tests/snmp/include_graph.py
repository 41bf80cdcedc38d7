#!/usr/bin/env python3
"""The include graph of the SNMP engine (snmp_dp/), and the rule it keeps: no
header reaches itself through the headers it includes, and no component (a
header with its sources, win/ bodies included) depends on a component that
depends back on it. Where a lower file must call a higher one, the lower one
owns a small interface (a function pointer or a table of them) that the
higher one installs (engine/README.md).

Usage: include_graph.py <source root> [--print]. --print lists the graph of
components and its cycles; the exit status is 1 when a rule is broken.
"""
import importlib.util
import inspect
import os
import re
import sys

FOLDERS = ("snmp_dp",)


def load_agent_graph(root):
    """tests/agent/include_graph.py as a module: its reading and cycle search."""
    path = os.path.join(root, "tests", "agent", "include_graph.py")
    spec = importlib.util.spec_from_file_location("agent_include_graph", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def read_graphs(graph, root):
    """(component graph, header graph) of FOLDERS."""
    if "folders" in inspect.signature(graph.read_graphs).parameters:
        return graph.read_graphs(root, FOLDERS)
    include = re.compile(r'^\s*#\s*include\s*"((?:%s)/[^"]+)"' % "|".join(FOLDERS))
    components, headers = {}, {}
    for folder in FOLDERS:
        for directory, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(f for f in files if re.search(r"\.(h|cpp)$", f)):
                path = os.path.relpath(os.path.join(directory, name), root)
                node = graph.component(path)
                components.setdefault(node, set())
                if name.endswith(".h"):
                    headers.setdefault(path, set())
                with open(os.path.join(root, path), errors="replace") as source:
                    for match in filter(None, map(include.match, source)):
                        if graph.component(match.group(1)) != node:
                            components[node].add(graph.component(match.group(1)))
                        if name.endswith(".h"):
                            headers[path].add(match.group(1))
    return components, headers


def main():
    root = sys.argv[1]
    graph = load_agent_graph(root)
    components, headers = read_graphs(graph, root)
    if len(components) < 30:
        print("no sources found under %s" % root)
        return 1
    problems = ["headers include each other: " + " ".join(sorted(g)) for g in graph.cycles(headers)]
    component_cycles = graph.cycles(components)
    problems += ["components depend on each other: " + " ".join(sorted(g)) for g in component_cycles]
    if "--print" in sys.argv or problems:
        for node in sorted(components):
            print("%s -> %s" % (node, " ".join(sorted(components[node]))))
        for group in component_cycles:
            print("cycle: %s" % " ".join(sorted(group)))
    for problem in problems:
        print("ERROR: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
