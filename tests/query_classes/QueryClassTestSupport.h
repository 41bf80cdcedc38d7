// Shared by the query-class tests: a class's result set as texts, and a
// fresh query-class list for configuration tests.
#pragma once

#include <string>
#include <vector>

#include "agent/AgentMain.h"
#include "agent/DVClientClass.h"
#include "agent/DVClientClassList.h"
#include "foundation/UTF8String.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"
#include "results/ResultsManager.h"

// One value as ymfctl would show it.
inline std::string valueText(const ResultMetric* value) {
    if (value->isUTF8String()) return value->getUTF8StringData()->getUTF8Value();
    if (value->isString()) return value->getStringValue() != nullptr ? value->getStringValue() : "";
    if (value->isNumber64()) return std::to_string(value->getMetricValue64());
    if (value->isNumberU64()) return std::to_string(value->getMetricValueU64());
    return std::to_string(value->getMetricValue());
}

// Every row of the class's result set: its values joined by "|".
inline std::vector<std::string> rowsOf(ResultsManager* queryClass) {
    std::vector<std::string> rows;
    MutexLock sample(&queryClass->sampleLock());
    ListCursor cursor = queryClass->getResultInstanceListCursor();
    for (cursor.setToFirst(); cursor.hasMoreElements(); cursor.setToNext()) {
        ResultInstance* row = static_cast<ResultInstance*>(cursor.getCurrentElement());
        std::string text;
        bool first = true;
        ListCursor values = row->getResultMetricList();
        for (values.setToFirst(); values.hasMoreElements(); values.setToNext(), first = false)
            text += (first ? "" : "|") + valueText(static_cast<ResultMetric*>(values.getCurrentElement()));
        rows.push_back(text);
    }
    return rows;
}

// While alive, the process's query-class list is a fresh one; its classes
// are deleted with it.
class FreshClassList {
public:
    FreshClassList() : saved_(queryClassList) { queryClassList = new DVClientClassList(); }
    ~FreshClassList() {
        ListCursor classes = queryClassList->getClassListCursor();
        std::vector<DVClientClass*> all;
        for (classes.setToFirst(); classes.hasMoreElements(); classes.setToNext())
            all.push_back(static_cast<DVClientClass*>(classes.getCurrentElement()));
        for (DVClientClass* c : all) delete c;
        delete queryClassList;
        queryClassList = saved_;
    }
    FreshClassList(const FreshClassList&) = delete;
    FreshClassList& operator=(const FreshClassList&) = delete;

    std::vector<DVClientClass*> classes() const {
        std::vector<DVClientClass*> all;
        ListCursor cursor = queryClassList->getClassListCursor();
        for (cursor.setToFirst(); cursor.hasMoreElements(); cursor.setToNext())
            all.push_back(static_cast<DVClientClass*>(cursor.getCurrentElement()));
        return all;
    }

private:
    DVClientClassList* saved_;
};
