// The agent's secrets: see AgentSecrets.h.
#include "agent/AgentSecrets.h"

#include "process/Mutex.h"
#include "process/ShellText.h"
#include "platform/baseservices/zvw.h"

namespace {

// Guards the masker, a function's static that no GUARDED_BY can name.
Mutex secretsMutex;

ShellText::SecretMasker& masker() {
    static ShellText::SecretMasker* instance = new ShellText::SecretMasker(
        ShellText::SecretMasker::KnownSecrets | ShellText::SecretMasker::OptionWords |
        ShellText::SecretMasker::SettingValues);  // lives as long as the threads that mask
    return *instance;
}

}  // namespace

void addAgentSecret(const std::string& value) {
    MutexLock hold(&secretsMutex);
    masker().addSecret(value);
}

std::string maskAgentSecrets(const std::string& text) {
    MutexLock hold(&secretsMutex);
    const char* password = UTL1_GetEnv("XSG_SIEBEL_ADMINPASSWORD", nullptr);
    if (password != nullptr) masker().addSecret(password);
    return masker().mask(text);
}

std::string traceableText(const std::string& text, size_t limit) {
    return ShellText::printable(maskAgentSecrets(text), limit);
}

std::string traceableText(const char* text, size_t limit) {
    return text != nullptr ? traceableText(std::string(text), limit) : std::string("(null)");
}
