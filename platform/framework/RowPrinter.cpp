// RowPrinter: the plan of a row's columns, and the copy of its texts that
// checks for control bytes many bytes at a time (every printed text passes
// here, through process/ByteScan.h).
#include "platform/framework/RowPrinter.h"

#include <stdint.h>
#include <string.h>

#include <charconv>

#include "platform/framework/RowFields.h"
#include "process/ByteScan.h"
#include "process/ShellText.h"

RowPrinter::RowPrinter(const std::vector<ColumnInfo>& columns) {
    for (const ColumnInfo& info : columns) {
        Column c;
        bool fits = info.offset >= 0 && info.length > 0;
        c.offset = fits ? (size_t)info.offset : 0;
        c.end = fits ? c.offset + (size_t)info.length : SIZE_MAX;
        c.width = ymf::isText(info) ? 0 : (info.type == YMF_TYPE_INT16 ? 2 : info.length);
        if (c.width == 0) {
            c.kind = Column::kText;
            line_ += fits ? (size_t)info.length * 4 : 0;  // every byte may become \xHH
        } else {
            c.kind =
                c.width == 1 || c.width == 2 || c.width == 4 || c.width == 8 ? Column::kInteger : Column::kNone;
            line_ += 20;  // the longest 64-bit integer
        }
        plan_.push_back(c);
    }
    line_ += plan_.size() + 1;  // the tabs and the newline
    buffer_.reset(new char[line_]);
}

void RowPrinter::append(std::string* reply, const char* row, size_t rowSize) const {
    char* out = buffer_.get();
    for (size_t i = 0; i < plan_.size(); i++) {
        const Column& c = plan_[i];
        if (i > 0) *out++ = '\t';
        if (c.end > rowSize) continue;
        const char* data = row + c.offset;
        if (c.kind == Column::kText) {
            out = printField(out, data, c.end - c.offset);
        } else if (c.kind == Column::kInteger) {
            out = std::to_chars(out, out + 20, ymf::ReadInteger(data, c.width)).ptr;
        }
    }
    *out++ = '\n';
    reply->append(buffer_.get(), (size_t)(out - buffer_.get()));
}

// A text whose copy ByteScan cannot take in its one pass (one that is not
// printable ASCII, or not laid out for it) goes by printText.
char* RowPrinter::printField(char* out, const char* data, size_t size) {
    size_t copied = bytescan::copyPrintableText(out, data, size);
    if (copied != bytescan::kNotCopied) return out + copied;
    return printText(out, data, bytescan::trimmedLength(data, size), size);
}

// Copies the text whole when it is printable ASCII (the usual case), else
// character by character with ShellText's escapes. room as for
// bytescan::printableAscii.
char* RowPrinter::printText(char* out, const char* text, size_t length, size_t room) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    if (bytescan::printableAscii(bytes, length, room)) {
        memcpy(out, text, length);
        return out + length;
    }
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < length;) {
        size_t size = ShellText::printableCharacter(bytes + i, length - i);
        if (size > 0) {
            memcpy(out, bytes + i, size);
            out += size;
            i += size;
            continue;
        }
        unsigned char c = bytes[i++];
        *out++ = '\\';
        *out++ = 'x';
        *out++ = kHex[c >> 4];
        *out++ = kHex[c & 15];
    }
    return out;
}
