// ApplicationXMLConfigParser: the "appl" element, which names the agent
// (application, node type, affinity, versions, service) and exports the
// framework's per-instance configuration into the process environment.
//
// Tests: tests/agent/ApplicationConfigTest.cpp.
#pragma once

#include "agent/XMLConfigParser.h"

class ApplicationXMLConfigParser : public XMLConfigParser {
public:
    // Registers itself under "appl".
    ApplicationXMLConfigParser();

    // Every start tag inside the element is read as an "appl" tag: its
    // attributes replace the agent's identity and the framework
    // configuration is exported again.
    void startElement(const char* name, HashMap* attributes) override;
    const ConfigElement* elementTaken(const char* name) const override;
};

// Reads the framework configuration of the product (from applicationName) and
// instanceName and exports it: XDP_PRODUCT_CODE, <code>_INSTANCE_NAME, every
// entry (numbered "_<n>" for the n-th section of a name that has an ID),
// <code>_<section>_IDLABEL_<n> and <code>_<section>_COUNT. An unreadable
// configuration exports nothing (traced); start-up goes on.
void loadAgentConfig();
