// The remote table through the COM double (wine serves no other machine and
// no cluster): the hosts a local query names, the cluster nodes that are
// down, "_Total" rows, a property the remote class lacks, and a failure at
// each step reported through status, error code and trace while the other
// hosts are still collected (or the collection ends, where the step ends it).
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/foundation/TraceCapture.h"
#include "tests/windows/wmi/WmiDouble.h"
#include "tests/windows/wmi/WmiTestSupport.h"
#include "windows/wmi/RemoteQueryClass.h"

namespace {

using std::string;
using std::vector;
using std::wstring;

// Configures one remote agent whose host query reads ns and className and whose remote class is
// Svc in root\cimv2 of each host; attr="Name" makes the Name property of a local instance the host
// to ask. The result is nullptr unless list then holds exactly one class and it is a
// RemoteQueryClass, so each call needs a list of its own.
RemoteQueryClass* remoteTable(const FreshClassList& list, const string& ns, const string& className,
                              const string& metrics) {
    configure("<agent><remote app=\"KZY\" ag=\"REMOTE\" ns=\"" + ns + "\" class=\"" + className +
              "\" attr=\"Name\" remoteNS=\"root\\cimv2\" remoteClass=\"Svc\">" + metrics + "</remote></agent>");
    vector<DVClientClass*> classes = list.classes();
    return classes.size() == 1 ? dynamic_cast<RemoteQueryClass*>(classes[0]) : nullptr;
}

// One Svc instance as the given host would answer it. The path carries the host and the key, so
// service(L"alpha", L"db", 1) has the path \\alpha\root\cimv2:Svc.Name="db", which namedRowsOf
// shows in front of the row.
FakeInstance service(const wstring& host, const wstring& name, long state) {
    return {{L"__PATH", fakeText(L"\\\\" + host + L"\\root\\cimv2:Svc.Name=\"" + name + L"\"")},
            {L"Name", fakeText(name)},
            {L"State", fakeI4(state, CIM_UINT32)}};
}

// The Svc instances have no Host property: the first column takes the name of the host that was
// asked, and only the columns after it are read from the remote instance by name.
const string kMetrics = metric("Host", "STRING_DATA") + metric("Name", "STRING_DATA") + metric("State");

class RemoteThroughTheDouble : public ::testing::Test {
protected:
    // The order of the add calls is the order of the rows that the tests expect: alpha, beta,
    // gamma, and on alpha web before db. Alpha has two services so that several rows from one host
    // can be told from several hosts.
    void SetUp() override {
        for (const wstring host : {L"alpha", L"beta", L"gamma"}) {
            wmi_.add(L"root\\hosts", L"Machines", {{L"Name", fakeText(host)}});
            wmi_.add(L"\\\\" + host + L"\\root\\cimv2", L"Svc", service(host, L"web", 4));
        }
        wmi_.add(L"\\\\alpha\\root\\cimv2", L"Svc", service(L"alpha", L"db", 1));
        table_ = remoteTable(list_, "root\\hosts", "Machines", kMetrics);
        // A fatal failure in SetUp keeps the test body from running, so the tests may use table_
        // without checking it again.
        ASSERT_NE(table_, nullptr);
    }
    // What must hold after a collection, also after one that broke off at some step: the COM
    // objects are released, the values handed out are freed, initialize and uninitialize calls
    // pair up, and no connection was given credentials.
    void ExpectBalanced() {
        EXPECT_EQ(wmi_.world().liveObjects, 0);
        EXPECT_EQ(wmi_.world().outstandingValues, 0);
        EXPECT_EQ(wmi_.world().uninitializeCalls, wmi_.world().initializeCalls);
        EXPECT_FALSE(wmi_.world().credentialsPassed);
    }

    FreshClassList list_;
    FakeWmi wmi_;
    RemoteQueryClass* table_ = nullptr;
};

// The good path: the local query gives the host names, then each host gets a connection of its own
// and its instances become rows.
TEST_F(RemoteThroughTheDouble, EveryHostsInstancesWithTheHostInTheFirstColumn) {
    EXPECT_STREQ(table_->getPerfObjectName(), "root\\hosts:Machines");
    collectOnce(table_);
    EXPECT_EQ(outcomeOf(table_), "0/0");
    // Each text is the instance path, then the columns Host, Name and State, parted by "|".
    EXPECT_EQ(namedRowsOf(table_), (vector<string>{
                                       "\\\\alpha\\root\\cimv2:Svc.Name=\"web\"|alpha|web|4",
                                       "\\\\alpha\\root\\cimv2:Svc.Name=\"db\"|alpha|db|1",
                                       "\\\\beta\\root\\cimv2:Svc.Name=\"web\"|beta|web|4",
                                       "\\\\gamma\\root\\cimv2:Svc.Name=\"web\"|gamma|web|4",
                                   }));
    // One connection for the local namespace and one per host, in the order of the host rows; the
    // two rows of alpha share a connection.
    EXPECT_EQ(wmi_.world().connections, (vector<wstring>{L"root\\hosts", L"\\\\alpha\\root\\cimv2",
                                                         L"\\\\beta\\root\\cimv2", L"\\\\gamma\\root\\cimv2"}));
    ExpectBalanced();
}

TEST_F(RemoteThroughTheDouble, AnEmptyAnswerIsNoFailure) {
    // The double keeps class names in lower case, so the Machines added in SetUp is found under
    // "machines". The class stays known and merely has no instances.
    wmi_.world().namespaces[L"root\\hosts"][L"machines"].clear();
    collectOnce(table_);
    EXPECT_EQ(outcomeOf(table_), "0/0");
    EXPECT_TRUE(rowsOf(table_).empty());
}

// One failure: set puts it into a fresh world, outcome is the expected status and error code, and
// message is a piece of the trace that has to appear.
struct HostCase {
    const char* name;
    std::function<void(FakeWorld&)> set;
    const char* outcome;
    vector<string> hosts;  // the first column of the rows, in order
    const char* message;
};

TEST_F(RemoteThroughTheDouble, AHostThatFailsIsReportedAndTheOthersCollectedUnlessTheStepEndsIt) {
    const wstring beta = L"\\\\beta\\root\\cimv2";
    // A refused connection or a broken enumeration on beta costs only what beta did not deliver,
    // and gamma is still asked. A refused query, refused proxy security or a missing locator ends
    // the collection, but the rows of alpha stay. An enumeration fails at its end, after its
    // instances were handed over, which is why beta, or all the hosts in the local case, still
    // show rows there. Connections and proxy security are keyed by namespace; queries and
    // enumerations by namespace, "|" and the class in lower case.
    const HostCase cases[] = {
        {"connection denied",
         [beta](FakeWorld& w) { w.connect[beta] = WBEM_E_ACCESS_DENIED; },
         "1/4",
         {"alpha", "alpha", "gamma"},
         "Failed to connect to \\\\beta\\root\\cimv2, Error code = 0x80041003 -- Access Denied, is the agent running "
         "as a user with priveledges to log into the remote machine?"},
        {"host unreachable",
         [beta](FakeWorld& w) { w.connect[beta] = (HRESULT)0x800706BA; },
         "1/4",
         {"alpha", "alpha", "gamma"},
         "Failed to connect to \\\\beta\\root\\cimv2, Error code = 0x800706BA \n"},
        {"host enumeration failed",
         [beta](FakeWorld& w) { w.enumerationEnd[beta + L"|svc"] = WBEM_E_FAILED; },
         "1/5",
         {"alpha", "alpha", "beta", "gamma"},
         "WMI Error:0x80041001, WBEM_E_FAILED connecting Svc on \\\\beta\\root\\cimv2."},
        {"host query refused",
         [beta](FakeWorld& w) { w.query[beta + L"|svc"] = WBEM_E_ACCESS_DENIED; },
         "1/5",
         {"alpha", "alpha"},
         "Remote query SELECT * FROM Svc on \\\\beta\\root\\cimv2 failed."},
        {"host proxy security refused",
         [beta](FakeWorld& w) { w.blanket[beta] = E_ACCESSDENIED; },
         "1/9",
         {"alpha", "alpha"},
         "Could not set proxy blanket on \\\\beta\\root\\cimv2."},
        {"no locator for the second host",
         [](FakeWorld& w) {
             // The first locator serves the local connection and the second serves alpha, so
             // failing from the third on hits beta.
             w.locator = REGDB_E_CLASSNOTREG;
             w.locatorFailsFrom = 3;
         },
         "1/8",
         {"alpha", "alpha"},
         "ERROR: Failed to create WMI instance"},
        {"local query refused",
         [](FakeWorld& w) { w.query[L"root\\hosts|machines"] = WBEM_E_INVALID_CLASS; },
         "1/5",
         {},
         "::collectData==>Query for class Machines failed.  Error code = 0x80041010"},
        {"local connection refused",
         [](FakeWorld& w) { w.connect[L"root\\hosts"] = WBEM_E_INVALID_NAMESPACE; },
         "1/4",
         {},
         "::collectData==>Could not connect. Error code = 0x8004100E"},
        {"local proxy security refused",
         [](FakeWorld& w) { w.blanket[L"root\\hosts"] = E_ACCESSDENIED; },
         "1/9",
         {},
         "::collectData==>Could not set proxy blanket. Error code = 0x80070005"},
        {"security refused",
         [](FakeWorld& w) { w.security = E_ACCESSDENIED; },
         "1/7",
         {},
         "Failed to initialize security."},
        {"local enumeration failed",
         [](FakeWorld& w) { w.enumerationEnd[L"root\\hosts|machines"] = WBEM_E_OUT_OF_MEMORY; },
         "1/5",
         {"alpha", "alpha", "beta", "gamma"},
         "WMI Error:0x80041006, WBEM_E_OUT_OF_MEMORY Machines."},
    };
    for (const HostCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWorld& world = wmi_.world();
        // Each case starts with no injected failure and with counters at zero, but with the
        // instances of SetUp. The assignment replaces the contents of the world in place, so the
        // reference and the double go on using the same object.
        FakeWorld fresh;
        fresh.namespaces = world.namespaces;
        world = fresh;
        c.set(world);
        TraceCapture trace("ERROR");
        // The same table collects in every case, so an outcome or rows left from the case before
        // would show up here.
        collectOnce(table_);
        EXPECT_EQ(outcomeOf(table_), c.outcome);
        vector<string> hosts;
        // Keeps the text before the first "|", so "gamma|web|4" becomes "gamma".
        for (const string& row : rowsOf(table_)) hosts.push_back(row.substr(0, row.find('|')));
        EXPECT_EQ(hosts, c.hosts);
        EXPECT_NE(trace.text().find(c.message), string::npos) << trace.text();
        ExpectBalanced();
    }
}

TEST_F(RemoteThroughTheDouble, HostsThatNameNoMachineAreSkippedAndReported) {
    FakeWorld& world = wmi_.world();
    // A null name, a name that cannot be read and a good one last: gamma is reached only if
    // neither of the first two ends the collection.
    world.namespaces[L"root\\hosts"][L"machines"] = {
        {{L"Name", fakeNull(CIM_STRING)}}, {{L"Name", fakeFailure(WBEM_E_FAILED)}}, {{L"Name", fakeText(L"gamma")}}};
    TraceCapture trace("ERROR");
    collectOnce(table_);
    // The status tells of the failure although the rows of gamma are there; both have to be looked
    // at.
    EXPECT_EQ(outcomeOf(table_), "1/5");
    EXPECT_EQ(rowsOf(table_), vector<string>{"gamma|web|4"});
    EXPECT_NE(trace.text().find("WMI Error: Get failed: 0x80041001"), string::npos) << trace.text();
    EXPECT_NE(trace.text().find("The host property Name of Machines holds no host name"), string::npos);
    ExpectBalanced();
}

TEST_F(RemoteThroughTheDouble, TotalRowsAreDroppedAndAMissingPropertyStopsTheRow) {
    wmi_.add(L"\\\\gamma\\root\\cimv2", L"Svc", service(L"gamma", L"_Total", 0));
    // Only the path fails; Name and State stay readable, so the missing "lost" row is due to the
    // path alone.
    FakeInstance pathless = service(L"gamma", L"lost", 0);
    pathless[L"__PATH"] = fakeFailure(WBEM_E_FAILED);
    wmi_.add(L"\\\\gamma\\root\\cimv2", L"Svc", pathless);
    FreshClassList list;
    // State stands a second time behind Missing to show where a row stops: "alpha|web|4" ends with
    // the State before Missing, and going on would have added another 4.
    RemoteQueryClass* table =
        remoteTable(list, "root\\hosts", "Machines", kMetrics + metric("Missing") + metric("State"));
    ASSERT_NE(table, nullptr);
    TraceCapture trace("ERROR");
    collectOnce(table);
    EXPECT_EQ(outcomeOf(table), "1/5");
    // The values read before the missing property are kept as a short row. Neither "_Total" nor
    // "lost" appears for gamma.
    EXPECT_EQ(rowsOf(table), (vector<string>{"alpha|web|4", "alpha|db|1", "beta|web|4", "gamma|web|4"}));
    EXPECT_NE(trace.text().find("Failed to retrieve value for: Missing -- perhaps you specified an invalid attribute "
                                "name?"),
              string::npos);
    EXPECT_NE(trace.text().find("WMI Error: Get __PATH failed: 0x80041001"), string::npos) << trace.text();
    ExpectBalanced();
}

TEST_F(RemoteThroughTheDouble, ClusterNodesThatAreDownAreNotQueried) {
    // Two spellings of the cluster namespace, because it has to be recognised whatever its case.
    for (const char* ns : {"root\\MSCluster", "ROOT\\mscluster"}) {
        SCOPED_TRACE(ns);
        FakeWorld& world = wmi_.world();
        // A node is asked here only with State 0. Beta has 1, and gamma has a text where a number
        // belongs; neither is connected to.
        world.namespaces[L"root\\mscluster"][L"mscluster_node"] = {
            {{L"Name", fakeText(L"alpha")}, {L"State", fakeI4(0, CIM_UINT32)}},
            {{L"Name", fakeText(L"beta")}, {L"State", fakeI4(1, CIM_UINT32)}},
            {{L"Name", fakeText(L"gamma")}, {L"State", fakeText(L"Down")}},
        };
        // The world lives through both rounds, so without this the second would also list the
        // connections of the first.
        world.connections.clear();
        FreshClassList list;
        RemoteQueryClass* table = remoteTable(list, ns, "MSCluster_Node", kMetrics);
        ASSERT_NE(table, nullptr);
        // Skipping a node is no failure and leaves the outcome at 0/0, so the capture takes more
        // than errors.
        TraceCapture trace("ALL");
        collectOnce(table);
        EXPECT_EQ(outcomeOf(table), "0/0");
        EXPECT_EQ(rowsOf(table), (vector<string>{"alpha|web|4", "alpha|db|1"}));
        EXPECT_EQ(world.connections, (vector<wstring>{L"root\\mscluster", L"\\\\alpha\\root\\cimv2"}));
        EXPECT_NE(trace.text().find("Node \"beta\" is currently down. Skipping remote query."), string::npos);
        ExpectBalanced();
    }
}

}  // namespace

namespace {

// wine serves the local machine under its own name: the whole road runs
// real when the host query names this machine.
TEST(RemoteUnderWine, TheLocalMachineReachedByItsOwnName) {
    FreshClassList list;
    configure(
        "<agent><remote app=\"KZY\" ag=\"REMOTE\" ns=\"root\\cimv2\" class=\"Win32_ComputerSystem\" attr=\"Name\" "
        "remoteNS=\"root\\cimv2\" remoteClass=\"Win32_OperatingSystem\">" +
        metric("Host", "STRING_DATA") + metric("Caption", "STRING_DATA") + "</remote></agent>");
    vector<DVClientClass*> classes = list.classes();
    ASSERT_EQ(classes.size(), 1u);
    RemoteQueryClass* table = dynamic_cast<RemoteQueryClass*>(classes[0]);
    collectOnce(table);
    // MAX_COMPUTERNAME_LENGTH does not count the terminating null, hence the one more.
    // GetComputerNameA reads size as the room in the buffer.
    char name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = sizeof name;
    ASSERT_TRUE(GetComputerNameA(name, &size));
    EXPECT_EQ(outcomeOf(table), "0/0");
    vector<string> rows = namedRowsOf(table);
    ASSERT_EQ(rows.size(), 1u);
    // The path begins with two backslashes, so it names the server it came from.
    EXPECT_EQ(rows[0].compare(0, 2, "\\\\"), 0) << rows[0];
    // The Host column must be this machine's name and the Caption must begin with "Microsoft
    // Windows"; the rest of the caption is left open.
    EXPECT_NE(rows[0].find(string("|") + name + "|Microsoft Windows"), string::npos) << rows[0];
}

}  // namespace
