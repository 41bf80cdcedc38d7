#!/usr/bin/env python3
"""The include graph of the agent core (agent/) and the result pipeline
(results/), and the rules it keeps:

  - agent/ includes no results/ header: the result pipeline builds on the
    agent core, which sees it only through DVClientClass (a Metric is known
    there by name only);
  - no header reaches itself through the headers it includes;
  - a component (a header with its sources, win/ bodies included) depends
    on no component that depends back on it (ALLOWED_CYCLES names none).
    In agent/ the framework bridge is layered, lowest first,
    DVClientClass, AttributeGroupMeta, GenericAgent, GenericAgentManager;
    a lower one knows a higher one only as an interface of its own that
    the higher one implements or hands down: a query class hands its rows
    to a RowSink (GenericAgent), a request knows its table as a
    RequestTable (GenericAgentManager), and the metadata deletes its
    manager through the release the manager's maker gives it. The result
    pipeline's ResultsManager holds its previous values, derived columns
    and pure-event cache as classes below it (RateDeltaTracker,
    DerivedColumns, PureEventCache), which never include it back; a
    formula's operator nodes hold their compiled form as a CompiledFormula
    (ExpressionProgram implements it), column sharing is linked by
    ColumnSharing above the nodes, and a formula knows its column's raw
    type through MetricTypes.h.
    SignalManager sits below AgentMain, which installs how the process
    ends (SignalManager::setProcessEnd).

Usage: include_graph.py <source root> [--print]. --print lists the graph of
components and its cycles; the exit status is 1 when a rule is broken.
"""
import os
import re
import sys

FOLDERS = ("agent", "results")
INCLUDE = re.compile(r'^\s*#\s*include\s*"((?:%s)/[^"]+)"' % "|".join(FOLDERS))

# Components that depend on each other by their interfaces, with the reason.
# Components that depend on each other by their interfaces, with the
# reason: none. A formula's operator nodes hold their compiled form as a
# CompiledFormula, a column and its formula share only MetricTypes.h.
ALLOWED_CYCLES = set()


def component(path):
    folder, name = os.path.split(path)
    if os.path.basename(folder) == "win":
        folder = os.path.dirname(folder)
    return os.path.join(folder, os.path.splitext(name)[0])


def read_graphs(root, folders=FOLDERS):
    """(component graph, header graph) of folders: node -> set of included nodes."""
    include = re.compile(r'^\s*#\s*include\s*"((?:%s)/[^"]+)"' % "|".join(folders))
    components, headers = {}, {}
    for folder in folders:
        for directory, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if not re.search(r"\.(h|cpp|y|l)$", name):
                    continue
                path = os.path.relpath(os.path.join(directory, name), root)
                node = component(path)
                components.setdefault(node, set())
                if name.endswith(".h"):
                    headers.setdefault(path, set())
                with open(os.path.join(root, path), errors="replace") as source:
                    for line in source:
                        match = include.match(line)
                        if not match:
                            continue
                        if component(match.group(1)) != node:
                            components[node].add(component(match.group(1)))
                        if name.endswith(".h"):
                            headers[path].add(match.group(1))
    return components, headers


# A member defined at the start of a line: [return type] Class::member(
MEMBER = re.compile(r"^(?:[\w:<>*&,]+\s+)*[*&]*(\w+)::(?:~?\w+|operator\S*)\s*\(")



def cycles(graph):
    """The strongly connected groups of more than one node (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for successor in sorted(graph.get(node, ())):
            if successor not in index:
                visit(successor)
                low[node] = min(low[node], low[successor])
            elif successor in on_stack:
                low[node] = min(low[node], index[successor])
        if low[node] == index[node]:
            group = set()
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.add(member)
                if member == node:
                    break
            if len(group) > 1:
                found.append(frozenset(group))

    sys.setrecursionlimit(10000)
    for node in sorted(graph):
        if node not in index:
            visit(node)
    return found


def report(components, headers, problems, allowed=()):
    """Adds the header and component circles (beyond allowed) to problems,
    prints them (and the graph with --print or on a problem); the exit
    status."""
    for group in cycles(headers):
        problems.append("headers include each other: " + " ".join(sorted(group)))
    component_cycles = cycles(components)
    for group in component_cycles:
        if group not in allowed:
            problems.append("components depend on each other: " + " ".join(sorted(group)))
    if "--print" in sys.argv or problems:
        for node in sorted(components):
            print("%s -> %s" % (node, " ".join(sorted(components[node]))))
        for group in component_cycles:
            print("cycle%s: %s" % (" (allowed)" if group in allowed else "", " ".join(sorted(group))))
    for problem in problems:
        print("ERROR: " + problem)
    return 1 if problems else 0


def main():
    root = sys.argv[1]
    components, headers = read_graphs(root)
    if len(components) < 40:
        print("no sources found under %s" % root)
        return 1
    problems = []
    for node in sorted(components):
        for target in sorted(components[node]):
            if node.startswith("agent/") and target.startswith("results/"):
                problems.append("%s includes %s: agent/ sees results/ only through DVClientClass" % (node, target))
    return report(components, headers, problems, ALLOWED_CYCLES)


if __name__ == "__main__":
    sys.exit(main())
