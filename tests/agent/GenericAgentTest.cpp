// Framework request objects: columns, request information, filters and the
// sample path, through the framework stand-in's own request class.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "agent/AttributeGroupMeta.h"
#include "agent/AttributeMeta.h"
#include "agent/GenericAgent.h"
#include "agent/GenericAgentManager.h"
#include "platform/framework/RequestRows.h"
#include "platform/framework/ymf.h"
#include "tests/agent/CoreTestSupport.h"
#include "tests/foundation/TraceCapture.h"

namespace {

// Takes framework requests through their whole life. The fixture loads this metadata, gives both
// groups a recording query class and creates their managers; open() then has a manager build a
// request from a filled RequestDetail. The tests offer it rows or let it sample, and compare the
// pending rows and what the query class recorded. Expected offsets, the row size of 50 and the
// request information follow from these attributes and receive_req names, so a change here moves
// them.
const char kMetadata[] =
    "<metadata>"
    "<ag name=\"Comp\" table=\"TCOMP\">"
    "<receive_req name=\"_REQ_TYPE\"/><receive_req name=\"ServerName\"/><receive_req name=\"Count\"/>"
    "<attr name=\"ServerName\" type=\"1\" size=\"8\"/>"
    "<attr name=\"Count\" type=\"0\" size=\"4\"/>"
    "<attr name=\"Small\" type=\"0\" size=\"2\"/>"
    "<attr name=\"-Hidden\" type=\"1\" size=\"4\"/>"
    "<attr name=\"Label\" type=\"2\" size=\"4\"/>"
    "</ag>"
    "<ag name=\"Plain\" table=\"TPLAIN\"><receive_req name=\"ServerName\"/>"
    "<attr name=\"ServerName\" type=\"1\" size=\"8\"/><attr name=\"Count\" type=\"0\" size=\"4\"/></ag>"
    "</metadata>";

// One condition of a request in short form. The fields code, flags and alternate matter only to
// the PARMA cases; text() and number() leave them neutral.
struct Filter {
    const char* column;
    _IntfOper oper;
    const char* text;  // null: integer filter with number
    long long number;
    int code;
    int flags;
    const char* alternate;
};

Filter text(const char* column, const char* value) { return {column, IntfOper_EQ, value, 0, 0, 0, ""}; }
Filter number(const char* column, _IntfOper oper, long long value) { return {column, oper, nullptr, value, 0, 0, ""}; }

// Builds the request description the framework would pass in, taking application and table from
// the metadata so that they match the manager's.
RequestDetail detailFor(const AttributeGroupMeta* meta, int kind, const std::vector<Filter>& filters,
                        int history = 0) {
    RequestDetail detail;
    // Zeroing starts filterCount at 0, which the loop below counts up from, and leaves unused
    // fields empty.
    memset(&detail, 0, sizeof detail);
    snprintf(detail.application, sizeof detail.application, "%s", meta->getApplication());
    snprintf(detail.table, sizeof detail.table, "%s", meta->getTable());
    detail.sampleType = kind;
    detail.historyRequest = history;
    for (const Filter& f : filters) {
        FilterElement& e = detail.filters[detail.filterCount++];
        snprintf(e.columnName, sizeof e.columnName, "%s", f.column);
        snprintf(e.alternateName, sizeof e.alternateName, "%s", f.alternate);
        e.oper = f.oper;
        e.code = f.code;
        e.flags = f.flags;
        if (f.text != nullptr) {
            e.dataType = YMF_DATA_TEXT;
            // The value is copied without its terminator; valueLength tells where it ends.
            e.valueLength = (int)strlen(f.text);
            memcpy(e.value, f.text, strlen(f.text));
        } else {
            int64_t wide = f.number;
            e.dataType = YMF_DATA_INT32;
            e.valueLength = 4;
            memcpy(e.value, &wide, sizeof wide);
        }
    }
    return detail;
}

class GenericAgentTest : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, so config_ has to stand before comp_
    // and plain_, which are looked up in it.
    GenericAgentTest() : config_(kMetadata), comp_(config_.group("Comp")), plain_(config_.group("Plain")) {}

    // A failed ASSERT here keeps the test body from running, so the tests can use both groups
    // without checking them again.
    void SetUp() override {
        ASSERT_NE(comp_, nullptr);
        ASSERT_NE(plain_, nullptr);
        comp_->setQuery(&compClass_);
        plain_->setQuery(&plainClass_);
        // open() gets its manager from the metadata, and this call is what creates one there. It
        // has to come before the first request.
        ASSERT_NE(newGenericAgent(comp_->getApplication(), comp_->getTable(), comp_), nullptr);
        ASSERT_NE(newGenericAgent(plain_->getApplication(), plain_->getTable(), plain_), nullptr);
    }

    // Opens a request the caller owns; destroying it ends the request and withdraws its request
    // information. The detail and context are locals, gone on return, so the request must not
    // depend on them afterwards.
    std::unique_ptr<GenericAgent> open(AttributeGroupMeta* meta, int kind, const std::vector<Filter>& filters,
                                       int history = 0) {
        RequestDetail detail = detailFor(meta, kind, filters, history);
        ContextInfo context = {0};
        return std::unique_ptr<GenericAgent>(
            static_cast<GenericAgent*>(meta->getManager()->CreateQwegn(&detail, &context)));
    }

    // Builds a finished Comp row as a query class would deliver it. Attribute 0 is ORIGINNODE,
    // which the metadata adds by itself. The writers pad with blanks, so "srv1" fills its 8-byte
    // column as four letters and four blanks, and filters have to match that form.
    std::string row(const char* server, int count, int small, const char* label) {
        std::string r(comp_->getRowSize(), '\0');
        DVClientClass::putString(&r[0], comp_->getAttribute(0), "origin", false);
        DVClientClass::putString(&r[0], comp_->findAttribute("ServerName"), server, false);
        DVClientClass::putInt(&r[0], comp_->findAttribute("Count"), count);
        DVClientClass::putInt(&r[0], comp_->findAttribute("Small"), small);
        DVClientClass::putString(&r[0], comp_->findAttribute("Label"), label, false);
        return r;
    }

    // Returns a copy taken while the lock is held, so the caller can compare it without holding
    // the mutex.
    static std::vector<std::string> inserted(GenericAgent* request) {
        MutexLock hold(&request->Rows()->mutex);
        return request->Rows()->pending;
    }

    // Declared before the config: the metadata (and its managers) go first.
    RecordingQueryClass compClass_{"Comp"};
    RecordingQueryClass plainClass_{"Plain"};
    LoadedConfig config_;
    AttributeGroupMeta* comp_;
    AttributeGroupMeta* plain_;
};

// The hidden attribute between Small and Label takes no space: Small ends at 46 and Label starts
// there, which makes the row 46 + 4 = 50 bytes. An integer column's reported type depends on its
// width, so Count and Small differ though both are type 0.
TEST_F(GenericAgentTest, ColumnsAreTheVisibleAttributesInLayoutOrder) {
    auto request = open(comp_, IntfSampleType_demand, {});
    ASSERT_EQ(request->NumColumns(), 5u);
    struct Expected {
        const char* name;
        int offset, length, type;
    } expected[] = {{"ORIGINNODE", 0, 32, YMF_TYPE_TEXT},
                    {"ServerName", 32, 8, YMF_TYPE_TEXT},
                    {"Count", 40, 4, YMF_TYPE_INT},
                    {"Small", 44, 2, YMF_TYPE_INT16},
                    {"Label", 46, 4, YMF_TYPE_TEXT2}};
    for (int i = 0; i < 5; i++) {
        ColumnInfo info;
        memset(&info, 0, sizeof info);
        ASSERT_EQ(request->GetColumnInfo(&info, i), 0u);
        EXPECT_STREQ(info.name, expected[i].name);
        EXPECT_EQ(info.offset, expected[i].offset);
        EXPECT_EQ(info.length, expected[i].length);
        EXPECT_EQ(info.type, expected[i].type);
    }
    ColumnInfo info;
    // Valid indexes run from 0 to 4. The one just past the end and a negative one are refused with
    // the same status.
    EXPECT_EQ(request->GetColumnInfo(&info, 5), 554041351u);
    EXPECT_EQ(request->GetColumnInfo(&info, -1), 554041351u);
    EXPECT_EQ(request->RowSize(), 50);
}

// Only names in the group's receive_req list are passed on, so a filter on Small leaves no trace.
// The pair carries the value but not the operator: Count greater than -42 becomes Count=-42.
// Either nonzero history value used here makes the request a historical situation. Of the two
// PARMA filters only the one with flag 0x40 yields a pair, under its alternate name.
TEST_F(GenericAgentTest, RequestInformationIsTheRequestKindThenTheNamedFilterValues) {
    struct Case {
        const char* what;
        int kind;
        int history;
        std::vector<Filter> filters;
        const char* expected;
    } cases[] = {
        {"demand, text filter", IntfSampleType_demand, 0, {text("ServerName", "srv1")},
         " _REQ_TYPE=DEMAND ServerName=srv1"},
        {"situation", IntfSampleType_situation, 0, {}, " _REQ_TYPE=NON_HISTORICAL_SITUATION"},
        {"historical situation", IntfSampleType_situation, 2, {}, " _REQ_TYPE=HISTORICAL_SITUATION"},
        {"historical event", IntfSampleType_event, 1, {}, " _REQ_TYPE=HISTORICAL_SITUATION"},
        {"interval counts as demand", IntfSampleType_interval, 0, {}, " _REQ_TYPE=DEMAND"},
        {"integer filter as decimal text", IntfSampleType_demand, 0, {number("Count", IntfOper_GT, -42)},
         " _REQ_TYPE=DEMAND Count=-42"},
        {"a column filtered twice gives two pairs, unnamed columns none", IntfSampleType_demand, 0,
         {text("ServerName", "a"), number("Small", IntfOper_EQ, 1), text("ServerName", "b")},
         " _REQ_TYPE=DEMAND ServerName=a ServerName=b"},
        {"PARMA stands for its alternate column", IntfSampleType_demand, 0,
         {{"PARMA", IntfOper_EQ, "srv9", 0, 300, 0x40, "ServerName"}, {"PARMA", IntfOper_EQ, "x", 0, 300, 0, "ServerName"}},
         " _REQ_TYPE=DEMAND ServerName=srv9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one query class, so its records are emptied before each.
        compClass_.infos.clear();
        compClass_.removed.clear();
        // Kept outside the inner block because the withdrawal can only be checked once the request
        // is gone.
        std::string id;
        {
            auto request = open(comp_, c.kind, c.filters, c.history);
            id = request->getRequestId();
            ASSERT_EQ(compClass_.infos.size(), 1u);
            EXPECT_EQ(compClass_.infos[0], id + ":" + c.expected);
            EXPECT_TRUE(compClass_.removed.empty());
        }
        // The information is withdrawn exactly once, under the id it was given with.
        EXPECT_EQ(compClass_.removed, std::vector<std::string>{id});
    }
}

// Plain asks for ServerName alone, while the filter is on Count and the request kind was not asked
// for either. With no pair to pass on, the query class is neither given information nor told to
// remove any.
TEST_F(GenericAgentTest, NoRequestInformationWithoutMatchingNames) {
    auto request = open(plain_, IntfSampleType_situation, {number("Count", IntfOper_EQ, 3)});
    // Destroyed before the checks, so that a removal call without a matching set would be
    // recorded.
    request.reset();
    EXPECT_TRUE(plainClass_.infos.empty());
    EXPECT_TRUE(plainClass_.removed.empty());
}

TEST_F(GenericAgentTest, RequestIdsAreUniqueAmongOpenRequests) {
    std::vector<std::unique_ptr<GenericAgent>> requests;
    std::vector<std::string> ids;
    for (int i = 0; i < 50; i++) {
        // All fifty stay open in the vector, since ids are only compared among requests that live
        // at the same time.
        requests.push_back(open(plain_, IntfSampleType_demand, {}));
        ids.push_back(requests.back()->getRequestId());
        EXPECT_EQ(ids.back().size(), 8u);
        EXPECT_EQ(ids.back().find_first_not_of("0123456789ABCDEF"), std::string::npos);
    }
    // std::unique finds only neighbouring duplicates, hence the sort.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
}

// AddData answers 2 for a row it drops and 0 for one it keeps. All conditions must hold: both rows
// have Small equal to 7, so ServerName decides that case. Interval samples filter like situations,
// although their request information says DEMAND. Demand samples keep even rows that match no
// condition.
TEST_F(GenericAgentTest, SituationSamplesDropRowsThatFailDemandSamplesKeepAll) {
    std::string low = row("srv1", 1, 7, "aa");
    std::string high = row("srv2", 5, 7, "bb");
    struct Case {
        int kind;
        std::vector<Filter> filters;
        unsigned long lowResult;
        std::vector<std::string> rows;
    } cases[] = {
        {IntfSampleType_situation, {number("Count", IntfOper_GT, 3)}, 2, {high}},
        {IntfSampleType_interval, {number("Count", IntfOper_GT, 3), text("Label", "bb")}, 2, {high}},
        {IntfSampleType_situation, {number("Small", IntfOper_EQ, 7), text("ServerName", "srv2")}, 2, {high}},
        {IntfSampleType_situation, {}, 0, {low, high}},
        {IntfSampleType_demand, {number("Count", IntfOper_GT, 3), text("ServerName", "none")}, 0, {low, high}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // A new request for each case, so the pending rows start empty.
        auto request = open(comp_, c.kind, c.filters);
        EXPECT_EQ(request->AddData(&low[0], (int)low.size()), c.lowResult);
        EXPECT_EQ(request->AddData(&high[0], (int)high.size()), 0u);
        EXPECT_EQ(inserted(request.get()), c.rows);
    }
}

TEST_F(GenericAgentTest, TakeSampleCollectsOnlyWhenExpiredAndInsertsTheClassRows) {
    compClass_.rows = {row("srv1", 1, 0, "a"), row("srv2", 9, 0, "b")};
    // The limit is inclusive: the row with Count 9 stays and the one with 1 is dropped.
    auto first = open(comp_, IntfSampleType_situation, {number("Count", IntfOper_GE, 9)});
    first->TakeSample();
    EXPECT_EQ(inserted(first.get()), std::vector<std::string>{compClass_.rows[1]});
    EXPECT_EQ(compClass_.origin, EGN_GetOriginnode());
    // The collection time belongs to the query class, not the request, so this request finds fresh
    // data although it never sampled before. It gets both rows, as demand samples are not
    // filtered.
    auto second = open(comp_, IntfSampleType_demand, {});
    second->TakeSample();
    EXPECT_EQ(inserted(second.get()), compClass_.rows);
    EXPECT_EQ(compClass_.collections, 1);  // the second sample is served from the cache
}

// A manager may be made without metadata. Its requests must then answer every call below
// harmlessly: no columns, row size 0, no exception, and a sample that only traces an error.
TEST(GenericAgentWithoutMetadataTest, ReportsNoColumnsAndSamplesNothing) {
    // Capturing starts before the manager is made, so messages from its construction are included.
    TraceCapture trace("ERROR");
    GenericAgentManager manager("APP", "NOMETA", nullptr);
    RequestDetail detail;
    memset(&detail, 0, sizeof detail);
    snprintf(detail.application, sizeof detail.application, "APP");
    snprintf(detail.table, sizeof detail.table, "NOMETA");
    detail.sampleType = IntfSampleType_demand;
    ContextInfo context = {0};
    std::unique_ptr<qwegn> request(manager.CreateQwegn(&detail, &context));
    EXPECT_EQ(request->NumColumns(), 0u);
    ColumnInfo info;
    EXPECT_EQ(request->GetColumnInfo(&info, 0), 554041351u);
    request->TakeSample();
    EXPECT_EQ(request->RowSize(), 0);
    char row[8] = "";
    EXPECT_EQ(request->ColumnIsException(row, const_cast<char*>("X"), IntfOper_EQ, row), 0u);
    EXPECT_EQ(manager.EventArrived(row, 8), 1u);
    // A missing application name is refused with a null result and a trace message.
    EXPECT_EQ(newGenericAgent(nullptr, "T", nullptr), nullptr);
    std::string text = trace.text();
    EXPECT_NE(text.find("Error: coInfo not set for application <APP> table <NOMETA>"), std::string::npos);
    EXPECT_NE(text.find("Error: _coInfo was NULL."), std::string::npos);
    EXPECT_NE(text.find("Missing applName or table name"), std::string::npos);
}

}  // namespace
