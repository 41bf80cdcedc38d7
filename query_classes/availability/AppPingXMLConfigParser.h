// AppPingXMLConfigParser: the app_ping_list element. Each app_ping element
// adds one functionality test to the availability list (created by the
// first one); the rc elements inside it map the test's exit codes.
//
//   <app_ping_list>
//     <app_ping name="component" script="shell command line">
//       <rc rc="0" msg="..." type="OK"/>
//     </app_ping>
//   </app_ping_list>
//
// A test needs its name and script, an rc its rc and type (a missing msg is
// empty): elements without them are left out, with an error in the trace,
// and so is an rc outside an app_ping.
#pragma once

#include "agent/XMLConfigParser.h"

class ApplicationPingListElement;

class AppPingXMLConfigParser : public XMLConfigParser {
public:
    AppPingXMLConfigParser();
    void startElement(const char* name, HashMap* attributes) override;
    void endElement(const char* name) override;

private:
    ApplicationPingListElement* current_;  // owned by the availability list
};
