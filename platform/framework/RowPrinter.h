// RowPrinter: the rows of a request as reply lines. A tab between columns,
// texts without their trailing blanks and with control characters (and
// bytes that are no UTF-8) shown as \xHH by ShellText's rule (so that no
// value can break a line, forge an END line or drive a terminal), integers
// in decimal, nothing for a column that does not fit the row. How each
// column prints is worked out once; a row is written into a buffer of the
// largest line it can make and appended to the reply in one piece.
#pragma once

#include <stddef.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/framework/ymf.h"

class RowPrinter {
public:
    explicit RowPrinter(const std::vector<ColumnInfo>& columns);
    RowPrinter(const RowPrinter&) = delete;
    RowPrinter& operator=(const RowPrinter&) = delete;

    // Appends the line of row (rowSize bytes, laid out as the columns say).
    void append(std::string* reply, const char* row, size_t rowSize) const;
    // Bytes of the longest line a row can make.
    size_t longestLine() const { return line_; }

private:
    struct Column {
        enum Kind { kNone, kText, kInteger } kind;
        size_t offset;
        size_t end;  // SIZE_MAX: the column fits no row
        int width;   // bytes of an integer
    };

    static char* printField(char* out, const char* data, size_t size);
    static char* printText(char* out, const char* text, size_t length, size_t room);

    std::vector<Column> plan_;
    size_t line_ = 0;  // bytes of the longest line
    std::unique_ptr<char[]> buffer_;
};
