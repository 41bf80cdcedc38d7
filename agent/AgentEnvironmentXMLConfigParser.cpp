// The "env_variable" element and environment exports: see
// AgentEnvironmentXMLConfigParser.h.
#include "agent/AgentEnvironmentXMLConfigParser.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "agent/AgentSecrets.h"
#include "agent/ConfigElement.h"
#include "platform/baseservices/zvw.h"
#include "platform/crypto/vlt.h"
#include "process/ShellText.h"

namespace {

// Turns configuration elements into environment variables of this process. Constructing this
// object registers the parser, so a start tag reaches startElement, which looks up the variable's
// current value and passes it to setEnvProperty. That function exports a plain value as it stands
// and deciphers a marked one first; both end in exportAssignment. A deciphered value is also
// remembered as a secret, so that later traces can hide it.
AgentEnvironmentXMLConfigParser agentEnvironmentXMLConfigParser;

const char kEncipheredMarker[] = "{AES256:keyfile:a}";

const ConfigElement kEnvVariable("env_variable", {{"name"}});

// Why a value could not be deciphered, in the words an operator acts on. A
// key file refused for its modes has said why already (VLT).
std::string decipherFailure(int rc) {
    // Read here only to word the message; deciphering has already failed by now.
    const char* keyFile = UTL1_GetEnv("YMF_KEYFILE", nullptr);
    std::string shown = keyFile != nullptr ? ShellText::printable(std::string(keyFile), 512) : "";
    switch (rc) {
    case VLT_E_NOKEY: {
        // An empty path counts as unset. The checks below run in order: stat must succeed before
        // the type and size in status mean anything.
        if (keyFile == nullptr || keyFile[0] == '\0') return "YMF_KEYFILE, the key file's path, is not set";
        struct stat status;
        if (stat(keyFile, &status) != 0) return "the key file " + shown + " cannot be read: " + strerror(errno);
        if (!S_ISREG(status.st_mode)) return "the key file " + shown + " is not a regular file";
        if (status.st_size == 0) return "the key file " + shown + " is empty";
        return "the key file " + shown + " is not used (the line before says why)";
    }
    case VLT_E_CIPHER:
        return "the key file " + shown + " holds another key than the one it was enciphered with";
    case VLT_E_FORMAT:
        return "it is not {AES256:keyfile:a} followed by the base64 of an IV and whole cipher blocks";
    default:
        return "out of memory";
    }
}

// Sets name=value through the base services (which copy the text) and wipes
// the temporary assignment, as the value may be a deciphered secret.
void exportAssignment(const char* name, const char* value, size_t valueLength) {
    TLG1_BLOCK("exportAssignment");
    size_t nameLength = strlen(name);
    // Room for the name, '=', the value and the final NUL: name "AB" with a 3-byte value takes
    // 2+1+3+1 = 7 bytes, with the NUL at index 6.
    size_t size = nameLength + 1 + valueLength + 1;
    char* assignment = (char*)malloc(size);
    if (assignment == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "No memory to export property %s\n", name);
        return;
    }
    memcpy(assignment, name, nameLength);
    assignment[nameLength] = '=';
    // Copied by length, so the value needs no terminating NUL of its own; the deciphered text
    // comes with its length.
    memcpy(assignment + nameLength + 1, value, valueLength);
    assignment[size - 1] = '\0';
    if (UTL1_PutEnv(assignment) != 0) TLG1_TRACE(TLG1_ERROR, "Cannot export property %s\n", name);
    VLT_Wipe(assignment, size);
    free(assignment);
}

}  // namespace

AgentEnvironmentXMLConfigParser::AgentEnvironmentXMLConfigParser() {
    registerXMLConfigParser("env_variable", this);
}

const ConfigElement* AgentEnvironmentXMLConfigParser::elementTaken(const char* name) const {
    return ConfigElement::named({&kEnvVariable}, name);
}

void AgentEnvironmentXMLConfigParser::startElement(const char* name, HashMap* attributes) {
    if (strcmp(name, "env_variable") != 0) return;
    // The attribute may be missing; a null or empty name is traced and dropped by the callee.
    loadAgentEnvironmentVariable((char*)attributes->get("name"));
}

void loadAgentEnvironmentVariable(char* name) {
    TLG1_ENTER("loadAgentEnvironmentVariable");
    if (name == nullptr || name[0] == '\0') {
        TLG1_TRACE(TLG1_ERROR, "env_variable without a name ignored\n");
        return;
    }
    const char* value = UTL1_GetEnv(name, nullptr);
    if (value == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "Could not find any value for the variable %s\n", name);
        value = "VARIABLE_NOT_SET";  // the Siebel programs take it as unset (siebel::settingText)
    }
    // The placeholder takes the same path as a real value, so a variable that was unset ends up
    // set to VARIABLE_NOT_SET.
    setEnvProperty(name, value);
}

void setEnvProperty(CFU::String name, CFU::String value) {
    TLG1_ENTER("setEnvProperty");
    // Only a marker at position 0 counts. A value such as "x{AES256:keyfile:a}" is exported
    // unchanged, as is one without the marker.
    if (value.find(kEncipheredMarker, 0) != 0) {
        TLG1_ALWAYS("Setting config value for property: %s\n", name.c_str());
        exportAssignment(name.c_str(), value.c_str(), value.length());
        return;
    }

    TLG1_ALWAYS("Unscrambling field: %s", name.c_str());
    char* plain = nullptr;
    int plainLength = 0;
    int rc = VLT_Decrypt(value.c_str(), (int)value.length(), &plain, &plainLength);
    // The length is tested for a negative value because it is cast to size_t below, where -1 would
    // become a huge size.
    if (rc != 0 || plain == nullptr || plainLength < 0) {
        TLG1_TRACE(TLG1_ERROR, "Cannot decipher the value of property %s (code %d); it is not exported\n",
                   name.c_str(), rc);
        // Said where the operator who starts the agent looks: what needs the
        // value (the Siebel tables) only shows a code.
        fprintf(stderr, "Cannot decipher the value of %s: %s; it is not set\n", name.c_str(),
                decipherFailure(rc).c_str());
        VLT_Free(plain);
        return;
    }
    TLG1_ALWAYS("Setting config value for property: %s\n", name.c_str());
    exportAssignment(name.c_str(), plain, (size_t)plainLength);
    // Must come before the wipe, since the secret is taken from the plain buffer.
    addAgentSecret(std::string(plain, (size_t)plainLength));
    // Wiped while the buffer is still owned, so that the deciphered bytes don't stay behind in
    // freed memory.
    VLT_Wipe(plain, (size_t)plainLength);
    VLT_Free(plain);
}
