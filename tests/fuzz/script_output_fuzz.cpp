// Fuzz target for a script table's output: the line reader, the line
// splitter and the rows made of them (ShellQueryClass::addRows), for a table
// of a text, a number and a rate column, its output taken as UTF-8 and as
// local text. The input's first line is the separator text, the rest the
// command's output. Beyond crashes and sanitizer reports it checks that
//   - every line read is non-empty, holds no line feed or NUL and fits the
//     buffer;
//   - no field holds a separator character, and no more fields come than asked;
//   - every row kept has one value per column, and no more rows are kept than
//     there are lines.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/baseservices/zvw.h"
#include "query_classes/script/ScriptOutput.h"
#include "query_classes/script/ShellQueryClass.h"
#include "results/Metric.h"
#include "results/ResultInstance.h"

namespace {

std::unique_ptr<ShellQueryClass> table(const std::string& separators, bool utf8) {
    auto c = std::make_unique<ShellQueryClass>("FZ", "Fuzzed", "true", separators.c_str(), "Fuzzed", utf8);
    const struct {
        const char* name;
        RAW_METRIC_TYPE type;
    } columns[] = {{"Name", STRING_DATA}, {"Count", NUMERIC_DATA}, {"Total", RATE_DATA}};
    for (const auto& column : columns) {
        Metric* m = new Metric();
        m->setVWRKName(column.name);
        m->setMetricName(column.name);
        m->setRawMetricType(column.type);
        c->addMetricObject(m);
    }
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    UTL1_PutEnv("ZVW_TLG1=NONE >/dev/null");  // short and long lines are the normal case here
    TLG1_Reconfigure();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t newline = input.find('\n');
    std::string separators = input.substr(0, newline);
    separators = separators.substr(0, strnlen(separators.c_str(), separators.size()));
    std::string output = newline == std::string::npos ? "" : input.substr(newline + 1);

    size_t lines = 0;
    ScriptOutput::LineReader reader(output.data(), output.size());
    for (std::string line; reader.next(&line); lines++) {
        if (line.empty() || line.find_first_of(std::string("\n\0", 2)) != std::string::npos ||
            line.size() > ScriptOutput::kMaxLineLength)
            abort();
        for (size_t max : {(size_t)0, (size_t)3, (size_t)64}) {
            std::vector<std::string> fields = ScriptOutput::splitLine(line, separators.c_str(), max);
            if (fields.size() > max) abort();
            for (const std::string& field : fields)
                if (!separators.empty() && field.find_first_of(separators) != std::string::npos) abort();
        }
    }

    for (bool utf8 : {true, false}) {
        std::unique_ptr<ShellQueryClass> t = table(separators, utf8);
        MutexLock sample(&t->sampleLock());
        int kept = t->addRows(output.data(), output.size(), utf8);  // read once as cut at the bound
        if (kept != t->getResultInstanceCount() || (size_t)kept > lines) abort();
        ListCursor rows = t->getResultInstanceListCursor();
        for (rows.setToFirst(); rows.hasMoreElements(); rows.setToNext())
            if (static_cast<ResultInstance*>(rows.getCurrentElement())->getActualMetricCount() != 3) abort();
    }
    return 0;
}
