// ExpressionColumns: see ExpressionColumns.h.
#include "results/ExpressionColumns.h"

#include <string.h>

#include <memory>

#include "results/ResultInstance.h"
#include "results/ResultMetric.h"

int ExpressionColumns::add(const char* name) {
    if (name == nullptr) name = "";
    for (size_t i = 0; i < names.size(); i++) {
        if (strcmp(names[i], name) == 0) return (int)i;
    }
    names.push_back(name);
    values.push_back(nullptr);
    traced.push_back(false);
    return (int)names.size() - 1;
}

inline bool ExpressionColumns::visit(Walk& walk, ResultMetric* value) {
    int at = walk.step++;
    if (at == (int)matchedAt.size()) matchedAt.push_back(-1);  // a wider row than before
    const char* name = value->getVWRKMetricName();
    if (name == nullptr) return true;  // found by no name, as in getMetric

    int expected = matchedAt[(size_t)at];
    int match = -1;
    // The names are distinct: a value matching its remembered name matches no other.
    if (expected >= 0 && walk.values[expected] == nullptr && strcmp(walk.names[expected], name) == 0) {
        match = expected;
    } else {
        for (int i = 0; i < walk.count; i++) {
            // Most names differ in their first byte: no call for those.
            const char* candidate = walk.names[i];
            if (walk.values[i] == nullptr && candidate[0] == name[0] && strcmp(candidate, name) == 0) {
                match = i;
                break;
            }
        }
        matchedAt[(size_t)at] = match;
    }
    if (match < 0) return true;
    walk.values[match] = value;
    return --walk.missing > 0;
}

void ExpressionColumns::find(ResultInstance* row, bool untraced) {
    lastRow = row;
    for (ResultMetric*& v : values) v = nullptr;
    if (row == nullptr || names.empty()) return;
    // getMetric's order: derived values from the last, then values from the
    // last. The walk's state stays in locals: a compare call would make every
    // member read again.
    Walk walk{names.data(), values.data(), (int)names.size(), 0, (int)names.size()};
    for (int i = row->getDerivedMetricCount() - 1; i >= 0; i--) {
        if (!visit(walk, row->getDerivedMetric(i))) return;
    }
    for (ResultMetric* m = row->getLastMetric(); m != nullptr;) {
        if (!visit(walk, m)) return;
        m = static_cast<ResultMetric*>(untraced ? m->getPrevElementUntraced() : m->getPrevElement());
    }
}
