// inChild: runs part of a test in a forked copy of the test program, for
// what must not reach the tests after it: a change for the whole process
// (a shutdown requested, a runtime that ends its process, the working
// directory, the user it runs as), or code that ends its process the way a
// program does.
//
// The child ends with _exit: no static destructor, no atexit handler and no
// TempDir of the parent runs twice. The parent's buffered standard output
// is flushed first, so the child does not print it again.
//
// Not for this: starting a program (TestProcess.h), or a child the test
// talks to while it runs.
//
// Its tests: tests/support/InChildTest.cpp.
#pragma once

#ifndef _WIN32

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace testsupport {

// Runs body in a child process and waits for it. The child's exit status:
// what body returned (0 to 255), or -1 when the child did not exit (a
// signal ended it) or could not be made. With outPath, the child's standard
// output goes to that file, created or emptied (mode 0600); a child whose
// file cannot be opened exits with 126 without running body.
inline int inChild(const std::function<int()>& body, const std::string& outPath = "") {
    fflush(stdout);
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (!outPath.empty()) {
            int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
            if (fd != 1) close(fd);
        }
        int rc = body();
        fflush(stdout);
        _exit(rc);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs body in a child process that has become uid (its group uid too, no
// other groups): for a test about what another local user does or sees.
// The exit status as for inChild; 10 when the child could not become uid.
inline int inChildAs(unsigned uid, const std::function<int()>& body, const std::string& outPath = "") {
    return inChild(
        [&] {
            if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) return 10;
            return body();
        },
        outPath);
}

}  // namespace testsupport

#endif
