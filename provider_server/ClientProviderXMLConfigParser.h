// ClientProviderXMLConfigParser: reads the custom_provider_client_list
// element of the agent configuration into the server: its port, monitor
// period and product code, and one client definition per
// custom_provider_client (its program, restart limit, return codes and tasks).
//
// Tests: tests/provider_server/CustomProviderServerTest.cpp.
#pragma once

#include "agent/XMLConfigParser.h"

class CustomProviderServer;
struct clientDefinition;

class ClientProviderXMLConfigParser : public XMLConfigParser {
public:
    // Takes the server from getCPS and registers for custom_provider_client_list.
    ClientProviderXMLConfigParser();
    // Frees a definition left unfinished.
    ~ClientProviderXMLConfigParser() override;

    void startElement(const char* name, HashMap* attributes) override;
    void endElement(const char* name) override;
    // custom_provider_client_list, custom_provider_client, executable, rc
    // and associated_task.
    const ConfigElement* elementTaken(const char* name) const override;
    // Logs "Custom client definition parse error found: %s".
    void fatalError(const char* message) override;
    using XMLHandler::fatalError;

private:
    CustomProviderServer* server_;
    clientDefinition* current_;  // being read; owned until its end tag
};
