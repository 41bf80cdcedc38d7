// The configuration elements of the agent core, linked as provagent links it
// (link_agent_core): each parser registers itself from a static object that
// nothing references, so a link that drops one still builds and runs, and
// then ignores that element of every configuration without a word.
#include <gtest/gtest.h>

#include "agent/XMLConfigParser.h"

namespace {

TEST(AgentCoreRegistrationTest, EveryConfigurationElementHasItsParser) {
    const char* elements[] = {"appl", "metadata", "perf_object_enum_list", "env_variable", "task",
                              "join", "custom",   "jmx",                   "custom_provider_client_list",
                              "cimom",
                              "rollup",
                              "log_monitor",
                              "process_list",
                              "app_ping_list",
                              "script",
                              "snmp"};
    ASSERT_NE(xmlConfigParsers, nullptr);
    for (const char* element : elements) EXPECT_NE(xmlConfigParsers->get(element), nullptr) << element;
}

}  // namespace
