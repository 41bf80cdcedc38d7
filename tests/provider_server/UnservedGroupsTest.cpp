// A custom table that no client serves shows why in the status table as
// soon as the server knows, sampled or not: its client program ended at
// start, its client registered other groups and not it, it names no
// configured client, or its client has not registered it within the grace
// after its start. A sample of it says the same. Its own program: the
// server is one per process. The grace passes on the base services' clock,
// which the test moves.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "platform/baseservices/zvw.h"
#include "provider_server/ClientSupervisor.h"
#include "provider_server/CustomProviderServer.h"
#include "provider_server/CustomQueryClass.h"
#include "results/Metric.h"
#include "tests/provider_server/ClientProcess.h"
#include "tests/results/ResultsTestSupport.h"

namespace {

// A class of one text column.
CustomQueryClass* newQueryClass(const char* group, const char* client) {
    CustomQueryClass* queryClass =
        new CustomQueryClass(const_cast<char*>("A"), const_cast<char*>(group), const_cast<char*>(client),
                             const_cast<char*>("UTF-8"), const_cast<char*>(group), CustomProviderServer::provider());
    Metric* name = new Metric();
    name->setVWRKName("Name");
    name->setMetricName("Name");
    name->setRawMetricType(STRING_DATA);
    queryClass->addMetricObject(name);
    return queryClass;
}

// "status error" of a class.
std::string shown(CustomQueryClass* queryClass) {
    return std::to_string((int)queryClass->getPerfObjectStatus()) + " " +
           std::to_string((int)queryClass->getPerfErrorCode());
}

TEST(UnservedGroupsTest, EachGroupNoClientServesShowsWhy) {
    TempDir dir("unserved");
    UTL1_PutEnv(("ZVW_TLG1=ERROR 0x01 >" + dir.file("trace.log")).c_str());
    UTL1_PutEnv(("TMP=" + dir.path().string()).c_str());
    UTL1_PutEnv("UMX_COLLECTION_TIMEOUT=10");
    TLG1_Reconfigure();
    FakeClock clock;
    auto trace = [&] { return dir.read("trace.log"); };
    auto client = [&](const char* name, const std::string& script) {
        std::string program = dir.write(name, "#!/bin/sh\n" + script + "\n");
        chmod(program.c_str(), 0755);
        clientDefinition* definition = newClientDefinition(name);
        definition->command = strdup(program.c_str());
        definition->maxRestarts = 0;
        return definition;
    };
    const std::string testClient = "exec " + std::string(CP_TESTCLIENT) + " --log " + dir.file("c.log");

    CustomProviderServer* server = CustomProviderServer::getCPS();
    ASSERT_NE(server, nullptr);
    // registers one of its two groups; ends at once; never registers.
    server->setClientDefinition(client("partial", testClient + " -e 'register G1' -e 'row G1 a'"));
    server->setClientDefinition(client("ending", "exit 3"));
    server->setClientDefinition(client("silent", "exec sleep 600"));
    CustomQueryClass* served = newQueryClass("G1", "partial");
    CustomQueryClass* leftOut = newQueryClass("G2", "partial");
    CustomQueryClass* ofEnded = newQueryClass("G3", "ending");
    CustomQueryClass* ofSilent = newQueryClass("G4", "silent");
    CustomQueryClass* ofNobody = newQueryClass("G5", "nobody");
    const std::string notServed = "1 " + std::to_string(ClientSupervisor::GROUP_NOT_SERVED);
    const std::string ended = "1 " + std::to_string(ClientSupervisor::CLIENT_ENDED);
    EXPECT_EQ(shown(ofNobody), notServed);

    for (CustomQueryClass* c : {served, leftOut, ofEnded, ofSilent, ofNobody}) c->start();
    EXPECT_TRUE(eventually([&] { return shown(leftOut) == notServed; })) << shown(leftOut) << trace();
    EXPECT_TRUE(eventually([&] { return shown(ofEnded) == ended; })) << shown(ofEnded) << trace();
    EXPECT_EQ(shown(served), "0 0");
    // Within its grace a client that has not registered yet is left alone.
    EXPECT_EQ(shown(ofSilent), "0 0");
    clock.advance(ClientSupervisor::REGISTRATION_GRACE_MS / 1000);
    server->reapSoonAfter();  // the monitor looks again at once
    EXPECT_TRUE(eventually([&] { return shown(ofSilent) == "1 2"; })) << shown(ofSilent) << trace();

    // A sample of each says the same.
    for (CustomQueryClass* c : {served, leftOut, ofEnded, ofSilent, ofNobody}) {
        MutexLock sample(&c->sampleLock());
        c->internalCollectData(const_cast<char*>("r"));
    }
    EXPECT_EQ(shown(served), "0 0");
    {
        MutexLock sample(&served->sampleLock());
        EXPECT_EQ(served->getResultInstanceCount(), 1);
    }
    EXPECT_EQ(shown(leftOut), notServed);
    EXPECT_EQ(shown(ofEnded), ended);
    EXPECT_EQ(shown(ofSilent), "1 2");
    EXPECT_EQ(shown(ofNobody), notServed);

    delete served;  // the first class deleted shuts the server down
    for (CustomQueryClass* c : {leftOut, ofEnded, ofSilent, ofNobody}) delete c;
    UTL1_UnsetEnv("ZVW_TLG1");
    TLG1_Reconfigure();
}

}  // namespace
