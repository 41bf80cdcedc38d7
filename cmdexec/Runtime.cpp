/*
 * Carries an action from start to exit: it prepares the environment and the log, runs shell
 * commands, and keeps their output in environment variables. init comes first, because later calls
 * rely on the separators, log, temporary file name and search path it sets up. captureOutput runs
 * a command and loads its output into pipebuf, setsystemvar stores that in a variable, and the
 * foreach functions run one command per line of a variable. A run ends through finish or fatal, or
 * the action calls clean and returns.
 */
#include "cmdexec/Runtime.h"

#include "cmdexec/CaptureFile.h"
#include "cmdexec/Messages.h"
#include "cmdexec/SystemCalls.h"
#include "process/OwnFile.h"
#include "process/ShellText.h"
#include "process/Subprocess.h"
#include "siebel/Settings.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <set>

namespace cmdexec {

namespace {

const char* const winPathSeparator = ";";
const char* const unixPathSeparator = ":";
const char* const tempfile = "tempfile_takeAction";
const char* const kEquals = "==================================\n";

// Tells setPath that an earlier call in this process has already extended PATH; only the Windows
// branch asks.
bool pathSetOnce = false;

Runner customRunner;
std::function<void(int)> customSleeper;

// Removing the handler first keeps a further failed allocation from calling it again. _exit skips
// the normal flushing of streams, so standard output is flushed by hand.
void outOfMemory() {
    std::set_new_handler(nullptr);
    fputs(msg::out_of_memory, stdout);
    fflush(stdout);
    _exit(RC_OUT_OF_MEMORY);
}

// The captured-output file failed: its line in the log, then the end of the
// run with 12.
[[noreturn]] void captureFailed(const CaptureFile::Failure& failure) {
    if (!failure.trace.empty()) dprintf("%s", {failure.trace});
    fatal(RC_PIPE_ERROR, format(msg::pipe_error, {failure.path}));
}

// The captured-output file's descriptor, made on first use.
int captureDescriptor() {
    CaptureFile::Failure failure;
    int fd = CaptureFile::descriptor(&failure);
    if (fd < 0) captureFailed(failure);
    return fd;
}

int realRun(const RunRequest& request) {
    Subprocess::Options options;
    if (request.input) {
        options.input = Subprocess::Input::Bytes;
        options.inputBytes = *request.input;
    }
    options.environment = childEnvironment();
    options.fixedLocale = request.fixedLocale;
    options.output = request.capture ? Subprocess::Output::Pipe : Subprocess::Output::Inherit;
    // Errors join the output in one pipe, so the captured text holds both, as the logged "2>&1"
    // says.
    options.errors = request.capture ? Subprocess::Errors::Joined : Subprocess::Errors::Inherit;
    // What we printed so far comes before what the command prints.
    fflush(stdout);
    fflush(stderr);
    // The capture file is made before the child starts, so a failure here ends the run before the
    // command has done anything.
    int file = request.capture ? captureDescriptor() : -1;
    Subprocess child;
    int started = child.startShell(request.command, options);
    // -1 stands for a shell that could not be started; otherwise the result is the child's wait
    // status.
    if (!request.capture) return started != 0 ? -1 : child.wait().waitStatus();

    CaptureFile::Writer writer(file);
    if (started == 0) copyOutputUntilExit(child, [&writer](const char* data, size_t length) { writer.write(data, length); });
    int status = started != 0 ? -1 : child.wait().waitStatus();
    CaptureFile::Failure failure;
    // A write failure is judged only after the child has been waited for, so ending the run here
    // leaves no command behind.
    if (!CaptureFile::written(writer, &failure)) captureFailed(failure);
    return status;
}

bool isSeparatorChar(char c) { return c == '/' || c == '\\'; }

}  // namespace

// ------------------------------------------------------------------ seams

void setRunner(Runner runner) { customRunner = std::move(runner); }

// A runner that has been set takes over every command, captured or not. captureOutput still loads
// pipebuf from the capture file afterwards.
int runCommand(const RunRequest& request) {
    if (customRunner) return customRunner(request);
    return realRun(request);
}

void setSleeper(std::function<void(int)> sleeper) { customSleeper = std::move(sleeper); }

void setCaptureFileOpener(std::function<int()> opener) { CaptureFile::setOpener(std::move(opener)); }

void ssleep(int seconds) {
    if (customSleeper) {
        customSleeper(seconds);
        return;
    }
    struct timespec ts {};
    ts.tv_sec = seconds;
    // nanosleep puts the remaining time back into ts, so an interrupted sleep goes on with the
    // rest: 10 seconds interrupted after 4 continue with 6. Any other error ends the wait.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// ------------------------------------------------------------------ the end of a run

namespace {
bool rcWritten = false;
}

void logRc(int code) {
    dbgMessage(format("rc=%d", {code}));
    rcWritten = true;
}

bool rcLogged() { return rcWritten; }

// Does not return. Actions that return a code to their caller do not pass through here and have to
// call clean themselves.
void finish(int code) {
    logRc(code);
    clean();
    fflush(stdout);
    exit(code);
}

void fatal(int code, const std::string& text) {
    message(text);
    finish(code);
}

// ------------------------------------------------------------------ variables

int setvar(const char* name, std::initializer_list<std::optional<std::string>> parts) {
    if (!name) return RC_USAGE;
    std::string value;
    for (const auto& part : parts) {
        // The first absent part ends the value, dropping the parts after it: an absent home
        // followed by "/wxlagt6" gives an empty value, not "/wxlagt6".
        if (!part) break;
        // Both kinds of slash become the platform's separator, in any value: on UNIX "a\b/c" is
        // stored as "a/b/c". Text that must keep its slashes goes through setvarRaw.
        for (char c : *part) value += isSeparatorChar(c) ? FileSeparator : c;
    }
    // The shared buffer is overwritten here, so a command prepared in it does not survive a call
    // of setvar.
    buffer = std::string(name) + "=" + value;
    if (OSType != OS_WINDOWS) dbgMessage(name);
    dbgMessage(buffer);
    setEnvironment(name, value);
    return 0;
}

void setvarRaw(const char* name, const std::string& value) {
    dbgMessage(name);
    dbgMessage(std::string(name) + "=" + value);
    setEnvironment(name, value);
}

std::optional<std::string> getenvvar(const char* name, bool required) {
    std::optional<std::string> value = env(name);
    // A value the agent could not read counts as unset: it is no password
    // or version to hand to srvrmgr.
    if (value && siebel::settingText(value->c_str()) == nullptr) {
        dbgMessage(std::string(name) + " holds no value that could be read; taken as unset");
        value.reset();
    }
    if (!value) {
        // fatal does not return, so a caller that passes required gets a value back.
        if (required) fatal(RC_ENV_VAR_NOT_SET, format(msg::env_var_not_set, {name}));
        return std::nullopt;
    }
    std::string shown = *value;
    if (ShellText::isSecretName(name)) {
        // The value is registered before the line below is logged, so this line and later ones
        // show it masked.
        addSecret(*value);
        shown = hideSecret(*value);
    }
    dbgMessage(std::string(name) + "=" + shown);
    return value;
}

const std::string& ensureTempFile() {
    // Making the descriptor also settles tempfilepath, so the path is read only after this call.
    captureDescriptor();
    return tempfilepath;
}

// Returns the command's status and leaves its text in pipebuf, replacing the previous text. The
// request is copied because capture is forced on whatever the caller set.
int captureOutput(const RunRequest& request) {
    pipebuf.clear();
    RunRequest run = request;
    run.capture = true;
    const std::string& path = ensureTempFile();
    // The redirection is only how the log describes the run; the shell gets the command without
    // it.
    dbgMessage(run.command + " > " + path + " 2>&1 ");
    CaptureFile::forgetCount();
    int status = runCommand(run);
    loadPipe();
    return status;
}

int setsystemvar(const char* name, const RunRequest& request) {
    buffer.clear();
    int status = captureOutput(request);
    size_t lastNewline = pipebuf.rfind('\n');
    // Cuts from the last newline on, so "a\nb\n" is stored as "a\nb". Inner newlines stay, and
    // forEachLine later splits on them.
    if (lastNewline != std::string::npos) pipebuf.erase(lastNewline);
    setvar(name, {pipebuf});
    buffer.clear();
    dprintf("System cmd return code: <%d>\n", {status});
    return status;
}

int setsystemvar(const char* name, const std::string& command) {
    RunRequest request;
    request.command = command;
    return setsystemvar(name, request);
}

int setsystemvarFixedLocale(const char* name, const std::string& command) {
    RunRequest request;
    request.command = command;
    request.fixedLocale = true;
    return setsystemvar(name, request);
}

// ------------------------------------------------------------------ files

int fileExists(const std::string& path) {
    std::string reason;
    // Existing means that the file can be opened for reading through OwnFile. A file that is there
    // but refused also gives 0, with a line saying why.
    int fd = OwnFile::open(path, O_RDONLY, 0, &reason);
    if (fd >= 0) {
        close(fd);
        return 1;
    }
    // errno still comes from the failed open, so no other call may be put between the two. A file
    // that is simply not there is no error and stays silent.
    if (errno != ENOENT) fileRefused(path, reason);
    return 0;
}

void fileRefused(const std::string& path, const std::string& reason) {
    std::string text = format("ERROR: %s was refused (%s).", {path, reason});
    dbgMessage(text);
    // dbgMessage masks only its own copy, so the text for standard error has to be masked again.
    fprintf(stderr, "%s\n", maskSecrets(text).c_str());
    fflush(stderr);
}

int loadPipe() {
    CaptureFile::Failure failure;
    if (!CaptureFile::readBack(pipebuf, &failure)) captureFailed(failure);
    return 0;
}

// ------------------------------------------------------------------ lifecycle

namespace {

// Either variable can mark Windows. Otherwise VRN_BINARCH is searched for aix, sol and hp11 in
// that order and the first hit wins; without one the type is OS_OTHER, with UNIX separators.
void decidePlatform() {
    std::optional<std::string> binarch = env("VRN_BINARCH");
    OS = env("OS");
    bool windows = (OS && OS->find("Windows") != std::string::npos) ||
                   (binarch && binarch->find("winnt") != std::string::npos);
    if (windows) {
        OSType = OS_WINDOWS;
        FileSeparator = '\\';
        PathSeparator = winPathSeparator;
        return;
    }
    FileSeparator = '/';
    PathSeparator = unixPathSeparator;
    if (binarch && binarch->find("aix") != std::string::npos)
        OSType = OS_AIX;
    else if (binarch && binarch->find("sol") != std::string::npos)
        OSType = OS_SOLARIS;
    else if (binarch && binarch->find("hp11") != std::string::npos)
        OSType = OS_HPUX;
    else
        OSType = OS_OTHER;
}

const char* osName() {
    switch (OSType) {
        case OS_AIX: return "AIX";
        case OS_SOLARIS: return "SOLARIS";
        case OS_HPUX: return "HPUX";
        case OS_WINDOWS: return "Windows";
        default: return "UNIX";  // any other, Linux among them: the UNIX commands
    }
}

}  // namespace

int traceLog(const std::string& path) {
    setvar("WEXLOG", {path});
    // Reading the variable back gives the path with the platform's separators, as setvar stored
    // it.
    traceFileName = *env("WEXLOG");
    std::string reason;
    FILE* f = openWrittenFile(traceFileName, "w", &reason);
    if (!f) {
        std::string failed = traceFileName;
        // With the name cleared, the messages below do not try the refused file again; the copy
        // keeps the name for their text.
        traceFileName.clear();
        // Where another user decides what the log's way or name holds (a
        // directory they own or may write, on the way or holding the name;
        // there a directory, or a link or FIFO that could not be replaced),
        // that keeps the log from being written, not the action from
        // running. It says so instead.
        if (controlledByOthers(failed)) {
            fprintf(stderr, "%s: %s; the action runs without its log\n", failed.c_str(), reason.c_str());
            fflush(stderr);
            mprintf(msg::log_refused, {failed, reason});
            return 0;
        }
        fprintf(stderr, "%s: %s\n", failed.c_str(), reason.c_str());
        fatal(RC_PIPE_ERROR, format(msg::pipe_error, {failed}));
    }
    fprintf(f, "*** Started on %s\n", timeText(time(nullptr)).c_str());
    fputs(kEquals, f);
    fputs("= Environment Variables Start... =\n", f);
    fputs(kEquals, f);
    traceEnv(f);
    fputs("\n", f);
    fputs(kEquals, f);
    fputs("\n", f);
    fputs(kEquals, f);
    fputs("= Main Code Start...\n", f);
    fputs(kEquals, f);
    // Closed before returning, because appendLog opens the file anew and adds its lines below this
    // header.
    fclose(f);
    return 0;
}

// The Siebel settings an action reads; init and clean forget them.
static void resetSettings() {
    server.reset();
    serverInstallRoot.reset();
    enterprise.reset();
    gateway.reset();
    gatewayInstallRoot.reset();
    adminId.reset();
    adminPassword.reset();
    siebelVersion.reset();
    fullName.reset();
}

// The order matters. The platform is decided before the first setvar, which needs the separator,
// and the password is registered before traceLog opens the log. Once the log is open, the
// temporary file and PATH are set up, so those steps are recorded in it.
void init(const char* logName, const std::string& arguments) {
    std::set_new_handler(outOfMemory);
    resetSettings();
    decidePlatform();
    // Known before any setting is logged: a user name equal to it is masked too.
    if (const char* pw = getenv(siebel::ADMIN_PASSWORD)) addSecret(pw);
    buffer.clear();
    tbuffer.clear();
    pipebuf.clear();

    std::optional<std::string> taskLog = env("TASKLOGNAME");
    std::optional<std::string> binarch = env("VRN_BINARCH");
    std::string path;
    // A non-empty TASKLOGNAME wins. Otherwise, with a VRN_BINARCH that is not Windows and PWD set
    // to /tmp, the log is /tmp/ plus logName; in the remaining cases it is logName alone, relative
    // to the working directory.
    if (!stringEmpty(taskLog)) {
        path = *taskLog;
    } else if (binarch && binarch->find("winnt") == std::string::npos && env("PWD")) {
        setvar("WEXLOG", {env("PWD"), "/", logName});
        path = *env("WEXLOG");
    } else {
        path = logName;
    }
    traceLog(path);

    dprintf("Command arguments: <%s>", {arguments});
    std::optional<std::string> home = productHome();
    if (!stringEmpty(home)) {
        setvar("WEXTEMP", {home, "/wxlagt6"});
    } else {
        // No work directory: the system's temporary directory (the file
        // name is made unique there).
        setvar("WEXTEMP", {systemTempDirectory()});
    }
    dprintf("WEXTEMP value is  <%s>", {env("WEXTEMP")});
    setvar("WEXTEMPFILE", {env("WEXTEMP"), "/", tempfile});
    // The capture file is made on first use, so its base path has to be known before the first
    // captured command.
    CaptureFile::setBase(*env("WEXTEMPFILE"));
    dprintf("WEXTEMPFILE value is  <%s>", {env("WEXTEMPFILE")});
    dprintf("OS type is <%s>, VRN_BINARCH is <%s>", {osName(), binarch});
    setPath();
}

void setPath() {
    if (OSType == OS_WINDOWS) {
        std::optional<std::string> home = env(siebel::HOME_WINDOWS);
        // The flag keeps a second init in the same process from appending the directory again.
        if (!pathSetOnce) setvar("PATH", {env("PATH"), PathSeparator, home, "/WXLAGT6"});
        setvar("INST_DIR", {home});
        setvar("PRODDIR", {home, "/WXLAGT6"});
    } else {
        std::optional<std::string> home = env(siebel::HOME_UNIX);
        // Without a product home PATH stays as it is: a trailing separator
        // would add the working directory to the search of a root process.
        if (!stringEmpty(home)) setvar("PATH", {env("PATH"), PathSeparator, home, "/wxlagt6"});
        // An absent home leaves both INST_DIR and PRODDIR empty, because setvar stops at the
        // absent part.
        setvar("INST_DIR", {home});
        setvar("PRODDIR", {home, "/wxlagt6"});
    }
    pathSetOnce = true;
}

namespace {

// Calls run with each line of the variable's value, leading white space
// skipped; an unset or empty value calls nothing, one of blanks alone once.
void forEachLine(const char* variable, const std::function<void(const std::string&)>& run) {
    // This is a copy, so a change to the variable during the loop does not affect the lines still
    // to come.
    std::optional<std::string> value = env(variable);
    if (stringEmpty(value)) return;
    const std::string& v = *value;
    size_t i = 0;
    bool first = true;
    // The skipped white space includes newlines, so empty lines between two others call nothing:
    // "a\n\n b" gives "a" and then "b".
    while (first || i < v.size()) {
        first = false;
        while (i < v.size() && isspace((unsigned char)v[i])) ++i;
        size_t end = v.find('\n', i);
        if (end == std::string::npos) end = v.size();
        run(v.substr(i, end - i));
        i = end + 1;
    }
}

// The command's status is dropped, so one that fails does not stop the commands for the lines
// after it.
void runBuffer() {
    RunRequest request;
    request.command = buffer;
    runCommand(request);
}

}  // namespace

// The prefix must not be the shared buffer itself, which is overwritten for each line. A null
// suffix adds nothing.
void foreach(const char* variable, const std::string& prefix, const char* suffix) {
    forEachLine(variable, [&](const std::string& line) {
        buffer = prefix + line + (suffix ? suffix : "");
        runBuffer();
    });
}

void foreachCmdWord(const char* variable, const std::string& prefix) {
    forEachLine(variable, [&](const std::string& line) {
        // Leading blanks are already gone, so this cuts the trailing ones, with the carriage
        // return of a Windows line end, before the text is quoted.
        size_t end = line.find_last_not_of(" \t\r");
        std::string text = end == std::string::npos ? std::string() : line.substr(0, end + 1);
        std::optional<std::string> word = ShellText::quoteForCmd(text);
        if (!word) {
            dprintf("ERROR: not run: <%s> holds a character cmd.exe cannot carry as text.",
                    {ShellText::printable(text, 1024)});
            // Leaves only this line's call; the loop goes on with the next line.
            return;
        }
        buffer = prefix + *word;
        runBuffer();
    });
}

// Forgets the settings and the captured text, so whatever a message needs from them must be used
// before. The log name and the known secrets stay, so later lines still reach the log and are
// still masked.
void clean() {
    CaptureFile::close();
    buffer.clear();
    buffer.shrink_to_fit();
    pipebuf.clear();
    pipebuf.shrink_to_fit();
    resetSettings();
}

// Takes off one separator at most, so that a part beginning with one can be appended: "/opt/s/"
// becomes "/opt/s", and "/" alone becomes empty.
void dropTrailingSeparator(std::optional<std::string>& root) {
    if (root && !root->empty() && isSeparatorChar(root->back())) root->pop_back();
}

// Also resets what clean leaves in place, such as the log name, the secrets and the flags. A
// runner or sleeper that has been set stays in force.
void resetRuntimeForTest() {
    clean();
    debug = 0;
    traceFileName.clear();
    tbuffer.clear();
    clearSecrets();
    rcWritten = false;
    pathSetOnce = false;
    CaptureFile::resetForTest();
}

}  // namespace cmdexec
