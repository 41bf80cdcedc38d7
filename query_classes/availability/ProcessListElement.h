// ProcessListElement: one process filter of the Availability table. It
// decides whether a running process belongs to an application component:
// its base name must equal the configured process name (without regard to
// case), and each test whose flag is set must pass:
//   - full name: the process's full name contains fullName;
//   - argument: the command line contains arg;
//   - argument with value: some word of the command line is arg and the word
//     after it is value (words end at blanks, tabs, line ends and "=");
//   - whole argument: some word of the command line is arg (words end at
//     blanks, tabs and line ends only).
// Every comparison ignores case. The texts are taken after ${NAME}
// substitution, except the child component name, kept as written.
//
// Also here: the UNIX command-line utilities that turn the process table's
// texts into the base name, full name and command line of a process.
#pragma once

#include <stddef.h>

#include <string>

#include "foundation/ListElement.h"
#include "process/ShellText.h"

class ProcessListElement : public ListElement {
public:
    // Texts may be null. fullName is kept only with useFullName, arg only
    // with one of the three argument flags, value only with useArgWithValue.
    ProcessListElement(const char* applicationComponent, const char* basename, const char* fullName,
                       bool useFullName, const char* arg, bool useArg, bool useFullArg, const char* value,
                       bool useArgWithValue, bool includeChildProcesses, const char* childAppCompName);
    ~ProcessListElement() override;
    ProcessListElement(const ProcessListElement&) = delete;
    ProcessListElement& operator=(const ProcessListElement&) = delete;

    // Whether a process with these texts passes the filter.
    bool isEqual(const char* baseName, const char* fullName, const char* command);
    // Whether a process of this base name may pass (the first test of isEqual).
    bool hasProcessName(const char* baseName) const;
    // Whether the filter looks at the command line's arguments.
    bool testsArguments() const { return useArg_ || useFullArg_ || useArgWithValue_; }

    const char* getApplicationComponent() const { return applicationComponent_; }
    const char* getProcessName() const { return basename_; }
    // Null when not configured.
    const char* getChildApplicationCompName() const { return childAppCompName_; }
    bool shouldIncludeChildProcesses() const { return includeChildProcesses_; }

private:
    char* applicationComponent_;
    char* basename_;
    char* fullName_;
    char* arg_;
    char* value_;
    bool useFullName_;
    bool useArgWithValue_;
    bool useFullArg_;
    bool useArg_;
    bool includeChildProcesses_;
    char* childAppCompName_;
};

// The last path part of the first word of text, running to the end of text
// (callers pass texts without blanks); a position inside text.
const char* getBaseName(const char* text);
// The first word of text, at most 1023 characters, into dst (at least 1024
// bytes); returns dst.
char* getFullName(const char* text, char* dst);
// The command line: text itself.
const char* getCommand(const char* text);

// How a process's command line is shown (in the Availability table and the
// traces), on every platform: the words after each password option ("-p",
// "/p", "-P" or "/P"), up to the next option, as asterisks. The Siebel tools
// take the administrator password so, and a command line reaches the
// monitoring server and the trace.
const ShellText::SecretMasker& commandLineMasker();

// A process's texts as a trace line shows them: whoever starts a process
// chooses its name and arguments, so control bytes are escaped and the text
// cut (ShellText::printable); a command line is masked first. width bounds
// a fixed-width field that need not end in a NUL.
std::string tracedCommandLine(const char* commandLine);
std::string tracedProcessText(const char* text, size_t width = (size_t)-1);
