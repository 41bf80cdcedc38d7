// The "appl" element and the framework configuration export: see
// ApplicationXMLConfigParser.h.
#include "agent/ApplicationXMLConfigParser.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>

#include "agent/AgentEnvironmentXMLConfigParser.h"
#include "agent/AgentInfo.h"
#include "agent/AgentMain.h"
#include "agent/ConfigElement.h"
#include "foundation/XDPString.h"
#include "platform/baseservices/zvw.h"
#include "platform/config/cfu.h"

namespace {

// Turns the attributes of an "appl" tag into the agent's identity and the product's framework
// configuration into environment settings. The object below registers itself while static objects
// are built; on a start tag, startElement stores the attributes, completes the service name with
// the instance name, fills agentInfo and calls loadAgentConfig last. That function derives the
// product codes from applicationName, parses the configuration and hands the sections of one
// instance to exportSection. A map of counters passed from section to section numbers those that
// have an ID and supplies the totals at the end. instanceName is only read here, so it must be set
// before the tag arrives.
ApplicationXMLConfigParser applicationXMLConfigParser;

// Defined after the parser object above, so that object's constructor cannot count on this table
// being built yet.
const ConfigElement kAppl("appl", {{"name"}, {"nodeType"}, {"hostName"}, {"hostType"}, {"affinity"}, {"agentVersion"},
                                   {"version"}, {"service"}, {"internalAgentVersion"}});

// Replaces a null text with "", so that results can go to strlen, %s and append without a check.
const char* textOf(const XDP::String& s) { return s.getText() != nullptr ? s.getText() : ""; }

void copyAttribute(XDP::String& target, HashMap* attributes, const char* name) {
    target.copy((const char*)attributes->get(name));
}

// 16 bytes are enough for a 32-bit int: the longest, -2147483648, takes 11 characters and the
// terminator.
CFU::String decimal(int n) {
    char buffer[16];
    snprintf(buffer, sizeof buffer, "%d", n);
    return CFU::String(buffer);
}

// Callers use their pointers straight after the null check, so this must not come back: it depends
// on configurationFatalExit ending the process.
[[noreturn]] void outOfMemory() {
    TLG1_BLOCK("loadAgentConfig");
    TLG1_ALWAYS("ERROR: System out of memory, aborting\n");
    noteConfigurationFailure("out of memory while the framework configuration was read");
    configurationFatalExit(2);
}

// Settings the agent reads before the instance file is in its environment
// (where the file is, the instance's name, its own trace): from the file
// they reach only what the agent starts.
const char* const kReadBeforeTheFile[] = {"AGENT_REF_FILE", "UMX_CONFIG_FILE", "YMF_CONFIG_DIR", "QWEGN_HOSTNAME",
                                          "ZVW_TLG1",       "ZVW_TLG1_LOG",    "ZVW_VARPREFIX"};

// Only reports: exportSection still exports the entry afterwards, for the processes the agent
// starts. The match is on the whole name, case included.
void traceIfReadBefore(const CFU::String& entry) {
    TLG1_BLOCK("loadAgentConfig");
    for (const char* name : kReadBeforeTheFile) {
        if (strcmp(entry.c_str(), name) != 0) continue;
        TLG1_TRACE(TLG1_ERROR,
                   "%s in the instance configuration file is not used by the agent, which reads it before that "
                   "file: set it in the agent's environment\n",
                   name);
        return;
    }
}

// Counts one more section of this name; returns its new count. The map owns
// malloc'd names and counters.
int countSection(HashMap*& counts, const char* sectionName) {
    // Created for the first section with an ID, so a map that is still null tells loadAgentConfig
    // that there are no totals to export.
    if (counts == nullptr) {
        counts = new (std::nothrow) HashMap();
        if (counts == nullptr) outOfMemory();
    }
    int* counter = (int*)counts->get(sectionName);
    if (counter == nullptr) {
        counter = (int*)malloc(sizeof(int));
        char* key = strdup(sectionName);
        if (counter == nullptr || key == nullptr) outOfMemory();
        *counter = 0;
        // The map holds the pointer, so later sections of this name raise the counter in place
        // without another put.
        counts->put(key, counter);
    }
    // The first section of a name gets 1, not 0.
    return ++*counter;
}

// Example: for product code ABC, the second section DB with an ID, holding the entry PORT, sets
// ABC_DB_IDLABEL_2 to the ID and PORT_2 to the value. A section without an ID leaves the suffix
// empty, so PORT keeps its plain name and the section is not counted.
void exportSection(const CFU::String& productCode, const CFU::ConfigSection& section, HashMap*& counts) {
    TLG1_BLOCK("loadAgentConfig");
    bool numbered = section.getID().length() > 0;
    CFU::String suffix;
    if (numbered) {
        int n = countSection(counts, section.getName().c_str());
        suffix.append("_").append(decimal(n));
        CFU::String label(productCode);
        label.append("_").append(section.getName()).append("_IDLABEL").append(suffix);
        setEnvProperty(label, section.getID());
    }
    for (const CFU::String& entry : section.getEntryNames()) {
        CFU::String value;
        // An entry without a readable value is logged and skipped; the remaining entries are still
        // exported.
        if (!section.getEntryValue(entry, value)) {
            TLG1_ALWAYS("Error getting value for property: %s\n", entry.c_str());
            continue;
        }
        // A numbered entry is exported under a suffixed name, such as AGENT_REF_FILE_1, which is
        // not the setting the agent reads.
        if (!numbered) traceIfReadBefore(entry);
        CFU::String name(entry);
        name.append(suffix);
        setEnvProperty(name, value);
    }
}

}  // namespace

// Runs during static initialisation, so registerXMLConfigParser must work before main starts.
ApplicationXMLConfigParser::ApplicationXMLConfigParser() { registerXMLConfigParser("appl", this); }

const ConfigElement* ApplicationXMLConfigParser::elementTaken(const char* name) const {
    return ConfigElement::named({&kAppl}, name);
}

void ApplicationXMLConfigParser::startElement(const char*, HashMap* attributes) {
    TLG1_ENTER("ApplicationXMLConfigParser::startElement");
    copyAttribute(applicationName, attributes, "name");
    copyAttribute(nodeType, attributes, "nodeType");
    copyAttribute(hostName, attributes, "hostName");
    copyAttribute(hostType, attributes, "hostType");
    copyAttribute(affinity, attributes, "affinity");
    copyAttribute(agentVersion, attributes, "agentVersion");
    copyAttribute(version, attributes, "version");
    copyAttribute(serviceName, attributes, "service");
    copyAttribute(internalAgentVersion, attributes, "internalAgentVersion");

    if (!instanceName.isEmpty()) {
        XDP::String assignment("QWEGN_SUBSYSTEM_ID=");
        assignment.append(textOf(instanceName));
        UTL1_PutEnv(textOf(assignment));
    }

    agentInfo.applicationName = textOf(applicationName);
    agentInfo.nodeType = textOf(nodeType);
    agentInfo.affinity = textOf(affinity);
    agentInfo.agentVersion = textOf(agentVersion);
    agentInfo.version = textOf(version);

    // Line order matters: the attribute was copied afresh above, so a repeated tag does not add
    // the suffix twice, and agentInfo takes the name only after this. Example: service "svc" with
    // instance "one" gives "svc_one".
    if (!instanceName.isEmpty()) {
        serviceName.append('_');
        serviceName.append(textOf(instanceName));
        TLG1_ALWAYS("Returning service name = %s\n", textOf(serviceName));
    }
    agentInfo.serviceName = textOf(serviceName);
    agentInfo.instanceName = textOf(instanceName);

    loadAgentConfig();
}

void loadAgentConfig() {
    TLG1_ENTER("loadAgentConfig");
    const char* application = textOf(applicationName);
    // Both codes below are cut from the first three characters, so a shorter name has nothing to
    // supply them.
    if (strlen(application) < 3) {
        TLG1_TRACE(TLG1_ERROR, "Application name \"%s\" is too short for a product code; "
                               "the agent configuration is not loaded\n", application);
        return;
    }
    // The framework knows the product by characters 2 and 3, in lower case.
    char frameworkCode[3] = {application[1], application[2], '\0'};
    TLG1_TRACE(TLG1_DETAIL1, "Product code: %s\n", frameworkCode);
    TLG1_TRACE(TLG1_DETAIL1, "Instance name: %s\n", textOf(instanceName));
    // Only the framework's code is lowered; the prefix of the exported names keeps its case.
    // Example: "ABCserver" gives "bc" for the parser and "ABC" for productCode.
    UTL1_ToLower(frameworkCode, 2);
    CFU::String productCode(application, 3);

    CFU::AgentConfig config;
    // A failed parse has two outcomes: a refused configuration ends the process, while any other
    // failure returns and lets start-up go on without exports.
    if (!CFU::ConfigParser::parseConfig(frameworkCode, textOf(instanceName), &config)) {
        TLG1_ALWAYS("Error reading agent configuration file: %s\n", frameworkCode);
        const std::string& failure = config.failure();
        if (config.refused()) {
            // Its entries reach what root starts: another user must not choose them.
            TLG1_ALWAYS("%s\n", failure.c_str());
            noteConfigurationFailure("%s", failure.c_str());
            configurationFatalExit(-1);
        }
        // With no failure text, the log line above is the only report.
        if (!failure.empty()) {
            // Without an instance name only <code>.cfg was looked for: the
            // operator learns why (a mode word typed "test", say).
            std::string said = failure;
            if (instanceName.isEmpty())
                said += instanceNameAbsence().empty() ? " (no instance name was given)"
                                                      : " (no instance name: " + instanceNameAbsence() + ")";
            TLG1_ALWAYS("%s; the agent starts without it\n", said.c_str());
            fprintf(stderr, "%s; the agent starts without it\n", said.c_str());
        }
        return;
    }
    const std::vector<CFU::String>& instances = config.getInstanceNames();
    // Only the first instance listed is exported. An empty list and a name without an instance
    // object both end in the null branch below.
    CFU::InstanceConfig* instance = instances.empty() ? nullptr : config.getInstance(instances[0]);
    if (instance == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "Agent configuration %s holds no instance; nothing exported\n", frameworkCode);
        return;
    }

    const char* refFile = UTL1_GetEnv("AGENT_REF_FILE", nullptr);
    const char* configFile = UTL1_GetEnv("UMX_CONFIG_FILE", nullptr);
    // Only one of the two is passed on: a non-empty AGENT_REF_FILE wins over UMX_CONFIG_FILE, and
    // an empty value counts as not set.
    if (refFile != nullptr && refFile[0] != '\0') {
        setEnvProperty("AGENT_REF_FILE", refFile);
    } else if (configFile != nullptr && configFile[0] != '\0') {
        setEnvProperty("UMX_CONFIG_FILE", configFile);
    }
    setEnvProperty("XDP_PRODUCT_CODE", productCode);
    if (instance->getName().length() > 0) {
        CFU::String name(productCode);
        name.append("_INSTANCE_NAME");
        setEnvProperty(name, instance->getName());
    }

    // One map serves the whole loop, so sections of the same name are numbered across the
    // instance, in getSection order.
    HashMap* counts = nullptr;
    for (int i = 0; i < instance->getNumSections(); i++) {
        exportSection(productCode, *instance->getSection(i), counts);
    }
    if (counts == nullptr) return;
    // Totals are written only now because a counter is final once the last section is done.
    // Example: three DB sections with IDs under ABC give ABC_DB_COUNT=3.
    HashMapIterator it = counts->iterator();
    while (it.hasNext()) {
        it.next();
        CFU::String name(productCode);
        name.append("_").append(it.getKey()).append("_COUNT");
        setEnvProperty(name, decimal(*(const int*)it.getData()));
    }
    // The names and counters came from malloc in countSection, so they are released through the
    // callback before the map itself is deleted.
    counts->foreach(hashMapFreeKeyData, nullptr);
    delete counts;
}
