// A custom query class works only through the provider it was made with:
// every call reaches that provider (and no process-wide server), and a
// provider that is stopping leaves the class's own state sound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/HashMap.h"
#include "foundation/List.h"
#include "provider_server/CustomProvider.h"
#include "provider_server/CustomQueryClass.h"

namespace {

// Logs the calls a query class makes instead of serving them. The overrides go through note, and
// those that return a result return running, so setting it to false makes them all report failure.
class RecordingProvider : public CustomProvider {
public:
    bool addQueryClass(CustomQueryClass* queryClass) override { return note("add", queryClass, ""); }
    bool start() override { return note("start", nullptr, ""); }
    bool collectData(CustomQueryClass* queryClass, char* requestStartedID) override {
        return note("collect", queryClass, requestStartedID);
    }
    bool setRequestInfo(CustomQueryClass* queryClass, const char* requestStartedID, const List* info) override {
        // Keeps only the address, which lets a test check that the very same List arrived.
        lastInfo = info;
        return note("set", queryClass, requestStartedID);
    }
    bool removeRequestInfo(CustomQueryClass* queryClass, const char* requestStartedID) override {
        return note("remove", queryClass, requestStartedID);
    }
    void shutdown() override { note("shutdown", nullptr, ""); }

    bool running = true;
    std::vector<std::string> calls;
    std::vector<CustomQueryClass*> classes;
    const List* lastInfo = nullptr;

private:
    bool note(const char* what, CustomQueryClass* queryClass, const char* id) {
        // An empty id adds nothing, giving "add" but "collect r1". The id is dereferenced, so it
        // must not be null.
        calls.push_back(std::string(what) + (*id != '\0' ? " " + std::string(id) : std::string()));
        // Filled in step with calls, so the same index in both describes one call.
        classes.push_back(queryClass);
        return running;
    }
};

// The constructor already calls addQueryClass and deletion calls shutdown, so the provider must
// outlive the class.
CustomQueryClass* newQueryClass(CustomProvider* provider) {
    return new CustomQueryClass(const_cast<char*>("A"), const_cast<char*>("G"), const_cast<char*>("c1"),
                                const_cast<char*>("UTF-8"), const_cast<char*>("G"), provider);
}

// Whether the class keeps request id's information (read under its lock).
bool keeps(CustomQueryClass* queryClass, const char* id) {
    queryClass->lockOutstandingRequestHash();
    HashMap* open = queryClass->getOutstandingRequests();
    // A missing map counts as not kept.
    bool kept = open != nullptr && open->contains(id);
    queryClass->unlockOutstandingRequestHash();
    return kept;
}

TEST(CustomQueryClassTest, EveryCallGoesToItsOwnProvider) {
    RecordingProvider provider;
    CustomQueryClass* queryClass = newQueryClass(&provider);
    char id[] = "r1";
    {
        // Held for the collect call only; the braces release it before the request information is
        // set.
        MutexLock sample(&queryClass->sampleLock());
        queryClass->internalCollectData(id);
    }
    List info;
    queryClass->setRequestInfo("r1", &info);
    EXPECT_TRUE(keeps(queryClass, "r1"));
    EXPECT_EQ(provider.lastInfo, &info);
    queryClass->removeRequestInfo("r1");
    EXPECT_FALSE(keeps(queryClass, "r1"));
    delete queryClass;

    EXPECT_EQ(provider.calls, (std::vector<std::string>{"add", "collect r1", "set r1", "remove r1", "shutdown"}));
    // Leaves out the last entry, shutdown, which is recorded with a null class.
    for (size_t i = 0; i + 1 < provider.classes.size(); i++) EXPECT_EQ(provider.classes[i], queryClass) << i;
}

TEST(CustomQueryClassTest, AStoppingProviderLeavesTheClassSound) {
    RecordingProvider provider;
    // Set before the class is made, so even the add call from its constructor is refused.
    provider.running = false;
    CustomQueryClass* queryClass = newQueryClass(&provider);
    char id[] = "r1";
    {
        MutexLock sample(&queryClass->sampleLock());
        queryClass->internalCollectData(id);
    }
    List info;
    queryClass->setRequestInfo("r1", &info);
    // The class still keeps the request's information: it is the class's own.
    EXPECT_TRUE(keeps(queryClass, "r1"));
    queryClass->removeRequestInfo("r1");
    EXPECT_FALSE(keeps(queryClass, "r1"));
    delete queryClass;
    // The same five calls as with a running provider: a refusal does not keep the class from
    // passing on the later ones, shutdown included.
    EXPECT_EQ(provider.calls.size(), 5u);
}

}  // namespace
