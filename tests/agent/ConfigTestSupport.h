// Shared by the configuration tests: a temporary directory with files in it,
// and an environment that is put back after each test.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <string>

#include "platform/baseservices/zvw.h"
#include "tests/support/TempDir.h"

extern char** environ;

// The configuration tests' temporary directory, named so leftovers are known.
struct ConfigTempDir : TempDir {
    ConfigTempDir() : TempDir("agentcfg") {}
};

// Takes a snapshot of the environment and restores it when it goes, so
// variables the agent exports do not leak into the next test.
class EnvironmentSnapshot {
public:
    EnvironmentSnapshot() : saved_(capture()) {}
    ~EnvironmentSnapshot() {
        std::map<std::string, std::string> now = capture();
        for (const auto& [name, value] : now) {
            auto it = saved_.find(name);
            if (it == saved_.end()) {
                UTL1_UnsetEnv(name.c_str());
            } else if (it->second != value) {
                UTL1_PutEnv((name + "=" + it->second).c_str());
            }
        }
        for (const auto& [name, value] : saved_) {
            if (now.count(name) == 0) UTL1_PutEnv((name + "=" + value).c_str());
        }
    }
    EnvironmentSnapshot(const EnvironmentSnapshot&) = delete;
    EnvironmentSnapshot& operator=(const EnvironmentSnapshot&) = delete;

private:
    static std::map<std::string, std::string> capture() {
        std::map<std::string, std::string> vars;
        for (char** e = environ; *e != nullptr; e++) {
            std::string entry = *e;
            size_t eq = entry.find('=');
            if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        return vars;
    }

    std::map<std::string, std::string> saved_;
};

// The variable's value, or "<unset>".
inline std::string env(const char* name) {
    const char* value = UTL1_GetEnv(name, nullptr);
    return value != nullptr ? value : "<unset>";
}
