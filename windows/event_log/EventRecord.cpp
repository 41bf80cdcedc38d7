// EventRecord: see EventRecord.h.
#include "windows/event_log/EventRecord.h"

#include <string.h>

namespace {

// The NUL-terminated text from offset, cut at end; offset moves past it.
WideText textAt(const uint8_t* bytes, size_t& offset, size_t end) {
    WideText text;
    // Needs two whole bytes, so an odd last byte is dropped.
    while (offset + 2 <= end) {
        char16_t c;
        // Copied bytewise because a record's offset need not be aligned for a char16_t.
        memcpy(&c, bytes + offset, 2);
        offset += 2;
        if (c == 0) return text;
        text += c;
    }
    // No terminator was found: moving to the end makes the next call return an empty text.
    offset = end;
    return text;
}

void put(std::vector<uint8_t>& out, const WideText& text) {
    // Low byte first, the order in which textAt reads a unit back on a little-endian machine.
    for (char16_t c : text) {
        out.push_back((uint8_t)(c & 0xFF));
        out.push_back((uint8_t)(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
}

}  // namespace

bool parseEventRecord(const uint8_t* bytes, size_t available, EventRecord& record) {
    if (available < sizeof(EventRecordHeader)) return false;
    memcpy(&record.header, bytes, sizeof(EventRecordHeader));
    const size_t length = record.header.Length;
    // Checked before any text is read, because length is the bound for every textAt call below.
    if (length < sizeof(EventRecordHeader) || length > available) return false;
    size_t offset = sizeof(EventRecordHeader);
    record.sourceName = textAt(bytes, offset, length);
    record.computerName = textAt(bytes, offset, length);
    record.insertionStrings.clear();
    offset = record.header.StringOffset;
    // The offset test also covers a StringOffset beyond the record, which yields no strings
    // however many NumStrings claims.
    for (unsigned i = 0; i < record.header.NumStrings && offset < length; i++) {
        record.insertionStrings.push_back(textAt(bytes, offset, length));
    }
    return true;
}

std::vector<uint8_t> layOutEventRecord(const EventRecordHeader& header, const WideText& source,
                                       const WideText& computer, const std::vector<WideText>& strings) {
    // Room for the fixed part, filled in last because StringOffset and Length are known only after
    // the texts are placed. With source "A", computer "B" and one string "x", the strings start at
    // 56 + 4 + 4 = 64, end at 68, and Length is 72.
    std::vector<uint8_t> out(sizeof(EventRecordHeader));
    put(out, source);
    put(out, computer);
    while (out.size() % 4 != 0) out.push_back(0);
    EventRecordHeader h = header;
    h.StringOffset = (uint32_t)out.size();
    h.NumStrings = (uint16_t)strings.size();
    for (const WideText& s : strings) put(out, s);
    while (out.size() % 4 != 0) out.push_back(0);
    out.resize(out.size() + 4);  // the length again, as the platform ends a record
    h.Length = (uint32_t)out.size();
    memcpy(out.data(), &h, sizeof h);
    memcpy(out.data() + out.size() - 4, &h.Length, 4);
    return out;
}
