// The shape the query-class element parsers share: a class per element with
// its metric columns, other children passed on, an element inside an open
// one (closing the outer one, or joining it), a start tag that makes no
// class, and a class with no query-class list to join.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "agent/DVClientClassList.h"
#include "query_classes/QueryClassXMLConfigParser.h"
#include "tests/foundation/TraceCapture.h"
#include "tests/results/ResultsTestSupport.h"

namespace {

// Loads small XML configurations and compares the query classes they leave behind, written as
// short texts. Two parser objects at namespace scope, one for each nesting mode, exist before the
// tests run, and no test calls them by name. Parsed installs a class list, loads the
// configuration, keeps the trace, then turns each class in the list into text and deletes it. The
// tests look only at those texts and that trace.
class ShapeClass : public ResultsManager {
public:
    explicit ShapeClass(const char* ag) : ResultsManager("TST", ag, DV_CUSTOM) {}
    void printResults() override {}
    void internalCollectData(char*) override {}
    char* getPerfObjectName() override { return getAttributeGroup(); }
    PERF_OBJECT_STATUS getPerfObjectStatus() override { return PERF_OBJECT_ACTIVE; }
    PERF_OBJECT_ERROR_CODE getPerfErrorCode() override { return OBJECT_ACTIVE; }

    std::vector<std::string> children;  // the names of the other children, in order
};

// Makes a class of each element with an ag; records the other children.
class ShapeParser : public QueryClassXMLConfigParser<ShapeClass> {
public:
    ShapeParser(const char* element, Nesting nesting) : QueryClassXMLConfigParser(element, nesting) {}

private:
    // Null here is how a start tag makes no class: the element without an ag in the cases below
    // relies on it, and its metric and index children must then go nowhere.
    ShapeClass* makeQueryClass(HashMap* attributes) override {
        const char* ag = attribute(attributes, "ag");
        return ag != nullptr ? new ShapeClass(ag) : nullptr;
    }
    void addChild(ShapeClass* queryClass, const char* name, HashMap*) override {
        queryClass->children.push_back(name);
    }
};

// The two objects differ in element name as well as in nesting mode, so a case picks its mode by
// the element it writes.
ShapeParser closing("shape_closing", ShapeParser::Nesting::CloseOuter);
ShapeParser keeping("shape_keeping", ShapeParser::Nesting::KeepOuter);

// A class as "group:column,column/child,child".
std::string shown(DVClientClass* c) {
    // Holds only for classes that ShapeParser made, since the children are read through the cast
    // pointer.
    ShapeClass* shape = dynamic_cast<ShapeClass*>(c);
    std::string text = c->getAttributeGroup() + std::string(":");
    ListCursor metrics = shape->getMetricCursor();
    bool first = true;
    // The flag changes in the loop step, after the body has used it, so the first column gets no
    // comma. Columns X and Y with child index give "A:X,Y/index".
    for (metrics.setToFirst(); metrics.hasMoreElements(); metrics.setToNext(), first = false)
        text += (first ? "" : ",") + std::string(static_cast<Metric*>(metrics.getCurrentElement())->getVWRKMetricName());
    text += "/";
    for (size_t i = 0; i < shape->children.size(); i++) text += (i > 0 ? "," : "") + shape->children[i];
    return text;
}

struct Parsed {
    DVClientClassList classes;
    std::vector<std::string> made;
    std::string trace;

    explicit Parsed(const std::string& elements, bool withList = true) {
        {
            // The inner block ends the scoped list and the capture before the classes are read;
            // classes itself is a member and outlives both.
            ScopedQueryClassList scoped(withList ? &classes : nullptr);
            TraceCapture capture("ERROR");
            LoadedConfig config("<agent>" + elements + "</agent>");
            EXPECT_TRUE(config.loaded());
            trace = capture.text();
        }
        // Pointers are gathered first, so the cursor has finished its walk before the first class
        // is deleted.
        std::vector<DVClientClass*> all;
        ListCursor c = classes.getClassListCursor();
        for (c.setToFirst(); c.hasMoreElements(); c.setToNext())
            all.push_back(static_cast<DVClientClass*>(c.getCurrentElement()));
        for (DVClientClass* queryClass : all) {
            made.push_back(shown(queryClass));
            delete queryClass;
        }
    }
};

// In both nested cases metric Z follows the inner end tag and appears in no expected text: that
// end tag leaves no class open, whether the inner element had its own class or joined the outer
// one.
TEST(QueryClassXMLConfigParserTest, WhatEachElementMakes) {
    struct Case {
        const char* what;
        std::string elements;
        std::vector<std::string> made;
        const char* traced;  // null: nothing in particular
    } cases[] = {
        {"one class with its columns and its other children",
         "<shape_closing ag=\"A\"><metric name=\"X\"/><index/><metric name=\"Y\"/></shape_closing>", {"A:X,Y/index"},
         nullptr},
        {"a start tag that makes no class: its children go nowhere",
         "<shape_closing><metric name=\"X\"/><index/></shape_closing><shape_closing ag=\"B\"/>", {"B:/"}, nullptr},
        {"an element inside an open one closes the outer one first",
         "<shape_closing ag=\"Outer\"><metric name=\"X\"/><shape_closing ag=\"Inner\"><metric name=\"Y\"/>"
         "</shape_closing><metric name=\"Z\"/></shape_closing>",
         {"Outer:X/", "Inner:Y/"},
         "ERROR: shape_closing element inside shape_closing element for Outer - closing the outer one first"},
        {"or, where the element says so, it joins the outer one",
         "<shape_keeping ag=\"Outer\"><metric name=\"X\"/><shape_keeping ag=\"Inner\"><metric name=\"Y\"/>"
         "</shape_keeping><metric name=\"Z\"/></shape_keeping>",
         {"Outer:X,Y/"}, nullptr},
    };
    for (const Case& c : cases) {
        Parsed p(c.elements);
        EXPECT_EQ(p.made, c.made) << c.what;
        if (c.traced != nullptr) {
            // A search, not a comparison, so other traced text around the message does not fail
            // the case.
            EXPECT_NE(p.trace.find(c.traced), std::string::npos) << c.what << "\n" << p.trace;
        }
    }
}

TEST(QueryClassXMLConfigParserTest, WithoutAQueryClassListTheClassIsDeletedAndTraced) {
    // With false the member list is never installed and stays empty, so the trace is what shows
    // that the class got as far as joining a list.
    Parsed p("<shape_closing ag=\"Lost\"><metric name=\"X\"/></shape_closing>", false);
    EXPECT_TRUE(p.made.empty());
    EXPECT_NE(p.trace.find("no query-class list for attr group Lost"), std::string::npos) << p.trace;
}

}  // namespace
