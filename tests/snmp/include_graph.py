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
import os
import sys

FOLDERS = ("snmp_dp",)


def load_agent_graph(root):
    """tests/agent/include_graph.py as a module: its reading and cycle search."""
    path = os.path.join(root, "tests", "agent", "include_graph.py")
    spec = importlib.util.spec_from_file_location("agent_include_graph", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def main():
    root = sys.argv[1]
    graph = load_agent_graph(root)
    components, headers = graph.read_graphs(root, FOLDERS)
    if len(components) < 30:
        print("no sources found under %s" % root)
        return 1
    return graph.report(components, headers, [])


if __name__ == "__main__":
    sys.exit(main())
