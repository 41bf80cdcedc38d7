// RowValues: the values of one row of a client's answer.
//
// Tests: tests/provider_server/MessageHandlersTest.cpp.
#pragma once

// The values of one row (const char*) in message order. The rows of a
// handler lie one after the other in a few blocks of its own; a row made on
// its own (add) keeps an array of its own, and never owns its values.
class RowValues {
public:
    RowValues() = default;
    ~RowValues();
    RowValues(const RowValues&) = delete;
    RowValues& operator=(const RowValues&) = delete;

    int getCount() const { return count_; }
    // Value i; the caller guarantees 0 <= i < count.
    const void* get(int i) const { return items_[i]; }
    // Appends p to a row of its own (a handler fills its rows itself);
    // nothing changes when memory runs out.
    void add(const void* p);

private:
    friend class CPCDataResponseXMLHandler;
    const void** items_ = nullptr;
    int count_ = 0;
    int capacity_ = 0;
    bool owned_ = false;  // items_ is this row's own array
};
