// DataResponseRows: the rows of a client's answer (instance, each with its
// RowValues) and everything their values lie in.
//
// Tests: tests/provider_server/MessageHandlersTest.cpp.
#pragma once

#include <stddef.h>

#include <deque>
#include <string>
#include <vector>

#include "foundation/List.h"
#include "foundation/TextArena.h"
#include "provider_server/RowValues.h"

// One row: its value texts (char*, owned by the handler) in message order.
// The handler keeps every row and text of a line in a few blocks, so a
// large answer costs no allocation per value or row; a line it has taken
// over (adoptLine) holds the values themselves, where the parser cut them out.
struct instance {
    RowValues values;
};

// The rows of an answer and everything their values lie in: the adopted
// line, copies of values from elsewhere, the blocks of row values. A handler
// fills them as it reads; whoever serves the rows may take them over
// (CPCDataResponseXMLHandler::takeRows) for as long as it needs them.
class DataResponseRows {
public:
    DataResponseRows() = default;
    // The line and the blocks of a large answer are kept for the next
    // answer (SpareMemory).
    ~DataResponseRows();
    DataResponseRows(const DataResponseRows&) = delete;
    DataResponseRows& operator=(const DataResponseRows&) = delete;

    // The rows (instance*) in message order.
    const List& getInstances() const { return instances_; }
    // About the bytes the rows and their values hold.
    size_t getBytes() const;

private:
    friend class CPCDataResponseXMLHandler;
    // A block of row values, from malloc or SpareMemory.
    struct ValueBlock {
        const void** values;
        size_t bytes;
    };

    // Gives the blocks no row uses to the next answer (SpareMemory).
    void giveSpareBlocks();

    List instances_;  // pointers into rows_
    std::deque<instance> rows_;
    std::string line_;  // the adopted line, when there is one
    // The values of a long line parsed as it arrived, copied out of its
    // parts (or, when memory ran short, a part with the values read from
    // it): SpareMemory::kSegment rooms.
    std::vector<std::string> segments_;
    TextArena values_;  // values from elsewhere
    // Every row lies in one block, rows one after the other; the current
    // row is the last and may grow to its block's end.
    std::vector<ValueBlock> valueBlocks_;
    // Blocks no row uses any more, for the rows to come.
    std::vector<ValueBlock> spareBlocks_;
};
