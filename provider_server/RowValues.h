// RowValues: the values of one row of a client's answer.
//
// Tests: tests/provider_server/MessageHandlersTest.cpp.
#pragma once

#include <stddef.h>
#include <string.h>

// The values of one row (const char*) in message order. The rows of a
// handler lie one after the other in a few blocks of its own; a row made on
// its own (add) keeps an array of its own, and never owns its values.
//
// A row whose values lie one after the other, each right after the end of
// the one before (as a long answer's values copied out of its parts do),
// keeps only its first: the others are found by walking from it. That is
// what keeps a large answer at the size of its values.
class RowValues {
public:
    RowValues() : items_(nullptr), count_(0), capacity_(0), owned_(0), run_(0) {}
    ~RowValues();
    RowValues(const RowValues&) = delete;
    RowValues& operator=(const RowValues&) = delete;

    int getCount() const { return count_; }
    // Value i; the caller guarantees 0 <= i < count. Reader is the way to
    // take every value of a row.
    const void* get(int i) const;
    // Appends p to a row of its own (a handler fills its rows itself);
    // nothing changes when memory runs out.
    void add(const void* p);

    // The values of a row in order, each found once.
    class Reader {
    public:
        explicit Reader(const RowValues& row) : row_(row) {}
        // The next value; the caller reads at most getCount() of them.
        const char* next();
        // The length of the value next gave last (0 for a null one).
        size_t length();
        // Tells the reader that value's length, found by the caller while
        // reading it (a number's digits up to its NUL): not measured again.
        void measured(size_t length) {
            length_ = length;
            known_ = true;
        }

    private:
        const RowValues& row_;
        const char* at_ = nullptr;  // the value next gave last
        size_t length_ = 0;         // its length, once known
        bool known_ = false;
        int next_ = 0;
    };

private:
    friend class CPCDataResponseXMLHandler;
    // The most values a row holds (capacity_'s range).
    static constexpr int kMost = (1 << 29) - 1;

    // Takes the row out of its handler's block: a run when its values lie
    // one after the other, else an array of its own. False when memory ran
    // out (the row stays as it is).
    bool leaveBlock();
    // The same for a row of a block its handler knows to be a run: each
    // value right after the end of the one before.
    void becomeRun() {
        if (run_ || owned_ || count_ == 0) return;
        first_ = static_cast<const char*>(items_[0]);
        capacity_ = 0;
        run_ = 1;
    }

    union {
        const void** items_;  // a row of pointers
        const char* first_;   // a run: its first value
    };
    int count_;
    int capacity_ : 30;
    unsigned owned_ : 1;  // items_ is this row's own array
    unsigned run_ : 1;    // the values are a run from first_
};

// Inline: a long answer's rows are read a value at a time, several times a
// sample.
inline const char* RowValues::Reader::next() {
    if (!row_.run_) {
        at_ = static_cast<const char*>(row_.items_[next_++]);
        known_ = false;
        return at_;
    }
    // A run's walk measures each value at most once, and the last one read
    // only if its length is asked.
    at_ = next_++ == 0 ? row_.first_ : at_ + length() + 1;
    known_ = false;
    return at_;
}

inline size_t RowValues::Reader::length() {
    if (!known_) {
        length_ = at_ != nullptr ? strlen(at_) : 0;
        known_ = true;
    }
    return length_;
}
