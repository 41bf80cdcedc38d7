#include "svrmon/PipeCommand.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "foundation/ChildProcess.h"

namespace {

// Process groups of the commands still running: each command leads a group
// of its own (sh, su, srvrmgr and whatever srvrmgr starts), so that svrmon
// can end them all when it ends; a hung srvrmgr would otherwise outlive it.
// A slot holds a pid until the child is reaped, so it is never a reused one.
const int kSlots = 16;
std::atomic<pid_t> runningGroups[kSlots];

void remember(pid_t pid) {
    for (std::atomic<pid_t>& slot : runningGroups) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, pid)) return;
    }
}

void forget(pid_t pid) {
    for (std::atomic<pid_t>& slot : runningGroups) {
        pid_t expected = pid;
        if (slot.compare_exchange_strong(expected, 0)) return;
    }
}

// Closes every descriptor from 3 up; async-signal-safe.
void closeInherited(long maxDescriptor) {
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
#endif
    for (long fd = 3; fd < maxDescriptor; fd++) close((int)fd);
}

}  // namespace

PipeCommand::~PipeCommand() { finish(); }

bool PipeCommand::start(const char* command) {
    finish();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    long maxDescriptor = sysconf(_SC_OPEN_MAX);
    if (maxDescriptor < 0 || maxDescriptor > 65536) maxDescriptor = 65536;

    pid_t pid = fork();
    if (pid == 0) {
        ChildProcess::restoreDefaultsInChild();
        setpgid(0, 0);
        if (devNull >= 0) dup2(devNull, 0);
        dup2(fds[1], 1);
        closeInherited(maxDescriptor);
        execl("/bin/sh", "sh", "-c", command, (char*)nullptr);
        _exit(127);
    }
    int saved = errno;
    close(fds[1]);
    if (devNull >= 0) close(devNull);
    if (pid < 0) {
        close(fds[0]);
        errno = saved;
        return false;
    }
    setpgid(pid, pid);  // also here: endAll may come before the child runs
    remember(pid);
    pid_ = pid;
    output_ = fdopen(fds[0], "r");
    if (output_ == nullptr) {
        close(fds[0]);
        finish();
        errno = saved;
        return false;
    }
    return true;
}

int PipeCommand::finish() {
    if (output_ != nullptr) {
        fclose(output_);
        output_ = nullptr;
    }
    if (pid_ <= 0) return -1;
    int status = -1;
    while (waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            status = -1;
            break;
        }
    }
    forget(pid_);
    pid_ = -1;
    return status;
}

void PipeCommand::endAll() {
    for (std::atomic<pid_t>& slot : runningGroups) {
        pid_t pid = slot.load();
        if (pid > 0) kill(-pid, SIGTERM);
    }
}
