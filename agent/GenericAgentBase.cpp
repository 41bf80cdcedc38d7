// GenericAgentBase: see GenericAgentBase.h.
#include "agent/GenericAgentBase.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "agent/AgentSecrets.h"
#include "agent/AttributeGroupMeta.h"
#include "agent/AttributeMeta.h"
#include "agent/RequestTable.h"
#include "platform/baseservices/zvw.h"

namespace {

// Answers the framework's questions about a table from the attribute group's metadata, reached
// through the manager. The constructor announces the row size, NumColumns gives the range of
// column numbers, and GetColumnInfo describes one column in that range. ColumnIsException finds a
// column by name and passes its bytes to the inherited comparison. The metadata is fetched through
// baseMeta on each call, and without it the answers fall back to 0 or the error code.
const unsigned long BAD_COLUMN = 554041351;  // 0x21060007
const int COUNT_WITH_META = 10;

// Types 1 and 2 are texts, and every other type is reported as an integer. Only a size of 2 gets
// its own code: a 4-byte and an 8-byte integer both become YMF_TYPE_INT, told apart by the length
// GetColumnInfo reports beside it.
int frameworkType(const AttributeMeta* attribute) {
    if (attribute->getType() == 1) return YMF_TYPE_TEXT;
    if (attribute->getType() == 2) return YMF_TYPE_TEXT2;
    return attribute->getSize() == 2 ? YMF_TYPE_INT16 : YMF_TYPE_INT;
}

// Values are signed and widened with their sign, so a single byte 0xFF reads as -1. memcpy is used
// because a column may start at an offset not aligned for its type. A size other than 1, 2, 4 or 8
// reads as 0.
long long readInteger(const char* data, int size) {
    switch (size) {
        case 1:
            return (signed char)data[0];
        case 2: {
            int16_t v;
            memcpy(&v, data, sizeof v);
            return v;
        }
        case 4: {
            int32_t v;
            memcpy(&v, data, sizeof v);
            return v;
        }
        case 8: {
            int64_t v;
            memcpy(&v, data, sizeof v);
            return v;
        }
        default:
            return 0;
    }
}

}  // namespace

// A null manager is accepted: the framework base then gets a null table, and baseMeta returns
// null, which leads to the settings for a table without metadata.
GenericAgentBase::GenericAgentBase(RequestDetail* detail, ContextInfo* context, RequestTable* manager)
    : qwegn(detail, context, manager != nullptr ? manager->frameworkTable() : nullptr), manager_(manager) {
    TLG1_ENTER("GenericAgentBase::GenericAgentBase");
    AttributeGroupMeta* meta = baseMeta();
    if (manager_ == nullptr) TLG1_TRACE(TLG1_ERROR, "Warning: GenericAgentManager pointer was NULL.\n");
    if (meta != nullptr) {
        SetRowSize(meta->getRowSize());
        SetCountSetting(COUNT_WITH_META);
    } else {
        SetRowSize(0);
        SetCountSetting(1);
    }
}

GenericAgentBase::~GenericAgentBase() {}

AttributeGroupMeta* GenericAgentBase::baseMeta() const { return manager_ != nullptr ? manager_->getMeta() : nullptr; }

void GenericAgentBase::PrintSelf() {
    TLG1_ENTER("GenericAgentBase::PrintSelf");
    if (!(tlg1Bits_ & TLG1_DETAIL)) return;
    TLG1_ALWAYS("%p handle=%ld manager=%p\n", static_cast<void*>(this), Handle(), static_cast<void*>(Manager()));
    TLG1_ALWAYS("\t::appl=%s,table=%s,interval=%d,samptype=%d\n", Detail()->application, Detail()->table,
                Interval() * 1000, SampleType());
    DumpThresholds();
}

unsigned long GenericAgentBase::NumColumns() {
    TLG1_ENTER("GenericAgentBase::NumColumns");
    AttributeGroupMeta* meta = baseMeta();
    if (meta == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "Error: coInfo not set for application <%s> table <%s>\n", Detail()->application,
                   Detail()->table);
        return 0;
    }
    return (unsigned long)meta->getColumnCount();
}

unsigned long GenericAgentBase::GetColumnInfo(ColumnInfo* info, int colno) {
    TLG1_ENTER("GenericAgentBase::GetColumnInfo");
    AttributeGroupMeta* meta = baseMeta();
    if (meta == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "Error: coInfo not set.\n");
        return BAD_COLUMN;
    }
    // Column numbers start at 0, so with five columns 4 is the last valid one and 5 is refused.
    // info is left untouched on failure.
    if (info == nullptr || colno < 0 || colno >= meta->getColumnCount()) {
        TLG1_TRACE(TLG1_ERROR, "Error: colno %d is invalid\n", colno);
        return BAD_COLUMN;
    }
    AttributeMeta* column = meta->getColumn(colno);
    // A name longer than the field is cut, and the result is terminated either way.
    snprintf(info->name, sizeof info->name, "%s", column->getName());
    info->offset = column->getOffset();
    info->length = column->getSize();
    info->type = frameworkType(column);
    return 0;
}

// Returns 0, the answer for no match, whenever the column cannot be resolved, so a missing
// manager, missing metadata or an unknown name does not let a row through on that test.
unsigned long GenericAgentBase::ColumnIsException(char* row, char* column, _IntfOper oper, char* value) {
    TLG1_ENTER("GenericAgentBase::ColumnIsException");
    if (column == nullptr) return 0;
    if (manager_ == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "Warning: _tblMgr not set.\n");
        return 0;
    }
    AttributeGroupMeta* meta = baseMeta();
    if (meta == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "Warning: coInfo cannot be resolved.\n");
        return 0;
    }
    int offset = 0;
    int size = 0;
    int type = 0;
    if (!meta->columnInfo(column, &offset, &size, &type)) return 0;
    // The type selects the overload: types 1 and 2 pass the column size along, because a text in a
    // row is padded to its size and has no terminator to end the comparison. The other listed
    // types are compared without a length.
    switch (type) {
        case 0:
        case 3:
        case 4:
        case 5:
            return IsException(oper, row + offset, value);
        case 1:
        case 2:
            return IsException(oper, row + offset, value, size);
        default:
            return 0;
    }
}

// Writes whatever the trace level is, so callers test the level first. Null metadata or a null row
// prints nothing.
void GenericAgentBase::listRow(AttributeGroupMeta* meta, const char* row) {
    TLG1_BLOCK("GenericAgentBase::listRow");
    if (meta == nullptr || row == nullptr) return;
    for (int i = 0; i < meta->getColumnCount(); i++) {
        AttributeMeta* column = meta->getColumn(i);
        const char* data = row + column->getOffset();
        if (column->getType() == 0) {
            TLG1_ALWAYS("%s=%lld\n", column->getName(), readInteger(data, column->getSize()));
        } else {
            // strnlen keeps the read inside the column, since a text that fills its size is
            // followed directly by the next column.
            TLG1_ALWAYS("%s=%s\n", column->getName(),
                        traceableText(std::string(data, strnlen(data, (size_t)column->getSize()))).c_str());
        }
    }
}
