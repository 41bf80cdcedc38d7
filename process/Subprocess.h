// Subprocess: the one way every program here starts another one, a shell
// command line or a program with its arguments.
//
// Every child starts the same way: through posix_spawn (a fork would copy the
// page tables of the whole caller, so a command would cost more the more the
// agent holds), with every signal at its default disposition and none blocked
// (the agent blocks its stop signals in every thread; a command started with
// SIGTERM blocked could not be stopped), with no descriptor of the caller's
// beyond 0, 1 and 2, and waited for by its own pid only, never by "any child".
// A child that cannot be started (no such program, no right to run it, an
// output file that cannot be opened) is reported by start itself, with the
// error number, and leaves nothing behind: never as a child that ends with 127.
//
// What a caller chooses: standard input (/dev/null, bytes written through a
// pipe, or its own), standard output (a pipe to the caller, a file, or its
// own), standard error (its own, joined to standard output, or a file of its
// own), a process
// group of its own (remembered until the child is reaped, so that everything
// still running can be ended when the caller ends), an explicit environment,
// a fixed locale for commands whose output is parsed, and a working directory.
//
// On Windows (process/win/Subprocess.cpp) the same contract is kept with
// CreateProcessW: the child inherits exactly its three standard handles
// (named in a handle list, so a handle another thread makes inheritable at the
// same moment is never passed on), a process group is a job object (ending it
// ends everything the child started), a shell is "cmd.exe /d /s /c", the
// arguments are quoted for the C runtime's parser (ShellText), error numbers
// are the system's error codes, and the exit code is read only once the child
// has ended.
//
// Depends on nothing but the C library: the action program links it alone.
// Its tests: tests/process/SubprocessTest.cpp (UNIX) and
// tests/process/win/SubprocessTest.cpp (Windows).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

class Subprocess {
public:
    // How a child ended, as a shell reports it: its exit code (0-255), or
    // 128 + the number of the signal that ended it. On Windows: the exit code
    // as the system reports it (all 32 bits), never a signal.
    class ExitStatus {
    public:
        // Unknown: the child could not be waited for.
        ExitStatus() = default;
        // From the status waitpid gives (on Windows: the exit code, as
        // GetExitCodeProcess, system() and _pclose give it).
        static ExitStatus fromWaitStatus(int status);

        bool known() const { return known_; }
        bool exited() const;
        bool signaled() const;
        // The signal that ended the child; 0 when it exited.
        int signal() const;
        // The exit code, or 128 + the signal; -1 when unknown.
        int code() const;
        // The raw status as system() returns it (256 for exit code 1); -1
        // when unknown. For the programs whose messages print that form.
        int waitStatus() const { return known_ ? status_ : -1; }
        bool succeeded() const { return exited() && code() == 0; }

    private:
        bool known_ = false;
        int status_ = -1;
    };

    enum class Input { Null, Bytes, Inherit };
    enum class Output { Pipe, File, Inherit };
    enum class Errors { Inherit, Joined, File };

    // A process environment: "NAME=value" entries.
    using Environment = std::vector<std::string>;

    struct Options {
        // Null: /dev/null. Bytes: inputBytes, written through a pipe right
        // after the start and then closed (a few bytes, such as a secret that
        // must not travel in an argument list). Inherit: the caller's own.
        Input input = Input::Null;
        std::string inputBytes;
        // Pipe: read through outputDescriptor() until its end. File:
        // outputPath, created or emptied, mode 0600. Inherit: the caller's own.
        Output output = Output::Pipe;
        std::string outputPath;
        // Joined: standard error goes wherever standard output goes. File:
        // errorPath, created or emptied, mode 0600 (a program whose errors
        // are read apart from its output).
        Errors errors = Errors::Inherit;
        std::string errorPath;
        // The child leads a process group of its own: signalChild reaches
        // everything it started, and signalAllGroups every such group still
        // running.
        bool ownProcessGroup = false;
        // The child's whole environment; absent: the caller's as it stands.
        // A threaded caller passes a copy taken under its environment lock
        // (copyEnvironment).
        std::optional<Environment> environment;
        // LC_ALL=C in the child's environment, so that output parsed by the
        // caller has one form whatever the operator's locale.
        bool fixedLocale = false;
        // The child's working directory; empty: the caller's.
        std::string workingDirectory;
        // Windows: the child gets a console of its own instead of sharing the
        // caller's. Ignored on UNIX.
        bool ownConsole = false;
    };

    // What a caller that takes a child over (releaseChild) holds to wait for
    // it: its pid, or on Windows its process handle (a HANDLE), which the
    // caller closes.
#ifdef _WIN32
    using ProcessHandle = void*;
#else
    using ProcessHandle = pid_t;
#endif

    // The caller's environment as it stands. withLock, when given, is the
    // caller's environment lock, called as withLock(copy, user) (for
    // example UTL1_WithEnvLocked), so that no other thread is half-way
    // through changing the environment while it is copied.
    static Environment copyEnvironment(void (*withLock)(void (*)(void*), void*) = nullptr);

    // The fixed environment for what root starts (su, a client program), so
    // that nothing another account put into the caller's environment (an
    // environment script's GCONV_PATH, LOCPATH, NLSPATH, GLIBC_TUNABLES,
    // PERL5OPT, ...) reaches a process that runs as root: a fixed PATH, and
    // HOME, USER, LOGNAME and SHELL of the caller's own account. Values meant
    // for another account's side go into that side's command. Windows: the
    // caller's environment as it stands.
    static Environment rootEnvironment();
    // The same with PATH=path when path is not empty: for a program that
    // finds its commands through its own PATH, which only its starter set.
    static Environment rootEnvironment(const std::string& path);
    // The caller's LANG, LC_* and TZ entries, for what root starts to add
    // to rootEnvironment: the locale and time zone its starter chose (the
    // agent's), and nothing else of the caller's. withLock as for
    // copyEnvironment. Windows: none (rootEnvironment holds them already).
    static Environment localeAndZone(void (*withLock)(void (*)(void*), void*) = nullptr);

    Subprocess() = default;
    // Closes the output pipe and waits for a child still running.
    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    // Starts "/bin/sh -c text" (Windows: "cmd.exe /d /s /c \"text\"", cmd.exe
    // from the system directory). 0 when the child runs; otherwise the error
    // number of what failed, and there is no child.
    int startShell(const std::string& text, const Options& options);
    int startShell(const std::string& text);
    // Starts the program at path with the argument list argv (argv[0]
    // included). With searchPath a path without "/" is looked for in the
    // directories of PATH. Returns as startShell.
    int startProgram(const std::string& path, const std::vector<std::string>& argv, const Options& options,
                     bool searchPath = false);
    int startProgram(const std::string& path, const std::vector<std::string>& argv);
#ifndef _WIN32
    // Starts the program name in directory (an O_PATH descriptor of a
    // directory the caller judged, which it keeps and closes), run from that
    // descriptor so that no path to it is walked again; argv as for
    // startProgram. A script (#!) finds the directory open at descriptor 3:
    // its interpreter reads it through /proc/self/fd/3/name, its $0; a
    // program gets no descriptor beyond 0-2. Returns as startShell.
    int startProgramIn(int directory, const std::string& name, const std::vector<std::string>& argv,
                       const Options& options);
#endif
#ifdef _WIN32
    // Starts a whole Windows command line as CreateProcessW takes it: the
    // program is its first word, looked for as CreateProcessW looks for it,
    // and the rest is left for the program to split. For command texts that
    // are already a command line (a configured client program, a script).
    int startCommandLine(const std::string& commandLine, const Options& options);
#endif

    // The child's pid while it runs (started and not yet waited for), else -1.
    pid_t pid() const { return pid_; }
    // The read end of the child's standard output (Output::Pipe), -1 when
    // there is none; owned by this object. On Windows a C runtime descriptor
    // in binary mode over a handle that no child inherits.
    int outputDescriptor() const { return output_; }
    // Hands the read end over to the caller, who closes it; -1 when none.
    int releaseOutput();
    // The output as it comes, for a caller that watches the child too:
    // readOutput takes what has arrived (at most size bytes) without
    // waiting: the number of bytes, 0 at the end of the output (or when
    // there is no pipe), kNoOutputYet, or kOutputFailed with the error
    // number in *error. waitOutput waits up to ms for output or its end (on
    // Windows also for the child's end; a pipe has no wait of its own there).
    static const int kNoOutputYet = -1;
    static const int kOutputFailed = -2;
    int readOutput(char* buffer, size_t size, int* error);
    void waitOutput(long ms);
    // Waits up to ms for output, its end or the child's end, and says true;
    // false at once where the child's end cannot be waited for (a UNIX
    // without process descriptors, or no child): the caller then looks at
    // it in slices of its own. A caller that watches a quiet child so needs
    // not wake until something happens.
    bool waitOutputOrEnd(long ms);
    // Closes the read end (a child still writing then gets EPIPE).
    void closeOutput();

    // Hands the running child over to the caller, who waits for it by its
    // pid from then on; this object forgets it (and no longer waits for it).
    // The child's pid, or -1 when there is none. On Windows its process
    // handle, which the caller closes, or null. Only for a child without an
    // output pipe; one that leads a group of its own is then no longer ended
    // by signalAllGroups (on Windows its job is let go: only the child's own
    // process can still be ended).
    ProcessHandle releaseChild();

    // Closes the read end and waits for this child only: how it ended.
    // Unknown when there is no child to wait for.
    ExitStatus wait();
    // Whether the child has ended, without waiting: false while it runs;
    // true once it has ended, with how in *status (the child is then reaped
    // and forgotten; the read end stays open for what is left in the pipe),
    // or when there is no child (status unknown).
    bool ended(ExitStatus* status);
    // Whether the child has ended, without reaping it: until ended() or
    // wait() reaps it, its pid stays taken, so that signalChild still reaches
    // its group and no other. True when there is no child.
    bool finished();
    // The same for a child taken over with releaseChild: whether it has
    // ended, leaving it to be reaped (UNIX) or its handle to be closed
    // (Windows) by the caller.
    static bool finished(ProcessHandle child);
    // Whether a process other than the child itself is left in its process
    // group (ownProcessGroup); false without one. UNIX reads the process
    // table in /proc (and answers true where it cannot); Windows counts the
    // processes of the job (none where it cannot: signalChild ends them all
    // at once there).
    bool othersInGroup();
    // Sends sig to the child, or to its whole group when it leads one.
    // False when there is no child or the signal could not be sent. Windows
    // has no signals: the child, or its whole job, is terminated with the
    // exit code 128 + sig, the code a shell shows for a signalled child.
    bool signalChild(int sig);
    // Sends sig to every process group of a child still running that was
    // started with ownProcessGroup. Async-signal-safe: for the end of the
    // process, from any thread. (Windows: terminates every such job.)
    static void signalAllGroups(int sig);

private:
    // The child's environment when the options set one or fix the locale
    // (shared by both bodies, SubprocessCommon.cpp).
    static Environment childEnvironment(const Options& options);
    // Appends the caller's environment to the Environment at copy (each
    // platform's body).
    static void copyCallerEnvironment(void* copy);

#ifdef _WIN32
    int start(const wchar_t* application, std::wstring commandLine, const Options& options);
#else
    // programDirectory: the descriptor path is found under (startProgramIn),
    // or -1; keepProgramDirectory: at 3 and open across the exec (a script).
    int start(const char* path, char* const argv[], const Options& options, bool searchPath,
              int programDirectory = -1, bool keepProgramDirectory = false);
#endif

    pid_t pid_ = -1;
    int output_ = -1;
    bool outputEnded_ = false;  // readOutput has seen the end
    bool ownGroup_ = false;
#ifdef _WIN32
    void* process_ = nullptr;  // HANDLE of the running child
    void* job_ = nullptr;      // HANDLE of its job (ownProcessGroup)
#endif
};
