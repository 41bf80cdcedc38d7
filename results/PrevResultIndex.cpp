// PrevResultIndex: see PrevResultIndex.h.
#include "results/PrevResultIndex.h"

#include "results/PrevResultInstance.h"

// Links records of equal name into lists of positions, so take pops the head of a list instead of
// walking the chain. The map's keys view the records' own names, so the records must outlive the
// index.
PrevResultIndex::PrevResultIndex(PrevResultInstance* head) {
    for (PrevResultInstance* r = head; r != nullptr; r = static_cast<PrevResultInstance*>(r->getNextElement()))
        records.push_back(r);
    next.assign(records.size(), -1);
    first.reserve(records.size());
    // From the last, so that each name ends up at its first record.
    for (size_t i = records.size(); i-- > 0;) {
        auto found = first.emplace(std::string_view(records[i]->getInstanceName()), (long)i);
        if (found.second) continue;
        // For names A, B, A, position 0 gets next 2 and becomes A's head; take("A") then gives 0,
        // 2 and null.
        next[i] = found.first->second;
        found.first->second = (long)i;
    }
}

PrevResultInstance* PrevResultIndex::take(const char* name) {
    auto found = first.find(std::string_view(name));
    if (found == first.end() || found->second < 0) return nullptr;
    long i = found->second;
    found->second = next[(size_t)i];
    return records[(size_t)i];
}
