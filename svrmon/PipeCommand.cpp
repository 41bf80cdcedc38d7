#include "svrmon/PipeCommand.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

PipeCommand::~PipeCommand() { finish(); }

bool PipeCommand::start(const char* command, const Subprocess::Environment& environment, const std::string& input) {
    finish();
    Subprocess::Options options;
    options.ownProcessGroup = true;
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

void PipeCommand::endAll() { Subprocess::signalAllGroups(SIGTERM); }
