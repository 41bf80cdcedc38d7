// ProcessTree: ends a process group together with everything its members
// started, wherever that went (UNIX; on Windows a job object ends a child
// with everything it started, see Subprocess).
//
// Killing a group is not enough: a program may start its command in a new
// session (su -c does, with setsid) and forward a stop signal to its own
// child only, so the command's children would outlive the group with parent
// 1. The only link to them is the parent links in /proc, and those hold only
// while the group's members are alive: so the tree is read first, and then
// ended. Each pass reads every process's parent, group and session from
// /proc/<pid>/stat, takes the group's members and every descendant of them
// (in any group or session), and sends SIGKILL to the group, to the groups
// those descendants lead and to each descendant by its pid; the passes repeat
// until a pass finds nothing left to end, since a member may fork while the
// tree is read (a child forked at that moment is in its parent's group, and
// the group's SIGKILL takes it).
//
// The agent runs as root and may signal anything: a pid is signalled only
// when this pass found it as a member or a descendant, and a group only when
// its leader was found so; a descendant that joined a group it does not lead
// (the caller's own, say) is ended by its pid alone. The caller makes sure
// the group's number is its own for the call (its leader is the caller's
// unreaped child, or the caller itself).
//
// Reads /proc and allocates: not for a signal handler. Only root or the
// processes' own user can end them; what cannot be signalled is left.
// Its tests: tests/process/ProcessTreeTest.cpp.
#pragma once

#include <sys/types.h>

class ProcessTree {
public:
    // Ends the process group group (its leader too) and every descendant of
    // its members. Returns the number of processes it signalled.
    static int endGroup(pid_t group);
    // Ends every descendant of the calling process and, when the caller
    // leads its process group, the group's other members with their
    // descendants; the caller itself lives. Returns the number signalled.
    static int endDescendants();
    // Ends the process pid and every descendant of it, in whatever group or
    // session (the groups those descendants lead too), but not the group pid
    // belongs to: for one command of the caller's that runs in the caller's
    // own group. pid is the caller's unreaped child, so that its number
    // stays its own. Returns the number signalled.
    static int endProcess(pid_t pid);

    ProcessTree() = delete;
};
