// SNMPWalk: see SNMPWalk.h.
#include "query_classes/snmp_query/SNMPWalk.h"

#include <stdio.h>

#include "platform/baseservices/zvw.h"
#include "snmp_dp/engine/snmp_api.h"

namespace {

// Orders the sub-identifiers of a after aBase against those of b after bBase
// as OIDs are ordered: -1, 0 or 1.
int compareSuffix(const snmp_container* a, uint32_t aBase, const snmp_container* b, uint32_t bBase) {
    const uint32_t* x = snmp_value_words(a) + aBase;
    const uint32_t* y = snmp_value_words(b) + bBase;
    uint32_t n = a->size_in_use - aBase, m = b->size_in_use - bBase;
    for (uint32_t i = 0; i < n && i < m; i++)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return n == m ? 0 : n < m ? -1 : 1;
}

// The name of b becomes column followed by the sub-identifiers of row after
// rowBase; false when memory ran out (b unchanged).
bool setName(snmp_varBind* b, const snmp_container* column, const snmp_container* row, uint32_t rowBase) {
    snmp_container* name = snmp_copy_container_value(nullptr, column);
    if (name != nullptr && row != nullptr && row->size_in_use > rowBase)
        name = snmp_expand_oid_container_by_int(name, snmp_value_words(row) + rowBase, row->size_in_use - rowBase);
    if (name == nullptr) return false;
    snmp_free_container(b->name);
    b->name = name;
    return true;
}

}  // namespace

SNMPWalk::SNMPWalk(const snmp_request* columns, int count, bool table)
    : columns_(columns),
      count_(count > 0 ? count : 0),
      table_(table),
      done_(count_, false),
      values_(count_, nullptr) {}

const snmp_container* SNMPWalk::nameOf(const snmp_request* r, int k) {
    return r != nullptr && k >= 0 && (uint32_t)k < r->varbind_count ? r->varbinds[k].name : nullptr;
}

const snmp_container* SNMPWalk::valueOf(const snmp_request* r, int k) {
    return r != nullptr && k >= 0 && (uint32_t)k < r->varbind_count ? r->varbinds[k].value : nullptr;
}

const snmp_container* SNMPWalk::value(int k) const { return k >= 0 && k < count_ ? values_[k] : nullptr; }

SNMPWalk::Answered SNMPWalk::readAnswer(const snmp_request* asked, const snmp_request* response, int* rowColumn) {
    TLG1_ENTER("SNMPWalk::readAnswer");
    const int n = count_;
    *rowColumn = -1;
    for (int k = 0; k < n; k++) values_[k] = nullptr;
    if (response->error_status == SNMP_ERR_NOSUCHNAME) {
        // An SNMPv1 agent at the end of its MIB refuses the whole request and
        // names the binding: every column that asked for that OID is done,
        // the others ask again. An index that names no binding (0, or past
        // the request's bindings) is no end but a broken agent: taking it
        // for the end of every column would pass the rows so far off as
        // the whole table.
        const int32_t index = response->error_index;
        if (index < 1 || index > n) {
            printf("Quit, error index %d names no binding\n", (int)index);
            TLG1_TRACE(TLG1_ERROR, "noSuchName with error index %d, of a request of %d bindings", (int)index, n);
            return Answered::Error;
        }
        printf("Done, assume endOfMibView\n");
        const snmp_container* end = nameOf(asked, index - 1);
        for (int k = 0; k < n; k++)
            if (end == nullptr || snmp_compare_oid_subids(nameOf(asked, k), end, 0) == 0) done_[k] = true;
    } else if (response->error_status != 0) {
        printf("Quit, unexpected error_status\n");
        TLG1_TRACE(TLG1_ERROR, "error status %d from the agent", (int)response->error_status);
        return Answered::Error;
    } else {
        for (int k = 0; k < n; k++) {
            if (done_[k]) continue;
            snmp_walk_step step = snmp_check_walk_step(columns_->varbinds[k].name, nameOf(asked, k),
                                                       nameOf(response, k), valueOf(response, k), 0);
            TLG1_TRACE(TLG1_DETAIL1, "Match for column %d - step=%d,", k, (int)step);
            if (step == SNMP_WALK_DISORDER) return Answered::Disorder;
            if (step != SNMP_WALK_NEXT) {
                done_[k] = true;
                continue;
            }
            // The row is the least index any column answered with: a column
            // answers for its own index only.
            if (*rowColumn < 0 ||
                (table_ && compareSuffix(nameOf(response, k), columns_->varbinds[k].name->size_in_use,
                                                nameOf(response, *rowColumn),
                                                columns_->varbinds[*rowColumn].name->size_in_use) < 0))
                *rowColumn = k;
        }
    }
    // In scalar mode the row is the first column's.
    if (!table_ && done_[0]) return Answered::End;
    if (*rowColumn < 0) {
        for (int k = 0; k < n; k++)
            if (!done_[k]) return Answered::Again;
        return Answered::End;
    }
    const snmp_container* row = nameOf(response, *rowColumn);
    const uint32_t rowBase = columns_->varbinds[*rowColumn].name->size_in_use;
    for (int k = 0; k < n; k++) {
        if (done_[k]) continue;
        if (table_ &&
            compareSuffix(nameOf(response, k), columns_->varbinds[k].name->size_in_use, row, rowBase) != 0) {
            TLG1_TRACE(TLG1_DETAIL1, "column %d has no entry in this row", k);
            continue;
        }
        values_[k] = valueOf(response, k);
    }
    return Answered::Row;
}

void SNMPWalk::prepareNext(snmp_request* next, const snmp_request* asked, int rowColumn) const {
    const int n = count_;
    if (next->varbind_count > (uint32_t)n) {
        // Bindings the agent added are not ours to ask for.
        for (uint32_t k = n; k < next->varbind_count; k++) {
            snmp_free_container(next->varbinds[k].name);
            snmp_free_container(next->varbinds[k].value);
            next->varbinds[k] = {0, nullptr, nullptr};
        }
        next->varbind_count = n;
    }
    const snmp_container* row = rowColumn >= 0 ? nameOf(next, rowColumn) : nullptr;
    const uint32_t rowBase = rowColumn >= 0 ? columns_->varbinds[rowColumn].name->size_in_use : 0;
    snmp_container* rowCopy = row != nullptr ? snmp_copy_container_value(nullptr, row) : nullptr;
    int first = -1;  // the first column still walking
    for (int k = 0; k < n; k++) {
        snmp_varBind* b = &next->varbinds[k];
        snmp_free_container(b->value);
        b->value = nullptr;
        set_null_value(b);
        if (done_[k]) continue;
        if (first < 0) first = k;
        // Every column asks from the row: its next answer is then the next
        // row's, or a later one's when it has no entry there. Without a row
        // (asked again) it asks what it asked.
        if (rowCopy != nullptr) setName(b, columns_->varbinds[k].name, rowCopy, rowBase);
        else setName(b, nameOf(asked, k), nullptr, 0);
    }
    // A column that is done asks what the first walking one asks, and its
    // answer is not read: it cannot end the request for the others.
    for (int k = 0; k < n && first >= 0; k++)
        if (done_[k]) setName(&next->varbinds[k], next->varbinds[first].name, nullptr, 0);
    snmp_free_container(rowCopy);
}
