// Rows a request has received: inserted rows wait in `pending` until the
// request is dispatched, then sit in `delivered` until a reader takes them.
#pragma once

#include <stddef.h>
#include <string.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/framework/ymf.h"

// Rows of one size end to end in a few large blocks: a sample of tens of
// thousands of rows is a few dozen allocations, not one a row, and a block
// never moves once filled. Read row by row in place, or as a sequence of
// strings (one copy per row).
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
    bool append(const char* row, size_t size) {
        if (size == 0 || (size_ != 0 && size != size_)) return false;
        if (size_ == 0) {
            size_ = size;
            perBlock_ = kBlockBytes / size > 0 ? kBlockBytes / size : 1;
        }
        if (count_ == blocks_.size() * perBlock_) {
            char* block = new (std::nothrow) char[perBlock_ * size_];
            if (block == nullptr) return false;
            blocks_.emplace_back(block);
        }
        memcpy(blocks_.back().get() + (count_ % perBlock_) * size_, row, size_);
        count_++;
        return true;
    }
    size_t count() const { return count_; }
    bool empty() const { return count_ == 0; }
    size_t rowSize() const { return size_; }
    const char* row(size_t i) const { return blocks_[i / perBlock_].get() + (i % perBlock_) * size_; }
    // Empties the buffer and gives its memory back.
    void release() {
        std::vector<std::unique_ptr<char[]>>().swap(blocks_);
        count_ = size_ = perBlock_ = 0;
    }
    void swap(RowBuffer& other) {
        blocks_.swap(other.blocks_);
        std::swap(count_, other.count_);
        std::swap(size_, other.size_);
        std::swap(perBlock_, other.perBlock_);
    }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, count_); }
    operator std::vector<std::string>() const { return std::vector<std::string>(begin(), end()); }

private:
    static const size_t kBlockBytes = 256 * 1024;

    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t count_ = 0;
    size_t size_ = 0;
    size_t perBlock_ = 0;
};

struct RequestRows {
    // Delivered rows kept for a reader that does not come: the oldest are
    // dropped beyond this, so a forgotten subscription cannot grow forever.
    // An event subscription lowers it to the agent's event cache size.
    static const size_t kMaxDelivered = 10000;

    std::mutex mutex;
    std::condition_variable arrived;  // signalled on dispatch and on close
    RowBuffer pending;
    // While set, inserted rows go to it at once instead of waiting in
    // pending: a SAMPLE prints them into its reply as the sample makes them.
    std::function<void(const char* row, size_t size)> sink;
    std::deque<std::string> delivered;
    size_t maxDelivered = kMaxDelivered;
    long dropped = 0;     // delivered rows lost to maxDelivered since the last read
    bool closed = false;  // no more rows will come; readers stop waiting
};
