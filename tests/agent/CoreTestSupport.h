// Shared by the agent core tests: metadata loaded through the real
// configuration reader, and a query class that records what the request
// objects hand it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "agent/AttributeGroupMeta.h"
#include "agent/DVClientClass.h"
#include "agent/GenericAgent.h"
#include "agent/XMLConfigParser.h"
#include "foundation/List.h"
#include "tests/agent/ConfigTestSupport.h"

// Parses a configuration text through initFromFile; metaMap is emptied when
// the object goes.
class LoadedConfig {
public:
    explicit LoadedConfig(const std::string& document) { loaded_ = initFromFile(dir_.write("agent.xml", document).c_str()); }
    ~LoadedConfig() { clearMetaMap(); }
    LoadedConfig(const LoadedConfig&) = delete;
    LoadedConfig& operator=(const LoadedConfig&) = delete;

    bool loaded() const { return loaded_; }
    AttributeGroupMeta* group(const char* name) const { return findAttributeGroupMeta(name); }

private:
    ConfigTempDir dir_;
    bool loaded_ = false;
};

// A query class whose rows are given by the test (finished row images) and
// which records the request information it is lent.
class RecordingQueryClass : public DVClientClass {
public:
    explicit RecordingQueryClass(const char* group) : DVClientClass("TST", group, DV_CUSTOM) {}

    void collectDataIfNeeded(char* requestId) override {
        if (isExpired()) {
            collectData(requestId);
            updateLastTime();
        }
    }
    void collectData(char*) override { collections++; }
    void clearResultSet() override {}
    void printResults() override {}
    void start() override { started = true; }
    // Columns are the result pipeline's (tests/results): none here.
    void addMetricObject(Metric*) override { ADD_FAILURE() << "a column given to the agent core's test class"; }
    bool sendDataToEGN(GenericAgent* request, char* originNode) override {
        origin = originNode != nullptr ? originNode : "";
        for (std::string& row : rows) sendRowToEGN(request, &row[0], (int)row.size());
        return true;
    }
    void setRequestInfo(const char* requestId, const List* info) override {
        std::string text = std::string(requestId) + ":";
        for (int i = 0; i < info->getCount(); i++) {
            const RequestInfoPair* pair = static_cast<const RequestInfoPair*>(info->get(i));
            text += std::string(" ") + pair->name + "=" + pair->value;
        }
        infos.push_back(text);
    }
    void removeRequestInfo(const char* requestId) override { removed.push_back(requestId); }

    std::vector<std::string> rows;
    std::vector<std::string> infos;
    std::vector<std::string> removed;
    std::string origin;
    int collections = 0;
    bool started = false;
};
