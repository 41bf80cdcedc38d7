// Subprocess: see Subprocess.h.
//
// posix_spawn (glibc 2.24 and later) runs the child on the caller's memory
// until its exec, and returns the error of any step that failed there (a
// file action or the exec itself) after reaping the child: a start either
// gives a running program or an error number, never a child that ends 127.
#include "process/Subprocess.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

extern char** environ;

namespace {

// Where a program run from its directory's descriptor finds that directory.
const int kProgramDirectory = 3;

// Process groups of the children started with ownProcessGroup that are not
// yet reaped. A slot holds a pid until its child is reaped, so it is never
// a reused one.
const int kGroupSlots = 64;
std::atomic<pid_t> runningGroups[kGroupSlots];

void rememberGroup(pid_t pid) {
    for (std::atomic<pid_t>& slot : runningGroups) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, pid)) return;
    }
}

void forgetGroup(pid_t pid) {
    for (std::atomic<pid_t>& slot : runningGroups) {
        pid_t expected = pid;
        if (slot.compare_exchange_strong(expected, 0)) return;
    }
}

// A descriptor that is none of 0, 1 and 2, so that the child's dup2 steps
// cannot overwrite one another; -1 (and fd closed) when it cannot be moved.
int aboveStandardDescriptors(int fd) {
    if (fd < 0 || fd > 2) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int saved = errno;
    close(fd);
    errno = saved;
    return moved;
}

// A pipe with both ends close-on-exec and above the standard descriptors;
// false (errno set) when it cannot be made.
bool makePipe(int ends[2]) {
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    ends[0] = aboveStandardDescriptors(ends[0]);
    ends[1] = aboveStandardDescriptors(ends[1]);
    if (ends[0] >= 0 && ends[1] >= 0) return true;
    int saved = errno;
    if (ends[0] >= 0) close(ends[0]);
    if (ends[1] >= 0) close(ends[1]);
    errno = saved;
    return false;
}

void closeIfOpen(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Writes all of bytes to fd. SIGPIPE (a child that does not read its input)
// is blocked in this thread while it writes, and one it raised is taken back,
// so that it ends neither the caller nor its own signal handling.
void writeAll(int fd, const std::string& bytes) {
    sigset_t pipeSignal;
    sigset_t old;
    sigset_t pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    sigpending(&pending);
    bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    const char* at = bytes.data();
    size_t left = bytes.size();
    bool broken = false;
    while (left > 0) {
        ssize_t n = write(fd, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            broken = n < 0 && errno == EPIPE;
            break;
        }
        at += n;
        left -= (size_t)n;
    }
    if (broken && !wasPending) {
        struct timespec now = {0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

// ---------------------------------------------------------------- ExitStatus

bool Subprocess::ExitStatus::exited() const { return known_ && WIFEXITED(status_); }

bool Subprocess::ExitStatus::signaled() const { return known_ && WIFSIGNALED(status_); }

int Subprocess::ExitStatus::signal() const { return signaled() ? WTERMSIG(status_) : 0; }

int Subprocess::ExitStatus::code() const {
    if (exited()) return WEXITSTATUS(status_);
    if (signaled()) return 128 + WTERMSIG(status_);
    return -1;
}

// ---------------------------------------------------------------- Subprocess

void Subprocess::copyCallerEnvironment(void* copy) {
    auto* entries = static_cast<Environment*>(copy);
    for (char** entry = environ; entry != nullptr && *entry != nullptr; entry++) entries->push_back(*entry);
}

Subprocess::Environment Subprocess::rootEnvironment() {
    Environment entries{"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"};
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        entries.push_back(std::string("HOME=") + found->pw_dir);
        entries.push_back(std::string("USER=") + found->pw_name);
        entries.push_back(std::string("LOGNAME=") + found->pw_name);
        entries.push_back(std::string("SHELL=") + found->pw_shell);
    }
    return entries;
}

Subprocess::Environment Subprocess::rootEnvironment(const std::string& path) {
    Environment entries = rootEnvironment();
    if (path.empty()) return entries;
    for (std::string& entry : entries)
        if (entry.compare(0, 5, "PATH=") == 0) entry = "PATH=" + path;
    return entries;
}

int Subprocess::startShell(const std::string& text, const Options& options) {
    std::string command = text;
    char shellName[] = "sh";
    char dashC[] = "-c";
    char* const argv[] = {shellName, dashC, &command[0], nullptr};
    return start("/bin/sh", argv, options, false);
}

int Subprocess::startProgram(const std::string& path, const std::vector<std::string>& argv,
                             const Options& options, bool searchPath) {
    std::vector<std::string> arguments = argv;
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(&argument[0]);
    pointers.push_back(nullptr);
    return start(path.c_str(), pointers.data(), options, searchPath);
}

int Subprocess::startProgramIn(int directory, const std::string& name, const std::vector<std::string>& argv,
                               const Options& options) {
    if (directory < 0 || name.empty() || name.find('/') != std::string::npos) return EINVAL;
    std::vector<std::string> arguments = argv;
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(&argument[0]);
    pointers.push_back(nullptr);
    // Above the standard descriptors, so that their dup2 steps leave it be.
    int held = directory > 2 ? directory : fcntl(directory, F_DUPFD_CLOEXEC, 3);
    if (held < 0) return errno;
    // A script's interpreter opens the path it is given after the exec: the
    // directory stays open at a fixed number. A program needs it only for
    // the exec, which closes it.
    char start2[2] = {0, 0};
    int file = openat(held, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    bool script = file >= 0 && pread(file, start2, 2, 0) == 2 && start2[0] == '#' && start2[1] == '!';
    if (file >= 0) close(file);
    int rc = start((std::string("/proc/self/fd/") + std::to_string(script ? kProgramDirectory : held) + "/" + name)
                       .c_str(),
                   pointers.data(), options, false, held, script);
    if (held != directory) close(held);
    return rc;
}

int Subprocess::start(const char* path, char* const argv[], const Options& options, bool searchPath,
                      int programDirectory, bool keepProgramDirectory) {
    if (pid_ > 0) return EBUSY;

    // The environment: the caller's own unless it gave one or the locale is fixed.
    Environment entries;
    std::vector<char*> envp;
    char** environment = environ;
    if (options.environment || options.fixedLocale) {
        entries = childEnvironment(options);
        for (std::string& entry : entries) envp.push_back(&entry[0]);
        envp.push_back(nullptr);
        environment = envp.data();
    }

    // The child's ends are closed here once it runs; the parent's are kept.
    int childInput = -1;
    int inputWriter = -1;
    int childOutput = -1;
    int outputReader = -1;
    int error = 0;
    if (options.input == Input::Null) {
        childInput = aboveStandardDescriptors(open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (childInput < 0) error = errno;
    } else if (options.input == Input::Bytes) {
        int ends[2];
        if (makePipe(ends)) {
            childInput = ends[0];
            inputWriter = ends[1];
        } else {
            error = errno;
        }
    }
    if (error == 0 && options.output == Output::Pipe) {
        int ends[2];
        if (makePipe(ends)) {
            outputReader = ends[0];
            childOutput = ends[1];
        } else {
            error = errno;
        }
    }
    if (error != 0) {
        closeIfOpen(childInput);
        closeIfOpen(inputWriter);
        closeIfOpen(outputReader);
        closeIfOpen(childOutput);
        return error;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    if (childInput >= 0) posix_spawn_file_actions_adddup2(&actions, childInput, 0);
    if (options.output == Output::Pipe)
        posix_spawn_file_actions_adddup2(&actions, childOutput, 1);
    else if (options.output == Output::File)
        posix_spawn_file_actions_addopen(&actions, 1, options.outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (options.errors == Errors::Joined)
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else if (options.errors == Errors::File)
        posix_spawn_file_actions_addopen(&actions, 2, options.errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // After the opens, so that an output path is the caller's, as given; the
    // program's path is then taken from the new directory, as after a cd.
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    // The program's directory at a fixed number, open across the exec: the
    // kernel finds the program through it, and a script's interpreter, which
    // opens the path it is given, finds the script through it too. (execveat
    // on the file's own descriptor would name the process after the number
    // on most kernels, and would need it open across the exec as well.)
    // A program's stays where it is, close-on-exec, and every other
    // descriptor goes (closing one that is not open is no error).
    int lowest = 3;
    if (programDirectory >= 0 && keepProgramDirectory) {
        posix_spawn_file_actions_adddup2(&actions, programDirectory, kProgramDirectory);
        lowest = kProgramDirectory + 1;
    } else if (programDirectory >= 0) {
        for (int fd = 3; fd < programDirectory; fd++) posix_spawn_file_actions_addclose(&actions, fd);
        lowest = programDirectory + 1;
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors are close-on-exec already; this also covers any opened by
    // code that forgot.
    posix_spawn_file_actions_addclosefrom_np(&actions, lowest);
#else
    (void)lowest;
#endif
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    // Every signal, the C library's internal ones too: sigfillset leaves
    // those out, and the child would then start with them ignored.
    memset(&all, 0xff, sizeof all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.ownProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);

    pid_t pid = -1;
    int rc = searchPath ? posix_spawnp(&pid, path, &actions, &attributes, argv, environment)
                        : posix_spawn(&pid, path, &actions, &attributes, argv, environment);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    closeIfOpen(childInput);
    closeIfOpen(childOutput);
    if (rc != 0) {
        closeIfOpen(inputWriter);
        closeIfOpen(outputReader);
        return rc;
    }

    pid_ = pid;
    output_ = outputReader;
    outputEnded_ = false;
    ownGroup_ = options.ownProcessGroup;
    if (ownGroup_) rememberGroup(pid);
    if (inputWriter >= 0) {
        writeAll(inputWriter, options.inputBytes);
        close(inputWriter);
    }
    return 0;
}

void Subprocess::closeOutput() { closeIfOpen(output_); }

int Subprocess::readOutput(char* buffer, size_t size, int* error) {
    if (output_ < 0 || outputEnded_) return 0;
    for (;;) {
        struct pollfd readable = {output_, POLLIN, 0};
        int ready = poll(&readable, 1, 0);
        if (ready == 0) return kNoOutputYet;
        ssize_t got = ready > 0 ? read(output_, buffer, size) : -1;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *error = errno;
            return kOutputFailed;
        }
        if (got == 0) outputEnded_ = true;
        return (int)got;
    }
}

void Subprocess::waitOutput(long ms) {
    struct pollfd readable = {output_ >= 0 && !outputEnded_ ? output_ : -1, POLLIN, 0};
    poll(&readable, 1, (int)ms);
}

bool Subprocess::waitOutputOrEnd(long ms) {
#if defined(__linux__) && defined(SYS_pidfd_open)
    if (pid_ <= 0) return false;
    // Readable once the child has ended, reaped or not.
    int end = (int)syscall(SYS_pidfd_open, pid_, 0);
    if (end < 0) return false;
    struct pollfd watched[2] = {{output_ >= 0 && !outputEnded_ ? output_ : -1, POLLIN, 0}, {end, POLLIN, 0}};
    poll(watched, 2, (int)ms);
    close(end);
    return true;
#else
    (void)ms;
    return false;
#endif
}

Subprocess::ProcessHandle Subprocess::releaseChild() {
    pid_t pid = pid_;
    if (ownGroup_) forgetGroup(pid_);
    closeOutput();
    pid_ = -1;
    ownGroup_ = false;
    return pid;
}

Subprocess::ExitStatus Subprocess::wait() {
    closeOutput();
    if (pid_ <= 0) return ExitStatus();
    int status = 0;
    pid_t done;
    do {
        done = waitpid(pid_, &status, 0);
    } while (done < 0 && errno == EINTR);
    if (ownGroup_) forgetGroup(pid_);
    pid_ = -1;
    ownGroup_ = false;
    return done > 0 ? ExitStatus::fromWaitStatus(status) : ExitStatus();
}

bool Subprocess::ended(ExitStatus* status) {
    *status = ExitStatus();
    if (pid_ <= 0) return true;
    int raw = 0;
    pid_t done;
    do {
        done = waitpid(pid_, &raw, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == 0) return false;
    if (ownGroup_) forgetGroup(pid_);
    pid_ = -1;
    ownGroup_ = false;
    if (done > 0) *status = ExitStatus::fromWaitStatus(raw);
    return true;
}

bool Subprocess::finished() { return finished(pid_); }

bool Subprocess::finished(ProcessHandle child) {
    if (child <= 0) return true;
    siginfo_t info;
    memset(&info, 0, sizeof info);
    int rc;
    do {
        rc = waitid(P_PID, (id_t)child, &info, WEXITED | WNOHANG | WNOWAIT);
    } while (rc < 0 && errno == EINTR);
    // No child to wait for (ECHILD) has ended as far as the caller goes.
    return rc < 0 || info.si_pid == child;
}

bool Subprocess::othersInGroup() {
    if (pid_ <= 0 || !ownGroup_) return false;
#ifdef __linux__
    // Every process of /proc is asked for its group (one call, where its
    // stat file would take three: the whole table is looked at after each
    // command that ends its group); a member's stat then tells whether it
    // has ended but is not yet reaped: the third field, after the name in
    // parentheses (which may hold blanks and parentheses itself), is the
    // state, the fifth the group.
    DIR* processes = opendir("/proc");
    if (processes == nullptr) return true;
    bool found = false;
    while (!found) {
        struct dirent* entry = readdir(processes);
        if (entry == nullptr) break;
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        pid_t process = (pid_t)atoi(entry->d_name);
        if (process == pid_ || getpgid(process) != pid_) continue;
        std::string path = std::string("/proc/") + entry->d_name + "/stat";
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char stat[512];
        ssize_t n = read(fd, stat, sizeof stat - 1);
        close(fd);
        if (n <= 0) continue;
        stat[n] = '\0';
        const char* end = strrchr(stat, ')');
        char state = 0;
        long parent = 0, group = 0;
        found = end != nullptr && sscanf(end + 1, " %c %ld %ld", &state, &parent, &group) == 3 && group == pid_ &&
                state != 'Z';
    }
    closedir(processes);
    return found;
#else
    return true;
#endif
}

bool Subprocess::signalChild(int sig) {
    if (pid_ <= 0) return false;
    return kill(ownGroup_ ? -pid_ : pid_, sig) == 0;
}

void Subprocess::signalAllGroups(int sig) {
    for (std::atomic<pid_t>& slot : runningGroups) {
        pid_t pid = slot.load();
        if (pid > 0) kill(-pid, sig);
    }
}
