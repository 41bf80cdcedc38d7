// Sends this process's trace to a temporary file for the life of the object,
// with the given class setting, so a test can read what was traced.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "platform/baseservices/zvw.h"
#include "tests/support/ReadFile.h"
#include "tests/support/TempDir.h"

class TraceCapture {
public:
    explicit TraceCapture(const std::string& classes) : dir_("foundtrace") {
        UTL1_PutEnv(("ZVW_TLG1=" + classes + " >" + (dir_ / "trace.log").string()).c_str());
        TLG1_Reconfigure();
    }
    ~TraceCapture() {
        UTL1_UnsetEnv("ZVW_TLG1");
        TLG1_Reconfigure();  // closes the file before the directory goes
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::string text() const {
        TLG1_Flush();
        return testsupport::readFile(dir_ / "trace.log");
    }

private:
    TempDir dir_;
};
