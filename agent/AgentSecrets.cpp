// The agent's secrets: see AgentSecrets.h.
#include "agent/AgentSecrets.h"

#include <mutex>

#include "process/ShellText.h"
#include "platform/baseservices/zvw.h"

namespace {

std::mutex secretsMutex;

ShellText::SecretMasker& masker() {
    static ShellText::SecretMasker* instance = new ShellText::SecretMasker(
        ShellText::SecretMasker::KnownSecrets | ShellText::SecretMasker::OptionWords |
        ShellText::SecretMasker::SettingValues);  // lives as long as the threads that mask
    return *instance;
}

}  // namespace

void addAgentSecret(const std::string& value) {
    std::lock_guard<std::mutex> hold(secretsMutex);
    masker().addSecret(value);
}

std::string maskAgentSecrets(const std::string& text) {
    std::lock_guard<std::mutex> hold(secretsMutex);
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
