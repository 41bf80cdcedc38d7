#!/usr/bin/env python3
"""The include graph of the custom provider server (provider_server/) and
the client library (client/), and the rules it keeps:

  - the two ends of the protocol share no code of each other: neither
    folder includes the other's headers;
  - no header reaches itself through the headers it includes;
  - no component (a header with its sources, win/ bodies included) depends
    on one that depends back on it. The lower side owns the interface the
    upper one implements: the socket layer calls its owner through
    CPS_Callbacks, a custom query class its server through CustomProvider,
    the client supervisor shows a group's status through a callback.

The graph is read as tests/agent/include_graph.py reads agent/ and results/.

Usage: include_graph.py <source root> [--print]. --print lists the graph of
components and its cycles; the exit status is 1 when a rule is broken.
"""
import importlib.util
import os
import sys

FOLDERS = ("provider_server", "client")


def load_reader():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "agent", "include_graph.py")
    spec = importlib.util.spec_from_file_location("agent_include_graph", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def main():
    graph = load_reader()
    root = sys.argv[1]
    components, headers = graph.read_graphs(root, FOLDERS)
    if len(components) < 15:
        print("no sources found under %s" % root)
        return 1
    problems = []
    for node in sorted(components):
        for target in sorted(components[node]):
            if node.split("/")[0] != target.split("/")[0]:
                problems.append("%s includes %s: the server and the client share no code" % (node, target))
    return graph.report(components, headers, problems)


if __name__ == "__main__":
    sys.exit(main())
