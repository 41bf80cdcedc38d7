// Fuzz target for the formula parser. Beyond crashes and sanitizer reports
// it checks what the metric reader relies on:
//   - a parse gives a tree exactly when it succeeds (0), and 1 or 2 otherwise;
//   - the column count lies between 1 and the text's length plus one;
//   - a parsed tree can be calculated, twice (so `last` keeps history), on
//     a row of every value kind, for a numeric and a text column, and freed;
//   - parsing the same text again gives the same result and column.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "foundation/UTF8String.h"
#include "platform/baseservices/zvw.h"
#include "results/Expression.h"
#include "results/FormulaParser.h"
#include "results/Metric.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"

namespace {

Metric* column(const char* name, RAW_METRIC_TYPE type) {
    Metric* m = new Metric();
    m->setVWRKName(name);
    m->setMetricName(name);
    m->setRawMetricType(type);
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    UTL1_PutEnv("ZVW_TLG1=NONE >/dev/null");  // syntax errors are the normal case here
    TLG1_Reconfigure();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;  // deeper trees only test the stack size
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // a formula ends at its first NUL

    Expression* tree = nullptr;
    int taken = -1;
    int result = parseFormula(text.c_str(), &tree, &taken);
    if ((result == 0) != (tree != nullptr)) abort();
    if (result != 0 && result != 1 && result != 2) abort();
    if (taken < 1 || (size_t)taken > text.size() + 1) abort();

    Expression* again = nullptr;
    int takenAgain = -1;
    if (parseFormula(text.c_str(), &again, &takenAgain) != result || takenAgain != taken) abort();
    delete again;
    if (tree == nullptr) return 0;

    static Metric* a = column("a", NUMERIC_DATA);
    static Metric* b = column("b", NUMERIC_DATA);
    static Metric* c = column("c", NUMERIC_DATA);
    static Metric* s = column("s", STRING_DATA);
    static Metric* u = column("u", STRING_DATA);
    static Metric* numeric = column("x", NUMERIC_DATA);
    static Metric* textual = column("y", STRING_DATA);
    for (int round = 0; round < 2; round++) {
        ResultInstance row(round == 0 ? "first" : "second", 5);
        row.addMetric(new ResultMetric(a, round == 0 ? INT32_MIN : 7));
        row.addMetric(new ResultMetric(b, round == 0 ? INT64_MIN : (long long)-1));
        row.addMetric(new ResultMetric(c, round == 0 ? UINT64_MAX : 0ULL));
        row.addMetric(new ResultMetric(s, "text"));
        UTF8String* utf8 = new UTF8String();
        utf8->initFromUTF8String("\xc3\xbc");
        row.addMetric(new ResultMetric(u, utf8));
        tree->calculate(round == 0 ? numeric : textual, &row);
        if (tree->getType() < EXPR_NONE || tree->getType() > EXPR_LIST) abort();
        if (tree->getString() == nullptr) abort();
    }
    delete tree;
    return 0;
}
