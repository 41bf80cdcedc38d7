// Fuzzes the environment-script interpreter of the action program: any text
// must be interpreted without a crash, and every name it sets is non-empty.
// (Names holding '=' are dropped by source()'s own hook, which sets the
// process environment and so is not driven here.)
#include "cmdexec/EnvFile.h"

#include <stdint.h>
#include <stdlib.h>

#include <map>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::map<std::string, std::string> vars = {{"B", "/b"}, {"PATH", "/usr/bin"}};
    cmdexec::EnvFileHooks hooks;
    hooks.get = [&](const std::string& name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
    hooks.set = [&](const std::string& name, const std::string& value) {
        if (name.empty()) abort();
        vars[name] = value;
    };
    cmdexec::interpretEnvText(std::string(reinterpret_cast<const char*>(data), size), hooks);
    return 0;
}
