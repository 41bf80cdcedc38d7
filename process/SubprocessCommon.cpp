// Subprocess: what both bodies share (Subprocess.cpp for UNIX,
// win/Subprocess.cpp for Windows). See Subprocess.h.
#include "process/Subprocess.h"

#include <strings.h>

#include <algorithm>

Subprocess::ExitStatus Subprocess::ExitStatus::fromWaitStatus(int status) {
    ExitStatus result;
    result.known_ = true;
    result.status_ = status;
    return result;
}

// withLock, when given, must call the function it is handed, with the pointer it is handed, before
// it returns: copy is a local here and is returned straight after.
Subprocess::Environment Subprocess::copyEnvironment(void (*withLock)(void (*)(void*), void*)) {
    Environment copy;
    if (withLock != nullptr)
        withLock(copyCallerEnvironment, &copy);
    else
        copyCallerEnvironment(&copy);
    return copy;
}

Subprocess::Environment Subprocess::localeAndZone(void (*withLock)(void (*)(void*), void*)) {
    Environment entries;
#ifndef _WIN32
    for (std::string& entry : copyEnvironment(withLock)) {
        // The "=" in the first two prefixes keeps longer names out: "LANGUAGE=de" begins with
        // "LANGU", not "LANG=". "LC_" is only the start of a name, so its "=" is looked for
        // separately.
        bool wanted = entry.compare(0, 5, "LANG=") == 0 || entry.compare(0, 3, "TZ=") == 0 ||
                      (entry.compare(0, 3, "LC_") == 0 && entry.find('=') != std::string::npos);
        if (wanted) entries.push_back(std::move(entry));
    }
#else
    (void)withLock;
#endif
    return entries;
}

Subprocess::Environment Subprocess::childEnvironment(const Options& options) {
    Environment entries = options.environment ? *options.environment : copyEnvironment();
    if (options.fixedLocale) {
        // Names are without regard to case on Windows.
#ifdef _WIN32
        auto isLocale = [](const std::string& entry) { return strncasecmp(entry.c_str(), "LC_ALL=", 7) == 0; };
#else
        auto isLocale = [](const std::string& entry) { return entry.compare(0, 7, "LC_ALL=") == 0; };
#endif
        // Every LC_ALL entry goes before the new one is added, so the child finds exactly one and
        // no duplicate can win over "C".
        entries.erase(std::remove_if(entries.begin(), entries.end(), isLocale), entries.end());
        entries.push_back("LC_ALL=C");
    }
    return entries;
}

// Destroying an object that still holds a child can block until that child ends.
Subprocess::~Subprocess() { wait(); }

int Subprocess::startShell(const std::string& text) { return startShell(text, Options()); }

int Subprocess::startProgram(const std::string& path, const std::vector<std::string>& argv) {
    return startProgram(path, argv, Options());
}

int Subprocess::releaseOutput() {
    int fd = output_;
    // The descriptor now belongs to the caller; forgetting it here keeps closeOutput from closing
    // it too.
    output_ = -1;
    return fd;
}
