// PackedResultSet: a result set kept between requests as one buffer of
// bytes instead of a row object and a value object per value.
//
// A large result set is kept for the class's cache time once it has been
// served; as objects it costs about 1 KB a row of 11 values (the row, its
// values' objects, their list links), packed it costs its data and a few
// bytes a value. Everything a row holds is kept: its name, key count,
// expected and actual counts, timestamp, and for every value and derived
// value its column, type, kind, key, counter and mapped marks, both numbers
// and its texts byte for byte. A value's column, type, kind, marks and which
// texts it holds (its shape) repeat from row to row: each distinct shape is
// kept once and a value names it by number.
//
// A row comes back either as a new independent row, or laid into a scratch
// row that is reused from row to row and borrows its texts from the buffer
// (for rows that are only read, as when a request is served from the set).
// The bytes are a chain of blocks of kBlockBytes, taken as the rows come:
// nothing is copied as the set grows (a row that does not fit the rest of a
// block moves to the next whole, so that a row never spans two blocks and a
// scratch row can lend its texts), and every set of every table reuses the
// same blocks. A row larger than a block gets a block of its own size, freed
// with the set. The blocks count as held memory of samples while the set
// has them, and go to the next set packed (SpareMemory) when the bound
// allows.
// No locking: the owner of the result set uses it.
//
// Tests: tests/results/PackedResultSetTest.cpp.
#pragma once

#include <stddef.h>

#include <vector>

class ResultInstance;
class ResultMetric;

class PackedResultSet {
public:
    PackedResultSet() = default;
    ~PackedResultSet();
    PackedResultSet(const PackedResultSet&) = delete;
    PackedResultSet& operator=(const PackedResultSet&) = delete;

    // Packs the chain of rows that starts at first (the rows stay the
    // caller's); what was packed before is dropped.
    void pack(ResultInstance* first);
    // Packs rows one at a time, as they are made: begin drops what was
    // packed before, add packs a row (it stays the caller's, and may be
    // reused for the next), finish makes the rows readable. Until finish
    // the set reads as empty.
    void begin();
    void add(const ResultInstance* row);
    void finish();
    bool isPacking() const { return writer != nullptr; }
    // Drops the packed rows (and any packing begun).
    void clear();
    bool empty() const { return rows == 0; }
    int getRowCount() const { return rows; }
    // Bytes of the rows and their shapes.
    size_t getPackedBytes() const;
    // Bytes of the blocks held (the rows' and the room left in the last).
    size_t getHeldBytes() const;
    size_t getBlockCount() const { return blocks.size(); }

    static const size_t kBlockBytes = 256 * 1024;

    // Walks the rows in order. The row given is owned by the reader and
    // valid until the next call or the reader's end; its texts are the
    // buffer's, so it is read, not changed.
    class Reader {
    public:
        explicit Reader(const PackedResultSet& set);
        ~Reader();
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;
        // The next row, or null after the last.
        ResultInstance* next();

    private:
        const PackedResultSet& set;
        size_t block;  // the block of at
        const char* at;
        int left;
        ResultInstance* scratch;
    };

    // The rows as new independent rows, in order (the caller owns them).
    std::vector<ResultInstance*> unpackAll() const;

private:
    struct Shape {
        const void* column;      // the Metric, or the column's framework name under NAMED
        const char* metricName;  // under NAMED
        unsigned char rawType;
        unsigned char kind;
        unsigned char flags;  // the value's key, counter, mapped and named marks
        unsigned char texts;  // which texts it holds (kString, kUTF8Object, kUTF8Bytes)
        bool operator==(const Shape& o) const {
            return column == o.column && metricName == o.metricName && rawType == o.rawType && kind == o.kind &&
                   flags == o.flags && texts == o.texts;
        }
    };
    enum : unsigned char { kString = 1, kUTF8Object = 2, kUTF8Bytes = 4 };

    struct Block {
        char* data;
        size_t used;
        size_t size;
    };
    class Writer;
    // Where the next row starts: at, or the start of the next block when at
    // is its block's end.
    const char* rowAt(size_t* block, const char* at) const;
    void packRow(Writer& out, const ResultInstance* row);
    void packValue(Writer& out, const ResultMetric* value, size_t position);
    // The row at at laid into row (an empty row, or a scratch row when
    // lend); returns where the next row starts.
    const char* unpackRow(const char* at, ResultInstance* row, bool lend) const;
    const char* unpackValue(const char* at, ResultInstance* row, bool lend, bool derived) const;
    // Ends the values of a scratch row, keeping its room.
    static void emptyScratch(ResultInstance* row);

    std::vector<Block> blocks;
    int rows = 0;
    // While packing: the writer of the blocks and the rows written.
    Writer* writer = nullptr;
    int packing = 0;
    std::vector<Shape> shapes;
    // The shape met at each position of the last row packed: rows of one
    // table repeat it.
    std::vector<unsigned int> shapeAt;
};
