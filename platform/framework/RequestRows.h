// Rows a request has received: inserted rows wait in `pending` until the
// request is dispatched, then sit in `delivered` until a reader takes them.
#pragma once

#include <stddef.h>
#include <string.h>

#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/framework/ymf.h"
#include "process/Mutex.h"

// Rows of one size end to end in blocks that double from one row up to
// about 256 kB: a pending event costs the room of its row, and a sample of
// tens of thousands of rows is a few dozen allocations, not one a row. A
// block never moves once filled. Read row by row in place, or as a sequence
// of strings (one copy per row).
class RowBuffer {
public:
    class const_iterator {
    public:
        typedef std::input_iterator_tag iterator_category;
        typedef std::string value_type;
        typedef std::ptrdiff_t difference_type;
        typedef const std::string* pointer;
        typedef std::string reference;

        const_iterator(const RowBuffer* rows, size_t index) : rows_(rows), index_(index) {}
        std::string operator*() const { return std::string(rows_->row(index_), rows_->rowSize()); }
        const_iterator& operator++() {
            index_++;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return index_ == other.index_; }
        bool operator!=(const const_iterator& other) const { return index_ != other.index_; }

    private:
        const RowBuffer* rows_;
        size_t index_;
    };

    // False (nothing kept) for a row of another size than those held, or
    // when memory ran out.
    bool append(const char* data, size_t size) {
        if (size == 0 || (size_ != 0 && size != size_)) return false;
        if (size_ == 0) {
            size_ = size;
            // The largest block holds a power of two of rows.
            largestShift_ = 0;
            while (((size_t)2 << largestShift_) * size <= kLargestBlockBytes) largestShift_++;
        }
        if (count_ == room_) {
            size_t rows = blockRows(blocks_.size());
            char* block = new (std::nothrow) char[rows * size_];
            if (block == nullptr) return false;
            try {
                blocks_.emplace_back(block);
            } catch (const std::bad_alloc&) {
                delete[] block;
                return false;
            }
            room_ += rows;
        }
        memcpy(const_cast<char*>(row(count_)), data, size_);
        count_++;
        return true;
    }
    size_t count() const { return count_; }
    bool empty() const { return count_ == 0; }
    size_t rowSize() const { return size_; }
    // Block k holds 2^k rows up to the largest block, then as many as it:
    // the rows before block k < largest are 2^k - 1.
    const char* row(size_t i) const {
        const size_t largest = (size_t)1 << largestShift_;
        size_t block, at;
        if (i + 1 < largest) {
            block = floorLog2(i + 1);
            at = i + 1 - ((size_t)1 << block);
        } else {
            size_t past = i + 1 - largest;
            block = largestShift_ + (past >> largestShift_);
            at = past & (largest - 1);
        }
        return blocks_[block].get() + at * size_;
    }
    // Empties the buffer and gives its memory back.
    void release() {
        std::vector<std::unique_ptr<char[]>>().swap(blocks_);
        count_ = room_ = size_ = largestShift_ = 0;
    }
    void swap(RowBuffer& other) {
        blocks_.swap(other.blocks_);
        std::swap(count_, other.count_);
        std::swap(room_, other.room_);
        std::swap(size_, other.size_);
        std::swap(largestShift_, other.largestShift_);
    }
    // Bytes of the blocks held.
    size_t heldBytes() const { return room_ * size_; }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, count_); }
    operator std::vector<std::string>() const { return std::vector<std::string>(begin(), end()); }

private:
    static const size_t kLargestBlockBytes = 256 * 1024;

    static size_t floorLog2(size_t n) {
        size_t log = 0;
        while (n >>= 1) log++;
        return log;
    }
    size_t blockRows(size_t k) const { return (size_t)1 << (k < largestShift_ ? k : largestShift_); }

    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t count_ = 0;
    size_t room_ = 0;  // rows the blocks hold
    size_t size_ = 0;
    size_t largestShift_ = 0;  // the largest block holds 2^largestShift_ rows
};

struct RequestRows {
    // Delivered rows kept for a reader that does not come: the oldest are
    // dropped beyond this, so a forgotten subscription cannot grow forever.
    // An event subscription lowers it to the agent's event cache size.
    static const size_t kMaxDelivered = 10000;

    Mutex mutex;
    CondVar arrived{&mutex};  // signalled on dispatch and on close
    RowBuffer pending GUARDED_BY(mutex);
    // While set, inserted rows go to it at once instead of waiting in
    // pending: a SAMPLE prints them into its reply as the sample makes them.
    std::function<void(const char* row, size_t size)> sink GUARDED_BY(mutex);
    std::deque<std::string> delivered GUARDED_BY(mutex);
    size_t maxDelivered GUARDED_BY(mutex) = kMaxDelivered;
    long dropped GUARDED_BY(mutex) = 0;     // delivered rows lost to maxDelivered since the last read
    bool closed GUARDED_BY(mutex) = false;  // no more rows will come; readers stop waiting
};
