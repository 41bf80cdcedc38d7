// The fields of a row as a request lays it out (ColumnInfo): a column's
// name and kind, an integer field of its width (a text field's length
// without its padding is process/ByteScan.h's trimmedLength). Read by the
// filters of a request (qwegn) and by the printed rows (RowPrinter,
// ControlParser).
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>

#include "platform/framework/ymf.h"

namespace ymf {

inline std::string columnName(const ColumnInfo& info) {
    return std::string(info.name, strnlen(info.name, sizeof info.name));
}

inline bool isText(const ColumnInfo& info) { return info.type == YMF_TYPE_TEXT || info.type == YMF_TYPE_TEXT2; }

// The integer of a row's field of width bytes (1, 2 or 8; any other width
// is read as 4).
inline int64_t ReadInteger(const char* data, int width) {
    switch (width) {
        case 1: return (int8_t)data[0];
        case 2: { int16_t v; memcpy(&v, data, sizeof v); return v; }
        case 8: { int64_t v; memcpy(&v, data, sizeof v); return v; }
        default: { int32_t v; memcpy(&v, data, sizeof v); return v; }
    }
}

}  // namespace ymf
