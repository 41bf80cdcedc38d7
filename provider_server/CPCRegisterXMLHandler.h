// CPCRegisterXMLHandler: reads one cpciRegister line of a client program into
// the protocol version and the attribute groups it registers.
//
// One handler per line, used by one thread (the listener). After a parse
// error the handler keeps what it read before the error and is used like a
// complete one.
//
// Tests: tests/provider_server/MessageHandlersTest.cpp.
#pragma once

#include "foundation/HashMap.h"
#include "foundation/XMLHandler.h"

// One registered group: both texts are owned by the handler.
struct CPCRegisterGroup {
    char* name;     // also the key in the handler's map
    char* version;  // the attrGroup's ver, "" when the attribute is missing
};

class CPCRegisterXMLHandler : public XMLHandler {
public:
    // No version, no groups.
    CPCRegisterXMLHandler();
    // Frees the version and every group.
    ~CPCRegisterXMLHandler() override;

    CPCRegisterXMLHandler(const CPCRegisterXMLHandler&) = delete;
    CPCRegisterXMLHandler& operator=(const CPCRegisterXMLHandler&) = delete;

    // cpciRegister sets the version; attrGroup adds (or replaces) a group;
    // every other element is ignored.
    void startElement(const char* name, HashMap* attributes) override;
    void endElement(const char* name) override;
    // Logs "CPCI registration parse error found: %s" (error class).
    void fatalError(const char* message) override;
    using XMLHandler::fatalError;

    // The ver of cpciRegister, or null when it had none; owned here.
    const char* getVersion() const { return version_; }
    // Group name -> CPCRegisterGroup*, owned here; walk it in its iteration order.
    const HashMap& getGroups() const { return groups_; }

private:
    char* version_;
    HashMap groups_;
};
