/*
 * Builds rows as XML by two routes. plainRow lays a row out in the caller's block and gives up
 * when a value needs escaping or space runs out; appendRow takes any row and escapes where needed.
 * cp_SetAttributeValues tries the first, falls back on the second, and reserves buffer room before
 * appending. appendRow gathers its pieces in a RowText, whose destructor hands over the remainder,
 * so the string is complete only after that object is gone.
 */
#include "client/RowText.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/XMLText.h"
#include "platform/baseservices/zvw.h"

namespace {

// The escaped form of value. When escaping was needed *copy holds the new
// text, which the caller frees; otherwise *copy is null and value is returned.
const char* substituteEntities(const char* value, char** copy) {
    TLG1_ENTER("substituteEntities");
    if (XMLText::escapedCopy(value, copy)) return *copy != nullptr ? *copy : value;
    TLG1_ALWAYS("malloc failed");
    return value;
}

// The bytes that end a value's plain text: its terminator and those escaped.
struct StopBytes {
    unsigned char stop[256] = {};
    StopBytes() {
        stop[0] = 1;
        // The cast keeps bytes above 127 from becoming negative indexes where char is signed. With
        // the terminator marked too, plainRow needs one lookup per byte.
        for (const char* c = XMLText::kMarkupBytes; *c != '\0'; c++) stop[(unsigned char)*c] = 1;
    }
};
const StopBytes kStops;

}  // namespace

void RowText::put(const char* text, size_t length) {
    // Compares with the room left, which cannot overflow as a sum might. With 2000 of 2048 bytes
    // used, a piece of 100 flushes the block and then starts it anew; a piece over 2048 goes
    // straight to the string, after the flush so that order is kept.
    if (length > sizeof block_ - used_) {
        flush();
        if (length > sizeof block_) {
            out_->append(text, (int)length);
            return;
        }
    }
    memcpy(block_ + used_, text, length);
    used_ += length;
}

void RowText::flush() {
    if (used_ > 0) out_->append(block_, (int)used_);
    used_ = 0;
}

void RowText::appendRow(XDP::String* buffer, char** values, int count) {
    RowText row(buffer);
    row.put("<in><al>");
    for (int i = 0; i < count; i++) {
        const char* value = values == nullptr ? nullptr : values[i];
        // A null value still gets its element, so later values keep their positions.
        row.put("<a v=\"");
        if (value != nullptr) {
            size_t plain = strcspn(value, XMLText::kMarkupBytes);
            if (value[plain] == '\0') {
                row.put(value, plain);
            } else {
                char* copy = nullptr;
                const char* escaped = substituteEntities(value, &copy);
                row.put(escaped, strlen(escaped));
                free(copy);
            }
        }
        row.put("\"/>");
    }
    row.put("</al></in>");
}

long RowText::plainRow(char** values, int count, char* block, size_t room, long long* size) {
    // Two values "ab" and "c" need 8 + 18 + 10 = 36 fixed bytes and 3 of text, 39 in all, while
    // *size becomes 640 + 20 + 19 = 679.
    const size_t fixed = 8 + 9 * (size_t)count + 10;  // <in><al>, <a v=""/> a value, </al></in>
    if (fixed > room) return -1;
    char* out = block;
    long long counted = ROW_OVERHEAD;
    // The markup is paid for in advance, so this cannot wrap and the loop checks only value text.
    size_t left = room - fixed;  // room left for the values' text
    memcpy(out, "<in><al>", 8);
    out += 8;
    for (int i = 0; i < count; i++) {
        memcpy(out, "<a v=\"", 6);
        out += 6;
        const char* value = values == nullptr ? nullptr : values[i];
        if (value != nullptr) {
            size_t n = 0;
            while (kStops.stop[(unsigned char)value[n]] == 0) n++;
            // Leaves the block half written and *size untouched, so after -1 the caller must use
            // neither.
            if (value[n] != '\0' || n > left) return -1;
            memcpy(out, value, n);
            out += n;
            left -= n;
            counted += (long long)n + VALUE_OVERHEAD;
        }
        memcpy(out, "\"/>", 3);
        out += 3;
    }
    memcpy(out, "</al></in>", 10);
    out += 10;
    *size = counted;
    return (long)(out - block);
}

long long RowText::size(long long base, char** values, int count) {
    // Summed as long long so that callers can compare the total with INT_MAX before narrowing it.
    long long size = base + ROW_OVERHEAD;
    for (int i = 0; values != nullptr && i < count; i++) {
        if (values[i] != nullptr) size += (long long)strlen(values[i]) + VALUE_OVERHEAD;
    }
    return size;
}

void RowText::appendNumber(XDP::String* text, int number) {
    // The longest int, -2147483648, takes 11 characters and a terminator.
    char digits[16];
    snprintf(digits, sizeof(digits), "%d", number);
    text->append(digits);
}

// Leaves both elements open for the rows or the error; cp_SendData and cp_SendError append the
// closing tags.
void RowText::appendResponseHead(XDP::String* buffer, const char* id, const char* group) {
    buffer->append("<dataResponse id=\"");
    buffer->append(id);
    buffer->append("\"><attrGroup name=\"");
    buffer->append(group);
    buffer->append("\">");
}
