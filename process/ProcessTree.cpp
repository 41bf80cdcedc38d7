#include "process/ProcessTree.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// A process as /proc/<pid>/stat shows it; a zombie (or one being reaped) is
// not alive: it has no children left and cannot be ended again.
struct Entry {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    bool alive = false;
};

// False when the process has gone.
bool readStat(pid_t pid, Entry* entry) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[512];
    ssize_t n;
    do {
        n = read(fd, buffer, sizeof buffer - 1);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0) return false;
    buffer[n] = '\0';
    // The program's name, in parentheses, may hold blanks and parentheses:
    // the fields follow its last ')'.
    const char* end = strrchr(buffer, ')');
    char state = 0;
    int parent = 0;
    int group = 0;
    if (end == nullptr || sscanf(end + 1, " %c %d %d", &state, &parent, &group) != 3) return false;
    entry->pid = pid;
    entry->parent = (pid_t)parent;
    entry->group = (pid_t)group;
    entry->alive = state != 'Z' && state != 'X' && state != 'x';
    return true;
}

std::vector<Entry> readProcesses() {
    std::vector<Entry> all;
    DIR* dir = opendir("/proc");
    if (dir == nullptr) return all;
    while (struct dirent* item = readdir(dir)) {
        char* end = nullptr;
        long pid = strtol(item->d_name, &end, 10);
        if (end == item->d_name || *end != '\0' || pid <= 0) continue;
        Entry entry;
        if (readStat((pid_t)pid, &entry)) all.push_back(entry);
    }
    closedir(dir);
    return all;
}

// What to end: the members of group (0: none), the children of parent (0:
// none) and the process itself (0: none), with all their descendants;
// spare is never signalled.
struct Target {
    pid_t group = 0;
    pid_t parent = 0;
    pid_t process = 0;
    pid_t spare = 0;
};

struct Pass {
    int alive = 0;      // live processes found
    int signalled = 0;  // of those, signalled by their pid
};

// One pass: reads the tree whole, then signals it.
Pass endPass(const Target& target, std::unordered_set<pid_t>* signalled) {
    std::vector<Entry> all = readProcesses();
    std::unordered_map<pid_t, std::vector<size_t>> children;
    for (size_t i = 0; i < all.size(); i++) children[all[i].parent].push_back(i);

    std::vector<size_t> found;
    std::unordered_set<pid_t> inTree;
    auto add = [&](size_t i) {
        pid_t pid = all[i].pid;
        if (pid <= 1 || pid == target.spare || !inTree.insert(pid).second) return;
        found.push_back(i);
    };
    for (size_t i = 0; i < all.size(); i++)
        if ((target.group > 0 && all[i].group == target.group) ||
            (target.parent > 0 && all[i].parent == target.parent) || (target.process > 0 && all[i].pid == target.process))
            add(i);
    for (size_t k = 0; k < found.size(); k++) {
        auto it = children.find(all[found[k]].pid);
        if (it == children.end()) continue;
        for (size_t i : it->second) add(i);
    }

    // The caller's own group is never signalled whole.
    pid_t ownGroup = getpgrp();
    Pass pass;
    // Groups first: a child forked since the tree was read is in its
    // parent's group and goes with it.
    if (target.group > 0 && target.group != ownGroup) kill(-target.group, SIGKILL);
    std::unordered_set<pid_t> groups;
    for (size_t k : found) {
        pid_t group = all[k].group;
        if (group > 1 && group != target.group && group != ownGroup && inTree.count(group) != 0 &&
            groups.insert(group).second)
            kill(-group, SIGKILL);
    }
    for (size_t k : found) {
        if (!all[k].alive) continue;
        pass.alive++;
        if (kill(all[k].pid, SIGKILL) == 0) {
            pass.signalled++;
            signalled->insert(all[k].pid);
        }
    }
    return pass;
}

// Passes until one finds nothing alive (or nothing it may signal), each
// after a short pause for the last one's signals to land; bounded, so that
// a process stuck in the kernel cannot hold the caller.
int endTree(const Target& target) {
    const int kPasses = 100;
    const long kPauseNs = 10 * 1000000L;
    std::unordered_set<pid_t> signalled;
    for (int i = 0; i < kPasses; i++) {
        Pass pass = endPass(target, &signalled);
        if (pass.alive == 0 || pass.signalled == 0) break;
        struct timespec pause = {0, kPauseNs};
        nanosleep(&pause, nullptr);
    }
    return (int)signalled.size();
}

}  // namespace

int ProcessTree::endGroup(pid_t group) {
    if (group <= 1) return 0;
    Target target;
    target.group = group;
    target.spare = getpid();
    return endTree(target);
}

int ProcessTree::endDescendants() {
    Target target;
    target.parent = getpid();
    target.spare = getpid();
    if (getpgrp() == getpid()) target.group = getpid();
    return endTree(target);
}

int ProcessTree::endProcess(pid_t pid) {
    if (pid <= 1 || pid == getpid()) return 0;
    Target target;
    target.process = pid;
    target.spare = getpid();
    return endTree(target);
}
