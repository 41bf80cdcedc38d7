// The life of the process's one server, in process with a real client
// program: start through the first custom class, request information kept
// until the client registers, samples, tasks, and shutdown through the
// deletion of the first class. Its own program, since a server that has
// shut down stays down for the rest of the process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>

#include "agent/GenericAgent.h"
#include "agent/TaskLibrary.h"
#include "foundation/HashMap.h"
#include "foundation/List.h"
#include "platform/baseservices/zvw.h"
#include "provider_server/CustomProviderServer.h"
#include "provider_server/CustomQueryClass.h"
#include "results/Metric.h"
#include "tests/provider_server/ClientProcess.h"

namespace {

Metric* metric(const char* name, RAW_METRIC_TYPE type) {
    Metric* m = new Metric();
    m->setVWRKName(name);
    m->setMetricName(name);
    m->setRawMetricType(type);
    return m;
}

CustomQueryClass* newQueryClass(const char* group) {
    CustomQueryClass* queryClass = new CustomQueryClass(const_cast<char*>("A"), const_cast<char*>(group),
                                                        const_cast<char*>("c1"), const_cast<char*>("UTF-8"),
                                                        const_cast<char*>(group), CustomProviderServer::provider());
    queryClass->addMetricObject(metric("Name", STRING_DATA));
    queryClass->addMetricObject(metric("Count", NUMERIC_DATA));
    return queryClass;
}

int runTask(const char* name, const char* command) {
    TaskHandler* handler = nullptr;
    {
        MutexLock hold(&taskHandlerLock);
        handler = static_cast<TaskHandler*>(const_cast<void*>(taskHandlerMap->get(name)));
    }
    return handler != nullptr ? handler->handleTaskRequest(name, command) : -1000;
}

TEST(CustomProviderLifecycleTest, StartsServesAndShutsDownWithTheFirstClass) {
    TempDir dir("cpstest");
    UTL1_PutEnv(("ZVW_TLG1=ERROR 0x01 >" + dir.file("trace.log")).c_str());
    TLG1_Reconfigure();
    UTL1_PutEnv("UMX_COLLECTION_TIMEOUT=10");
    std::string program = dir.write("client1", "#!/bin/sh\nexec " + std::string(CP_TESTCLIENT) + " --log " +
                                                   dir.file("c.log") +
                                                   " -e 'register G1 G2' -e 'row G1 a|1' -e 'taskrc 4'\n");
    chmod(program.c_str(), 0755);

    CustomProviderServer* server = CustomProviderServer::getCPS();
    ASSERT_NE(server, nullptr);
    clientDefinition* client = newClientDefinition("c1");
    client->command = strdup(program.c_str());
    client->tasks->put(strdup("CP_T"), strdup("9"));
    server->setClientDefinition(client);
    // A monitor thread runs; shutdown must end it.
    server->setListenTime(30);
    CustomQueryClass* first = newQueryClass("G1");
    CustomQueryClass* second = newQueryClass("G2");

    // Request information given before any client runs is sent when the
    // group registers.
    RequestInfoPair pair = {const_cast<char*>("_REQ_TYPE"), const_cast<char*>("DEMAND")};
    List info;
    info.add(&pair);
    first->setRequestInfo("r1", &info);
    first->start();
    second->start();  // the server starts once
    auto log = [&] { return readFile(dir.file("c.log")); };
    ASSERT_TRUE(eventually([&] {
        return contains(log(), "recv <startRequestInfo ag=\"G1\" requestStartedID=\"r1\"><requestInfo "
                               "name=\"_REQ_TYPE\" value=\"DEMAND\"/></startRequestInfo>");
    })) << log();
    EXPECT_EQ(std::string(UTL1_GetEnv("CP_PORT", "")), std::to_string(server->getPort()));

    {
        MutexLock sample(&first->sampleLock());
        first->internalCollectData(const_cast<char*>("r1"));
        EXPECT_EQ(first->getResultInstanceCount(), 1);
    }
    EXPECT_EQ(first->getPerfObjectStatus(), PERF_OBJECT_ACTIVE);
    EXPECT_EQ(first->getPerfErrorCode(), OBJECT_ACTIVE);
    {
        MutexLock sample(&second->sampleLock());
        second->internalCollectData(const_cast<char*>("r2"));
        EXPECT_EQ(second->getResultInstanceCount(), 0);
    }
    EXPECT_EQ(second->getPerfErrorCode(), NO_INSTANCES_RETURNED);

    EXPECT_EQ(runTask("CP_T", "do it"), 4);
    EXPECT_EQ(runTask("JMX_ADD_GAUGE_METRIC_WATCHER", "gauge"), 1);  // no client named jmxClient
    first->removeRequestInfo("r1");
    EXPECT_TRUE(eventually([&] { return contains(log(), "recv <stopRequestInfo ag=\"G1\" requestStartedID=\"r1\""); }));

    // The client ends on the shutdown message, within the grace it is given;
    // the server has waited for it.
    pid_t pid = atoi(log().c_str());
    delete first;
    EXPECT_TRUE(CustomProviderServer::stop);
    EXPECT_EQ(CustomProviderServer::getCPS(), nullptr);
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_TRUE(contains(log(), "recv <shutdown/>\n"));
    std::string ended = "Client c1 (pid " + std::to_string(pid) + ") ended with exit code 0";
    EXPECT_TRUE(contains(readFile(dir.file("trace.log")), ended)) << readFile(dir.file("trace.log"));

    // Everything after shutdown refuses quietly.
    {
        MutexLock sample(&second->sampleLock());
        second->internalCollectData(const_cast<char*>("r3"));
    }
    EXPECT_EQ(runTask("CP_T", "again"), -2);
    EXPECT_EQ(runTask("JMX_ADD_GAUGE_METRIC_WATCHER", "gauge"), 1);
    delete second;
    EXPECT_TRUE(contains(readFile(dir.file("trace.log")),
                         "CustomQueryClass::internalCollectData called while shutting down"));
    UTL1_UnsetEnv("ZVW_TLG1");
    TLG1_Reconfigure();
}

}  // namespace
