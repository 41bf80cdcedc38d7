// Fuzz target for the agent configuration as a whole: the document goes
// through the configuration dispatcher (ConfigXMLParser) to every element
// parser that provagent links (linked whole, so each registers itself as in
// the agent), exactly as initFromFile hands it over after reading the file.
// Nothing is started: no query class runs, no client program, no thread.
//
// A configuration the agent refuses (a malformed document, a bad value map,
// a formula with a syntax error) ends the agent through
// the configuration's fatal exit (configurationFatalExit). The target installs
// its own in place of the agent's: it throws, the parse unwinds and the
// target goes on with the next input. Objects the parsers held only on the stack then stay
// unfreed, as they would in the ended process, so such inputs run with leak
// detection off; the others run a second time with it on.
//
// Between inputs everything a configuration fills (metadata, query classes,
// tasks, client definitions, exported variables) is emptied again, so each
// input is parsed as by a fresh agent. Beyond crashes, sanitizer reports and
// leaks it checks that
//   - every finished attribute group lays its columns out inside its row,
//     within the row-size limit;
//   - every query class made names its attribute group;
//   - an input gives the same verdict (refused or not) on its second run,
//     so nothing of one configuration reaches the next.
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "agent/AgentMain.h"
#include "agent/AttributeGroupMeta.h"
#include "agent/AttributeMeta.h"
#include "agent/ConfigXMLParser.h"
#include "agent/DVClientClass.h"
#include "agent/DVClientClassList.h"
#include "agent/TaskLibrary.h"
#include "agent/XMLConfigParser.h"
#include "foundation/HashMap.h"
#include "foundation/List.h"
#include "foundation/Parser.h"
#include "foundation/XDPString.h"
#include "platform/baseservices/zvw.h"
#include "provider_server/CustomQueryClass.h"
#include "results/PerfObjectCodes.h"
// The server (and its ClientSupervisor) keeps the client definitions and the
// classes' groups for the life of the process and has no call to forget
// them; the target empties them between inputs through their members.
#define private public
#include "provider_server/CustomProviderServer.h"
#undef private

extern "C" void __lsan_disable(void) __attribute__((weak));
extern "C" void __lsan_enable(void) __attribute__((weak));

extern char** environ;

namespace {

struct FatalExit {
    int code;
};

std::map<std::string, std::string> startEnvironment;

std::map<std::string, std::string> environment() {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; e++) {
        const char* eq = strchr(*e, '=');
        if (eq != nullptr) vars[std::string(*e, eq - *e)] = eq + 1;
    }
    return vars;
}

// env_variable and appl export variables: back to the start.
void restoreEnvironment() {
    for (const auto& var : environment()) {
        auto start = startEnvironment.find(var.first);
        if (start == startEnvironment.end()) {
            UTL1_UnsetEnv(var.first.c_str());
        } else if (start->second != var.second) {
            UTL1_PutEnv((start->first + "=" + start->second).c_str());
        }
    }
}

// What an element left open when the parse ended early goes where its end
// tag would have put it.
void closeOpenElements() {
    HashMapIterator it = xmlConfigParsers->iterator();
    while (it.hasNext()) {
        it.next();
        XMLConfigParser* parser = static_cast<XMLConfigParser*>(const_cast<void*>(it.getData()));
        if (strcmp(it.getKey(), "metadata") == 0) parser->endElement("ag");
        if (strcmp(it.getKey(), "custom_provider_client_list") == 0) parser->endElement("custom_provider_client");
        parser->endElement(it.getKey());
    }
}

void resetState() {
    closeOpenElements();

    // The server's configuration.
    CustomProviderServer* server = CustomProviderServer::getCPS();
    if (server == nullptr) abort();  // nothing in a configuration may stop the server
    HashMapIterator clients = server->clients_.clients();
    while (clients.hasNext()) {
        clients.next();
        deleteClientDefinition(static_cast<clientDefinition*>(const_cast<void*>(clients.getData())));
    }
    server->clients_.clients_->clear();
    server->queryClasses->clear();
    server->setProductCode(nullptr);
    server->setPort(0);
    server->setListenTime(0);

    // Query classes. A custom class ends the server when it goes (it does so
    // at the agent's end): not here.
    CustomProviderServer::stop = true;
    ListCursor cursor = queryClassList->getClassListCursor();
    cursor.setToFirst();
    while (cursor.hasMoreElements()) {
        ListElement* element = cursor.getCurrentElement();
        cursor.setToNext();
        delete element;
    }
    CustomProviderServer::stop = false;
    delete queryClassList;
    queryClassList = new DVClientClassList();

    clearMetaMap();

    delete taskLibrary;
    taskLibrary = new TaskLibrary("EGN");

    restoreEnvironment();
}

void checkParsed() {
    HashMapIterator it = metaMap.iterator();
    while (it.hasNext()) {
        it.next();
        const AttributeGroupMeta* group = static_cast<const AttributeGroupMeta*>(it.getData());
        if (group == nullptr || group->getTable() == nullptr) abort();
        int rowSize = group->getRowSize();
        if (rowSize < 0 || rowSize > (1 << 24)) abort();
        for (int i = 0; i < group->getColumnCount(); i++) {
            const AttributeMeta* column = group->getColumn(i);
            if (column->getOffset() < 0 || column->getSize() < 0 ||
                (long long)column->getOffset() + column->getSize() > rowSize)
                abort();
        }
    }
    ListCursor cursor = queryClassList->getClassListCursor();
    for (cursor.setToFirst(); cursor.hasMoreElements(); cursor.setToNext()) {
        DVClientClass* queryClass = static_cast<DVClientClass*>(cursor.getCurrentElement());
        if (queryClass->getAttributeGroup() == nullptr) abort();
    }
}

// One parse as initFromFile makes it; true when the agent would have ended.
bool parseOnce(const uint8_t* data, size_t size) {
    XDP::String document((int)size);
    char* text = document.getText();
    if (text == nullptr) abort();
    memcpy(text, data, size);
    text[size] = '\0';
    bool fatal = false;
    try {
        ConfigXMLParser dispatcher;
        Parser parser(&dispatcher);
        parser.parse(text);
        checkParsed();
    } catch (const FatalExit&) {
        fatal = true;
    }
    resetState();
    return fatal;
}

}  // namespace

// The configuration's fatal exit, installed here instead of the agent's.
[[noreturn]] static void throwFatalExit(int code) { throw FatalExit{code}; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The error class stays on, as in the agent; its messages go nowhere.
    UTL1_PutEnv("ZVW_TLG1=ERROR >/dev/null");
    TLG1_Reconfigure();
    setConfigurationFatalExit(throwFatalExit);
    // No framework configuration file is ever found.
    UTL1_PutEnv("YMF_CONFIG_DIR=/nonexistent/fuzz-config");
    UTL1_UnsetEnv("AGENT_REF_FILE");
    UTL1_UnsetEnv("UMX_CONFIG_FILE");
    UTL1_UnsetEnv("CP_PORT");
    startEnvironment = environment();
    if (xmlConfigParsers == nullptr || CustomProviderServer::getCPS() == nullptr) abort();
    if (taskLibrary == nullptr) taskLibrary = new TaskLibrary("EGN");
    if (queryClassList == nullptr) queryClassList = new DVClientClassList();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    if (__lsan_disable != nullptr) __lsan_disable();
    bool fatal = parseOnce(data, size);
    if (__lsan_enable != nullptr) __lsan_enable();
    if (fatal) return 0;
    if (parseOnce(data, size)) abort();  // the first run's configuration reached the second
    return 0;
}
