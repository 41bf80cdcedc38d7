// CPCDataResponseXMLHandler: reads one dataResponse, pureEvent or
// taskResponse line of a client program: the id, the group, the rows of
// positional values or the error code, and a task's return code.
//
// One handler per line. A data response travels from the listener thread to
// the collecting thread, an event to the server's event delivery; whoever
// holds the handler last deletes it. After a parse error the handler keeps
// what it read before the error and is used like a complete one.
//
// Tests: tests/provider_server/MessageHandlersTest.cpp.
#pragma once

#include <stdint.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "foundation/List.h"
#include "foundation/XMLHandler.h"
#include "provider_server/DataResponseRows.h"

class CPCDataResponseXMLHandler : public XMLHandler {
public:
    // No group, no rows, no error, task return code 0, id -1.
    CPCDataResponseXMLHandler();
    // Frees the texts, every row and its values.
    ~CPCDataResponseXMLHandler() override;

    CPCDataResponseXMLHandler(const CPCDataResponseXMLHandler&) = delete;
    CPCDataResponseXMLHandler& operator=(const CPCDataResponseXMLHandler&) = delete;

    // Takes attribute lists: an answer is one element per value.
    bool listsAttributes() const override { return true; }
    void startListedElement(const char* name, const XMLAttribute* attributes, int count) override;
    // The same from a map of the attributes.
    void startElement(const char* name, HashMap* attributes) override;
    void endElement(const char* name) override;
    // Logs "Data response parse error found: %s" (error class).
    void fatalError(const char* message) override;
    using XMLHandler::fatalError;

    // Takes the line about to be parsed over (line is left empty) and
    // returns its writable text for Parser::parse: the values the parse
    // finds in it are then kept in place instead of being copied.
    char* adoptLine(std::string* line);
    // For a line parsed in parts as it arrives (Parser::parsePart): the
    // values found in the size bytes at text, about to be parsed, are kept
    // in place once keepSegment takes the text over. False when memory
    // ran out (the text is then not to be parsed).
    bool readingSegment(const char* text, size_t size);
    // Takes over the text given to readingSegment (segment is left empty),
    // with the values read from it.
    void keepSegment(std::string* segment);
    // Instead of keepSegment, for the first used bytes of the text given to
    // readingSegment: copies the values read from them into rooms of values
    // only, so that the text's room serves the next part. False when memory
    // ran out: the values not yet copied then still lie in the text, to be
    // kept with keepSegment.
    bool keepValues(size_t used);
    // The bytes of the parts read so far (kept, or their values kept).
    size_t segmentBytes() const { return segmentBytes_; }

    // The name of attrGroup, or null; owned here.
    const char* getAttrGroupName() const { return attrGroupName_; }
    // The rows (instance*) in message order; owned here.
    const List& getInstances() const { return rows_->getInstances(); }
    // About the bytes the rows and their values hold.
    size_t getRowsBytes() const { return rows_->getBytes(); }
    // Hands the rows and their values over once the answer has been read
    // (null when memory ran out); the handler holds no rows after.
    std::unique_ptr<DataResponseRows> takeRows();
    // Whether an error element was read, and its rc text ("" without rc); owned here.
    bool hasError() const { return error_; }
    const char* getErrorCode() const { return errorCode_; }
    // The rc of taskResponse.
    int getTaskRC() const { return taskRC_; }
    // The id of dataResponse or taskResponse; -1 for a pureEvent or a
    // message without id (never a request's id).
    int getId() const { return id_; }

private:
    void addValue(const char* value);
    // Appends value to the current row: in place while its block has room,
    // else the row moves to a new block. Nothing changes when memory runs out.
    void appendToRow(const char* value) {
        RowValues& row = current_->values;
        if (row.count_ == row.capacity_ && !moveRow()) return;
        row.items_[row.count_++] = value;
    }
    // Takes the complete rows read since the last call out of the blocks of
    // row values (RowValues::leaveBlock), and the blocks they leave go to
    // the rows to come: a long answer keeps a part's worth of pointers, not
    // one for every value.
    void settleRows();
    // A new room of values, of at least least bytes, last of the segments;
    // the values to come are written from its start.
    bool newValueRoom(size_t least);
    // Lets the room of values take least bytes more within its capacity;
    // false when it cannot.
    bool widenValueRoom(size_t least);
    // Copies value (with its NUL) to the room of values, widened or a new
    // one when it does not fit: the copy, or null when memory ran out.
    const char* copyValue(const char* value);
    const char* copyToMoreRoom(const char* value);
    // Gives the current row room for twice its values in a new block.
    bool moveRow();
    // Whether text lies in the text being parsed (the adopted line or a part).
    bool inLine(const char* text) const {
        uintptr_t at = (uintptr_t)text;
        uintptr_t start = (uintptr_t)textStart_;
        return text != nullptr && at >= start && at < start + textSize_;
    }

    char* attrGroupName_;
    std::unique_ptr<DataResponseRows> rows_;  // never null
    char* errorCode_;
    bool error_;
    int taskRC_;
    int id_;
    instance* current_;      // the row values go to; null before the first row
    const void** blockEnd_;  // the end of the last block of row values
    const char* textStart_;  // the text being parsed, kept with the rows
    size_t textSize_;
    size_t segmentBytes_;  // see segmentBytes()
    // The first row, and its first value, read from the current part.
    size_t partRow_;
    int partValue_;
    size_t settled_;     // the rows before it have left the blocks
    bool blocksInUse_;   // a row could not leave its block: none is reused
    // The free end of the room of values (segments_[valueRoom_]) as far as
    // it is filled; null before the first.
    char* roomAt_;
    char* roomEnd_;
    size_t valueRoom_;
    // The last row keepValues reached, and where its next value must be
    // copied for it to stay a run (null: it is none).
    size_t runRow_;
    const char* runNext_;
};
