// RowText: the text of the client library's answers and events: a row
// (<in><al><a v="VALUE"/>...</al></in>, its values escaped by XMLText's
// MARKUP rule), a data response's head and a number, and the room the agent
// counts for a row. A RowText itself collects a row's text in a local block
// and hands it to the buffer in a few appends instead of four a value.
//
// Tests: tests/client/CpTest.cpp.
#pragma once

#include <stddef.h>

#include "foundation/XDPString.h"

class RowText {
public:
    // Room a row or event needs besides its escaped values, and each value.
    static const int ROW_OVERHEAD = 640;
    static const int VALUE_OVERHEAD = 18;

    // Appends one row of count values (a null value, or null values, sent
    // empty). A value without a byte to escape is looked at once.
    static void appendRow(XDP::String* buffer, char** values, int count);
    // The common row, all its values plain, laid out in block in one pass
    // over each value (the bytes appendRow makes). Its length, with *size
    // the room size(0, ...) counts for it; -1 when a value needs escaping or
    // the row does not fit in room.
    static long plainRow(char** values, int count, char* block, size_t room, long long* size);
    // Room one row needs: base + ROW_OVERHEAD + for each non-null value its
    // length + VALUE_OVERHEAD.
    static long long size(long long base, char** values, int count);
    // <dataResponse id="ID"><attrGroup name="GROUP">
    static void appendResponseHead(XDP::String* buffer, const char* id, const char* group);
    static void appendNumber(XDP::String* text, int number);

    explicit RowText(XDP::String* out) : out_(out) {}
    ~RowText() { flush(); }
    RowText(const RowText&) = delete;
    RowText& operator=(const RowText&) = delete;

    void put(const char* text, size_t length);
    template <size_t N>
    void put(const char (&literal)[N]) {
        put(literal, N - 1);
    }

private:
    void flush();

    XDP::String* out_;
    char block_[2048];
    size_t used_ = 0;
};
