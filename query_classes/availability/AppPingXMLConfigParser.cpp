// AppPingXMLConfigParser: see AppPingXMLConfigParser.h.
#include "query_classes/availability/AppPingXMLConfigParser.h"

#include <string.h>

#include "agent/ReturnCodeListElement.h"
#include "platform/baseservices/zvw.h"
#include "query_classes/availability/ApplicationPingListElement.h"
#include "query_classes/availability/AvailabilityList.h"

// Constructing this global is what registers the parser, during static initialization.
AppPingXMLConfigParser appPingXMLConfigParser;

namespace {

// Null when the attribute is absent; attributes itself must not be null.
const char* attribute(HashMap* attributes, const char* name) {
    return static_cast<const char*>(attributes->get(name));
}

}  // namespace

AppPingXMLConfigParser::AppPingXMLConfigParser() : current_(nullptr) {
    // Only the outer element is registered; app_ping and rc are told apart by name in
    // startElement.
    registerXMLConfigParser("app_ping_list", this);
}

void AppPingXMLConfigParser::startElement(const char* name, HashMap* attributes) {
    TLG1_ENTER("AppPingXMLConfigParser::startElement");
    if (strcmp(name, "app_ping") == 0) {
        const char* component = attribute(attributes, "name");
        const char* script = attribute(attributes, "script");
        // Cleared before the checks, so the rc children of a rejected app_ping are not added to
        // the test before it.
        current_ = nullptr;
        if (component == nullptr || script == nullptr) {
            TLG1_ALWAYS("ERROR: app_ping element %s has no %s - ignored\n", component != nullptr ? component : "",
                        component == nullptr ? "name" : "script");
            return;
        }
        current_ = new ApplicationPingListElement(component, script);
        // The list owns the test from here on. current_ stays as a borrowed pointer through which
        // the following rc elements still reach it.
        AvailabilityList::getAvailList()->addFunctionalityTest(current_);
    } else if (strcmp(name, "rc") == 0) {
        const char* rc = attribute(attributes, "rc");
        const char* type = attribute(attributes, "type");
        // Tested first because the next branch's trace reads current_.
        if (current_ == nullptr) {
            TLG1_ALWAYS("ERROR: rc element %s outside an app_ping - ignored\n", rc != nullptr ? rc : "");
        } else if (rc == nullptr || type == nullptr) {
            TLG1_ALWAYS("ERROR: rc element of app_ping %s has no %s - ignored\n", current_->getApplicationComponent(),
                        rc == nullptr ? "rc" : "type");
        } else {
            // msg may be null here, as it is the one optional attribute; the new entry passes to
            // the test.
            current_->addReturnCode(new ReturnCodeListElement(rc, attribute(attributes, "msg"), type));
        }
    }
}

void AppPingXMLConfigParser::endElement(const char* name) {
    // Forgets the test without deleting it, so a later rc outside an app_ping is refused.
    if (strcmp(name, "app_ping") == 0 || strcmp(name, "app_ping_list") == 0) current_ = nullptr;
}
