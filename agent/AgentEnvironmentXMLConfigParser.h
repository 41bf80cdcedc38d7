// AgentEnvironmentXMLConfigParser: the "env_variable" element, which
// re-exports one environment variable (deciphered when its value is marked as
// enciphered), and the export routine the "appl" element shares.
//
// Tests: tests/agent/ApplicationConfigTest.cpp.
#pragma once

#include "agent/XMLConfigParser.h"
#include "platform/config/cfu.h"

class AgentEnvironmentXMLConfigParser : public XMLConfigParser {
public:
    // Registers itself under "env_variable".
    AgentEnvironmentXMLConfigParser();

    // Only a start tag named "env_variable" counts: re-exports its "name".
    void startElement(const char* name, HashMap* attributes) override;
    const ConfigElement* elementTaken(const char* name) const override;
};

// Re-exports the variable name with its current value, or "VARIABLE_NOT_SET"
// when it is unset. A null name is traced and ignored.
void loadAgentEnvironmentVariable(char* name);

// Exports name=value into the process environment. A value beginning with
// "{AES256:keyfile:a}" is deciphered first; when that fails nothing is
// exported and an error naming the property is traced. Values are never traced.
void setEnvProperty(CFU::String name, CFU::String value);
