// The wmi_association table through the COM double (wine's WMI fetches no
// object semi-synchronously): rows that join a parent instance with the two
// objects its references point to, references that cannot be followed, the
// waits for an object still being fetched, properties an object lacks, and
// the element's configuration errors.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/foundation/TraceCapture.h"
#include "tests/windows/wmi/WmiDouble.h"
#include "tests/windows/wmi/WmiTestSupport.h"
#include "windows/wmi/WMIAssociationGroup.h"

namespace {

using std::string;
using std::vector;
using std::wstring;

// Class1 is reached through Antecedent and class2 through Dependent, while Offset stands outside
// both and is read from the parent instance. Row values come in that order, as in 500|c:|10, and
// the formula column Double adds nothing to a row.
const string kClasses = "<class1 pathAttr=\"Antecedent\">" + metric("Size") +
                        "<metric name=\"Double\" formula=\"Size * 2\"/></class1>"
                        "<class2 pathAttr=\"Dependent\">" +
                        metric("Letter", "STRING_DATA") + "</class2>" + metric("Offset");

// Reads the list after configuring and returns nullptr unless it holds exactly one class and that
// class is a WMIAssociationGroup. Tests assert on the pointer before they collect with it.
WMIAssociationGroup* associationTable(const FreshClassList& list, const string& inside = kClasses) {
    configure("<agent><wmi_association app=\"KZY\" ag=\"ASSOC\" ns=\"root\\cimv2\" parentClass=\"DiskToLetter\">" +
              inside + "</wmi_association></agent>");
    vector<DVClientClass*> classes = list.classes();
    return classes.size() == 1 ? dynamic_cast<WMIAssociationGroup*>(classes[0]) : nullptr;
}

// Builds one parent instance with two relative references: link(L"0", L"C", 10) points to
// Disk.Id="0" and Letter.Id="C". The upper case letter still finds its object, because the double
// lowers a path before it looks it up.
FakeInstance link(const wstring& disk, const wstring& letter, long offset) {
    return {{L"Antecedent", fakeReference(L"Disk.Id=\"" + disk + L"\"")},
            {L"Dependent", fakeReference(L"Letter.Id=\"" + letter + L"\"")},
            {L"Offset", fakeI4(offset)}};
}

// The helpers and members are public because the lambdas in ReferenceCase reach them through a
// plain pointer to the fixture, which protected access would refuse even inside a derived test.
class AssociationThroughTheDouble : public ::testing::Test {
public:
    void SetUp() override {
        wmi_.add(L"root\\cimv2", L"DiskToLetter", link(L"0", L"C", 10));
        wmi_.add(L"root\\cimv2", L"DiskToLetter", link(L"1", L"D", 20));
        // Object keys must be written in lower case: FakeCallResult searches with a lowered path
        // and the map compares exactly, so a key such as Disk.Id="0" would not be found.
        for (const wstring id : {L"0", L"1"}) {
            // The __RELPATH texts of the two joined objects, one after the other, form the row's
            // name: Disk0 and Letterc give Disk0Letterc.
            wmi_.world().objects[L"disk.id=\"" + id + L"\""] = {{L"__RELPATH", fakeText(L"Disk" + id)},
                                                                {L"Size", fakeI4(id == L"0" ? 500 : 700)}};
        }
        for (const wstring letter : {L"c", L"d"}) {
            wmi_.world().objects[L"letter.id=\"" + letter + L"\""] = {{L"__RELPATH", fakeText(L"Letter" + letter)},
                                                                      {L"Letter", fakeText(letter + L":")}};
        }
        table_ = associationTable(list_);
        ASSERT_NE(table_, nullptr);
    }
    // Compares the two COM counters with each other instead of with a fixed number, so the check
    // holds after one collection as well as after two. That works here because no test of this
    // fixture makes the initialisation fail.
    void ExpectBalanced() {
        EXPECT_EQ(wmi_.world().liveObjects, 0);
        EXPECT_EQ(wmi_.world().outstandingValues, 0);
        EXPECT_EQ(wmi_.world().uninitializeCalls, wmi_.world().initializeCalls);
    }
    // Gives the stored instance itself, so a test can change a parent before it collects. The keys
    // are lower case to match what FakeWmi::add stores; operator[] would silently create an empty
    // class for another spelling, and the index is not checked.
    FakeInstance& parent(size_t i) { return wmi_.world().namespaces[L"root\\cimv2"][L"disktoletter"][i]; }

    FreshClassList list_;
    FakeWmi wmi_;
    WMIAssociationGroup* table_ = nullptr;
};

TEST_F(AssociationThroughTheDouble, ARowPerParentJoiningBothObjects) {
    EXPECT_STREQ(table_->getPerfObjectName(), "root\\cimv2:DiskToLetter");
    EXPECT_EQ(table_->getObjectType(), DV_WMI_ASSOCIATION);
    collectOnce(table_);
    EXPECT_EQ(outcomeOf(table_), "0/0");
    // The derived column of class1 reads nothing: Size, Letter, Offset.
    EXPECT_EQ(namedRowsOf(table_), (vector<string>{"Disk0Letterc|500|c:|10", "Disk1Letterd|700|d:|20"}));
    // Nothing is marked as unfinished in this world, so the collection has no reason to wait.
    EXPECT_EQ(wmi_.world().sleeps, 0);
    ExpectBalanced();
}

// One broken reference: set changes the world before the collection, rows are those expected to
// survive it, and message is a fragment to be found in the ERROR trace.
struct ReferenceCase {
    const char* name;
    std::function<void(AssociationThroughTheDouble*)> set;
    const char* outcome;
    vector<string> rows;
    const char* message;
};

// Parents are worked through in order and the first bad reference stops the collection with 1/12.
// Breaking parent 0 therefore leaves no row although parent 1 is intact, while breaking parent 1
// leaves the finished row Disk0Letterc|500|c:|10.
TEST_F(AssociationThroughTheDouble, AReferenceThatCannotBeFollowedEndsTheCollection) {
    const ReferenceCase cases[] = {
        {"not a reference",
         [](AssociationThroughTheDouble* t) { t->parent(0)[L"Antecedent"] = fakeText(L"Disk.Id=\"0\""); },
         "1/12",
         {},
         "Received an incorrect CIM_TYPE of 8 while expecting a CIM_TYPE of CIM_REFERENCE"},
        {"unreadable",
         [](AssociationThroughTheDouble* t) { t->parent(1)[L"Dependent"] = fakeFailure(WBEM_E_FAILED); },
         "1/12",
         {"Disk0Letterc|500|c:|10"},
         "WMI Error: Get failed: 0x80041001"},
        {"too short",
         [](AssociationThroughTheDouble* t) { t->parent(0)[L"Dependent"] = fakeReference(L"x"); },
         "1/12",
         {},
         "Error: The path to the reference object is abnormally short: x"},
        {"full path outside the namespace",
         [](AssociationThroughTheDouble* t) {
             // The path names root\other while the table is configured for root\cimv2. A full path
             // into the table's own namespace is accepted, as the test with naps shows.
             t->parent(0)[L"Antecedent"] = fakeReference(L"\\\\HOST\\root\\other:Disk.Id=\"0\"");
         },
         "1/12",
         {},
         "Error: The path specified (\\\\HOST\\root\\other:Disk.Id=\"0\") is absolute and not in the current"},
        {"an object not fetched",
         [](AssociationThroughTheDouble* t) { t->parent(1)[L"Antecedent"] = fakeReference(L"Disk.Id=\"9\""); },
         "1/12",
         {"Disk0Letterc|500|c:|10"},
         "Failed to get GetResultObject for object at path Disk.Id=\"9\" with error code"},
        {"refused at once",
         [](AssociationThroughTheDouble* t) {
             // This failure comes from GetObject itself, before there is a call result to ask; the
             // cases that set nullObject or unfinishedAttempts fail later, on the call result.
             t->wmi_.world().fetches[L"disk.id=\"0\""].getObject = WBEM_E_ACCESS_DENIED;
         },
         "1/12",
         {},
         "Failed to retrive object by path Disk.Id=\"0\" with error code 0x80041003"},
        {"no call result",
         [](AssociationThroughTheDouble* t) { t->wmi_.world().fetches[L"letter.id=\"c\""].noCallResult = true; },
         "1/12",
         {},
         "pCallResult is NULL: Failed to retrive object"},
        {"no object",
         [](AssociationThroughTheDouble* t) { t->wmi_.world().fetches[L"letter.id=\"d\""].nullObject = true; },
         "1/12",
         {"Disk0Letterc|500|c:|10"},
         "WMI object is NULL"},
        {"still fetching after three naps",
         [](AssociationThroughTheDouble* t) { t->wmi_.world().fetches[L"disk.id=\"0\""].unfinishedAttempts = 4; },
         "1/12",
         {},
         "WMI object is NULL"},
    };
    for (const ReferenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWmi& wmi = wmi_;
        // Both maps are copied before set runs, since several cases edit a parent in place and the
        // damage would otherwise reach the cases after it.
        auto saved = wmi.world().namespaces;
        auto objects = wmi.world().objects;
        c.set(this);
        TraceCapture trace("ERROR");
        collectOnce(table_);
        EXPECT_EQ(outcomeOf(table_), c.outcome);
        EXPECT_EQ(namedRowsOf(table_), c.rows);
        EXPECT_NE(trace.text().find(c.message), string::npos) << trace.text();
        // The balance has to be checked before the world is replaced below, because the
        // replacement also resets its counters.
        ExpectBalanced();
        // Carries over the instances and objects but leaves fetches at their defaults, so a
        // failure set up for one case ends with it.
        FakeWorld fresh;
        fresh.namespaces = saved;
        fresh.objects = objects;
        // Assigns into the existing world instead of swapping in another one: the double keeps a
        // pointer to this very object.
        wmi.world() = fresh;
    }
}

TEST_F(AssociationThroughTheDouble, ObjectsStillBeingFetchedAreWaitedForWithNaps) {
    // The first two status calls answer that the fetch is unfinished and the third that it is
    // done, which is why exactly two sleeps are expected below.
    wmi_.world().fetches[L"disk.id=\"0\""].unfinishedAttempts = 2;
    // The namespace part is in upper case while the table says root\cimv2, so the row also proves
    // that the two are compared without regard to case.
    parent(0)[L"Dependent"] = fakeReference(L"\\\\HOST\\ROOT\\CIMV2:Letter.Id=\"c\"");
    // The double does not take paths apart. A full path is found only under its whole text in
    // lower case, so the letter object is stored a second time under that key.
    wmi_.world().objects[L"\\\\host\\root\\cimv2:letter.id=\"c\""] = wmi_.world().objects[L"letter.id=\"c\""];
    collectOnce(table_);
    EXPECT_EQ(outcomeOf(table_), "0/0");
    EXPECT_EQ(rowsOf(table_).size(), 2u);
    EXPECT_EQ(wmi_.world().sleeps, 2);
    ExpectBalanced();
}

TEST_F(AssociationThroughTheDouble, APropertyAnObjectLacksKeepsItsCodeForTheCollection) {
    wmi_.world().objects[L"disk.id=\"1\""].erase(L"Size");
    parent(0).erase(L"Offset");
    TraceCapture trace("ERROR");
    collectOnce(table_);
    // The first row lacks its parent's Offset; the second its Size: the rows
    // are made with what was read, the code stays.
    EXPECT_EQ(outcomeOf(table_), "1/12");
    // A value that could not be read leaves no empty column behind, so the later values move left:
    // the second row is d:|20 and not |d:|20. A plain wmi table fills in a default instead.
    EXPECT_EQ(namedRowsOf(table_), (vector<string>{"Disk0Letterc|500|c:", "Disk1Letterd|d:|20"}));
    EXPECT_NE(trace.text().find("Failed retrieving Offset"), string::npos) << trace.text();
    ExpectBalanced();
}

TEST_F(AssociationThroughTheDouble, AParentQueryRefusedOrNoValuesAtAll) {
    // The key is namespace, bar and class name, all in lower case, as FakeServices::ExecQuery puts
    // it together.
    wmi_.world().query[L"root\\cimv2|disktoletter"] = WBEM_E_INVALID_CLASS;
    TraceCapture trace("ERROR");
    collectOnce(table_);
    EXPECT_EQ(outcomeOf(table_), "1/5");
    EXPECT_NE(trace.text().find("Query for DiskToLetter failed.  Error code = 0x80041010"), string::npos);
    // The second half uses the same world, and its parent query has to succeed for the table
    // without class columns to be what is tested.
    wmi_.world().query.clear();

    // Classes without columns of their own: no row, whatever the parent has.
    FreshClassList list;
    WMIAssociationGroup* bare =
        associationTable(list, "<class1 pathAttr=\"Antecedent\"/><class2 pathAttr=\"Dependent\"/>" + metric("Offset"));
    ASSERT_NE(bare, nullptr);
    collectOnce(bare);
    // The parents exist and have an Offset, yet the outcome is the 0/10 that a wmi table gives for
    // a class without instances.
    EXPECT_EQ(outcomeOf(bare), "0/10");
    EXPECT_TRUE(rowsOf(bare).empty());
    ExpectBalanced();
}

// Checks the number of tables made from one element at a time. The rejected elements leave out
// something such as the namespace, the class, a remote attribute, the second class element or its
// pathAttr, and must say so in the trace.
TEST(WmiConfiguration, ElementsWithoutWhatTheyNeedMakeNoTable) {
    const struct {
        const char* element;
        size_t tables;
    } cases[] = {
        {"<wmi ns=\"root\\cimv2\" class=\"Win32_Process\"><metric name=\"A\"/></wmi>", 1},
        {"<wmi class=\"Win32_Process\"/>", 0},
        {"<wmi ns=\"root\\cimv2\"/>", 0},
        {"<remote ns=\"a\" class=\"b\" attr=\"c\" remoteNS=\"d\" remoteClass=\"e\"/>", 1},
        {"<remote ns=\"a\" class=\"b\" attr=\"c\" remoteNS=\"d\"/>", 0},
        {"<remote ns=\"a\" class=\"b\" remoteNS=\"d\" remoteClass=\"e\"/>", 0},
        {"<wmi_association ns=\"a\" parentClass=\"p\"><class1 pathAttr=\"x\"/><class2 pathAttr=\"y\"/>"
         "</wmi_association>",
         1},
        {"<wmi_association ns=\"a\" parentClass=\"p\"><class1 pathAttr=\"x\"/></wmi_association>", 0},
        {"<wmi_association ns=\"a\" parentClass=\"p\"><class1/><class2 pathAttr=\"y\"/></wmi_association>", 0},
        {"<wmi_association parentClass=\"p\"><class1 pathAttr=\"x\"/><class2 pathAttr=\"y\"/></wmi_association>", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        // A list and a trace of its own for each element keep the count and the message from being
        // satisfied by an earlier case.
        FreshClassList list;
        TraceCapture trace("ERROR");
        configure(string("<agent>") + c.element + "</agent>");
        EXPECT_EQ(list.classes().size(), c.tables);
        if (c.tables == 0) {
            EXPECT_NE(trace.text().find("no table is made for it"), string::npos) << trace.text();
        }
    }
}

}  // namespace

namespace {

// wine serves one association class whose references are full paths: the
// logical disks with the partitions they lie on.
TEST(AssociationUnderWine, LogicalDisksJoinedWithTheirPartitions) {
    // No FakeWmi is created here, so the calls go to the platform's own COM; the destructor of an
    // earlier double has put those back.
    FreshClassList real;
    configure(
        "<agent><wmi_association app=\"KZY\" ag=\"ASSOC\" ns=\"root\\cimv2\" "
        "parentClass=\"Win32_LogicalDiskToPartition\"><class1 pathAttr=\"Antecedent\">" +
        metric("DeviceID", "STRING_DATA") + "</class1><class2 pathAttr=\"Dependent\">" + metric("Size", "RATE_DATA") +
        metric("DeviceID", "STRING_DATA") + "</class2></wmi_association></agent>");
    ASSERT_EQ(real.classes().size(), 1u);
    WMIAssociationGroup* disks = dynamic_cast<WMIAssociationGroup*>(real.classes()[0]);
    collectOnce(disks);
    EXPECT_EQ(outcomeOf(disks), "0/0");
    bool found = false;
    // A matching row reads Disk #0, Partition #0|size|C: with the size left open. The length is
    // tested before the subtraction, which would wrap round on a row shorter than three
    // characters.
    for (const string& row : rowsOf(disks))
        found = found ||
                (row.rfind("Disk #0, Partition #0|", 0) == 0 && row.size() > 3 && row.substr(row.size() - 3) == "|C:");
    EXPECT_TRUE(found) << ::testing::PrintToString(namedRowsOf(disks));
}

}  // namespace
