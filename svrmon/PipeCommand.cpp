#include "svrmon/PipeCommand.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#ifndef _WIN32
#include "process/ProcessTree.h"
#endif

PipeCommand::~PipeCommand() { finish(); }

bool PipeCommand::start(const char* command, const Subprocess::Environment& environment, const std::string& input) {
    finish();
    Subprocess::Options options;
#ifdef _WIN32
    options.ownProcessGroup = true;  // a job object: endAll ends it
#else
    // The run stays in svrmon's process group, which the agent starts as a
    // group of its own and ends, with everything its members started, when
    // svrmon ends or dies and at the agent's end: a hung srvrmgr (and the su
    // and sh above it) never outlives svrmon.
#endif
    if (!input.empty()) {
        options.input = Subprocess::Input::Bytes;
        options.inputBytes = input;
    }
    // The output is parsed: one form whatever the operator's locale.
    options.fixedLocale = true;
    options.environment = environment;
    int error = child_.startShell(command, options);
    if (error != 0) {
        errno = error;
        return false;
    }
    int fd = child_.releaseOutput();
    output_ = fdopen(fd, "r");
    if (output_ == nullptr) {
        int saved = errno;
        close(fd);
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
    return child_.wait().waitStatus();
}

void PipeCommand::endAll() {
#ifdef _WIN32
    Subprocess::signalAllGroups(SIGTERM);
#else
    // Every run is svrmon's child: it ends with what it started, also in a
    // session of its own (su starts its command so, and passes a stop
    // signal on to its own child only), and with whatever is left in
    // svrmon's group when svrmon leads it (as the agent starts it).
    ProcessTree::endDescendants();
#endif
}
