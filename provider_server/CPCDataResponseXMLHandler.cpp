#include "provider_server/CPCDataResponseXMLHandler.h"

#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

#include "foundation/HashMap.h"
#include "platform/baseservices/zvw.h"
#include "platform/framework/SpareMemory.h"
#include "process/ByteScan.h"
#include "provider_server/ClientText.h"

namespace {

// A block of row values holds this many at first (an event's one row, a
// small answer) and twice as many as the last block after, up to the most.
const size_t kFirstBlockValues = 64;
const size_t kMostBlockValues = 8192;
// The values copied out of the parts of a long answer go to rooms of this
// size (SpareMemory::kSegment, as the parts' own rooms).
const size_t kValueRoom = 1024 * 1024;
// A room of values is filled (its bytes written, and so made resident) this
// much at a time: an answer's last room holds pages only as far as its
// values go.
const size_t kValueStep = 64 * 1024;

}  // namespace

CPCDataResponseXMLHandler::CPCDataResponseXMLHandler()
    : attrGroupName_(nullptr),
      rows_(new DataResponseRows),
      errorCode_(nullptr),
      error_(false),
      taskRC_(0),
      id_(-1),
      current_(nullptr),
      blockEnd_(nullptr),
      textStart_(nullptr),
      textSize_(0),
      segmentBytes_(0),
      partRow_(0),
      partValue_(0),
      settled_(0),
      blocksInUse_(false),
      roomAt_(nullptr),
      roomEnd_(nullptr),
      valueRoom_(0),
      runRow_(0),
      runNext_(nullptr) {}

CPCDataResponseXMLHandler::~CPCDataResponseXMLHandler() {
    free(attrGroupName_);
    free(errorCode_);
}

std::unique_ptr<DataResponseRows> CPCDataResponseXMLHandler::takeRows() {
    DataResponseRows* none = new (std::nothrow) DataResponseRows;
    if (none == nullptr) return nullptr;
    std::unique_ptr<DataResponseRows> taken(none);
    taken.swap(rows_);
    // The answer is complete: blocks its rows no longer use serve the next.
    taken->giveSpareBlocks();
    settled_ = 0;
    blocksInUse_ = false;
    current_ = nullptr;
    blockEnd_ = nullptr;
    textStart_ = nullptr;
    textSize_ = 0;
    roomAt_ = nullptr;
    roomEnd_ = nullptr;
    runNext_ = nullptr;
    return taken;
}

void CPCDataResponseXMLHandler::startElement(const char* name, HashMap* attributes) {
    std::vector<XMLAttribute> list;
    HashMapIterator it = attributes->iterator();
    while (it.hasNext()) {
        it.next();
        list.push_back(XMLAttribute{it.getKey(), static_cast<const char*>(it.getData())});
    }
    startListedElement(name, list.data(), (int)list.size());
}

void CPCDataResponseXMLHandler::startListedElement(const char* name, const XMLAttribute* attributes, int count) {
    TLG1_ENTER("CPCDataResponseXMLHandler::startElement");
    auto attribute = [&](const char* attributeName) { return findAttribute(attributes, count, attributeName); };
    // By first byte: a large answer is mostly "a" elements, one per value.
    switch (name[0]) {
    case 'a':
        if (name[1] == '\0') {
            // Most values lie in the adopted line and go to a row as they are.
            const char* value = attribute("v");
            if (current_ != nullptr && inLine(value)) {
                appendToRow(value);
            } else {
                addValue(value);
            }
        } else if (strcmp(name, "attrGroup") == 0) {
            const char* group = attribute("name");
            free(attrGroupName_);
            attrGroupName_ = group != nullptr ? strdup(group) : nullptr;
        } else if (strcmp(name, "attr") == 0) {
            addValue(attribute("value"));
        }
        break;
    case 'd':
        if (strcmp(name, "dataResponse") == 0) {
            // Without an id the response can match no request.
            const char* id = attribute("id");
            id_ = id != nullptr ? atoi(id) : -1;
        }
        break;
    case 'e':
        if (strcmp(name, "error") == 0) {
            const char* rc = attribute("rc");
            free(errorCode_);
            errorCode_ = strdup(rc != nullptr ? rc : "");
            error_ = true;
        }
        break;
    case 'i':
        if (strcmp(name, "in") == 0 || strcmp(name, "instance") == 0) {
            instance* row;
            try {
                row = &rows_->rows_.emplace_back();
            } catch (const std::bad_alloc&) {
                TLG1_TRACE(TLG1_ERROR, "malloc failed");
                current_ = nullptr;
                return;
            }
            // The new row starts right after the one before, in its block.
            if (current_ != nullptr) {
                RowValues& before = current_->values;
                row->values.items_ = before.items_ + before.count_;
                row->values.capacity_ = (int)(blockEnd_ - row->values.items_);
            }
            rows_->instances_.add(row);
            current_ = row;
        }
        break;
    case 't':
        if (strcmp(name, "taskResponse") == 0) {
            const char* id = attribute("id");
            const char* rc = attribute("rc");
            if (rc == nullptr) {
                // A result nobody stated must not count as success: the
                // response is left unmatched and the task times out.
                TLG1_TRACE(TLG1_ERROR, "taskResponse without rc ignored");
                id_ = -1;
                return;
            }
            taskRC_ = atoi(rc);
            id_ = id != nullptr ? atoi(id) : -1;
        }
        break;
    default:
        break;
    }
}

void CPCDataResponseXMLHandler::addValue(const char* value) {
    TLG1_ENTER("CPCDataResponseXMLHandler::addValue");
    if (current_ == nullptr) {
        // Positional values outside a row belong to no column.
        TLG1_TRACE(TLG1_ERROR, "value outside a row ignored");
        return;
    }
    // A value within the adopted line stays there: the parser has cut it
    // out in place, and nothing writes to the line after.
    if (inLine(value)) {
        appendToRow(value);
        return;
    }
    // A missing value is a null value, sent as empty.
    char* copy = rows_->values_.copy(value);
    if (copy == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "malloc failed");
        return;
    }
    appendToRow(copy);
}

bool CPCDataResponseXMLHandler::moveRow() {
    RowValues& row = current_->values;
    std::vector<DataResponseRows::ValueBlock>& blocks = rows_->valueBlocks_;
    std::vector<DataResponseRows::ValueBlock>& spare = rows_->spareBlocks_;
    size_t last = blocks.empty() ? 0 : (size_t)(blockEnd_ - blocks.back().values);
    size_t size = last == 0 ? kFirstBlockValues : last * 2 > kMostBlockValues ? kMostBlockValues : last * 2;
    if (size < (size_t)row.count_ * 2) size = (size_t)row.count_ * 2;
    if (size > (size_t)RowValues::kMost) return false;
    // A block the rows of this answer no longer use, or one kept from a
    // large answer before, serves whole.
    size_t bytes = 0;
    void* room = nullptr;
    if (!spare.empty() && spare.back().bytes >= size * sizeof(const void*)) {
        room = spare.back().values;
        bytes = spare.back().bytes;
        spare.pop_back();
    } else {
        room = SpareMemory::take(SpareMemory::kValues, size * sizeof(const void*), &bytes);
    }
    if (room == nullptr) {
        bytes = size * sizeof(const void*);
        room = malloc(bytes);
        if (room == nullptr) return false;
    }
    const void** block = static_cast<const void**>(room);
    size = std::min(bytes / sizeof(const void*), (size_t)RowValues::kMost);
    try {
        blocks.push_back(DataResponseRows::ValueBlock{block, bytes});
    } catch (const std::bad_alloc&) {
        SpareMemory::give(SpareMemory::kValues, room, bytes);
        return false;
    }
    if (row.count_ > 0) memcpy(block, row.items_, (size_t)row.count_ * sizeof(const void*));
    row.items_ = block;
    row.capacity_ = (int)size;
    blockEnd_ = block + size;
    return true;
}

char* CPCDataResponseXMLHandler::adoptLine(std::string* line) {
    std::string& adopted = rows_->line_;
    adopted.swap(*line);
    line->clear();
    textStart_ = adopted.data();
    textSize_ = adopted.size();
    return &adopted[0];
}

bool CPCDataResponseXMLHandler::readingSegment(const char* text, size_t size) {
    // Room for the part is made first: once parsed, its values cannot go
    // without it.
    std::vector<std::string>& segments = rows_->segments_;
    if (segments.size() == segments.capacity()) {
        try {
            segments.reserve(std::max<size_t>(8, segments.size() * 2));
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    textStart_ = text;
    textSize_ = size;
    // The values of this part start in the current row, after those it has.
    partRow_ = current_ != nullptr ? rows_->rows_.size() - 1 : rows_->rows_.size();
    partValue_ = current_ != nullptr ? current_->values.count_ : 0;
    return true;
}

inline const char* CPCDataResponseXMLHandler::copyValue(const char* value) {
    // Sixteen bytes a step while they lie in the part and fit the room: most
    // values take one.
    const char* readable = inLine(value) ? textStart_ + textSize_ : value;
    char* end = bytescan::copyThroughNul(roomAt_, roomEnd_, value, readable);
    if (end == nullptr) return copyToMoreRoom(value);
    const char* copy = roomAt_;
    roomAt_ = end;
    return copy;
}

const char* CPCDataResponseXMLHandler::copyToMoreRoom(const char* value) {
    // What was copied into the end of the room is not used.
    size_t bytes = strlen(value) + 1;
    if (!widenValueRoom(bytes) && !newValueRoom(bytes)) return nullptr;
    char* copy = roomAt_;
    memcpy(copy, value, bytes);
    roomAt_ += bytes;
    return copy;
}

bool CPCDataResponseXMLHandler::keepValues(size_t used) {
    std::deque<instance>& rows = rows_->rows_;
    // Every value the part gave goes, in order: those decoded elsewhere too,
    // so that a row's values lie one after the other. A complete row whose
    // values were all copied each right after the one before is a run at
    // once (RowValues::leaveBlock need not measure them again).
    for (size_t r = partRow_; r < rows.size(); r++) {
        RowValues& row = rows[r].values;
        int i = r == partRow_ ? partValue_ : 0;
        const char* next = i > 0 && runRow_ == r ? runNext_ : nullptr;
        bool run = i == 0 || next != nullptr;
        for (; i < row.count_; i++) {
            const char* copy = copyValue(static_cast<const char*>(row.items_[i]));
            if (copy == nullptr) {
                partRow_ = r;
                partValue_ = i;
                runNext_ = nullptr;
                return false;
            }
            if (next != nullptr && copy != next) run = false;
            next = roomAt_;
            row.items_[i] = copy;
        }
        if (r + 1 < rows.size()) {
            if (run && row.count_ > 0) row.becomeRun();
        } else {
            runRow_ = r;
            runNext_ = run ? next : nullptr;
        }
    }
    partRow_ = rows.size();
    partValue_ = 0;
    // The limits on unfinished lines count what came, not what is kept.
    segmentBytes_ += used;
    settleRows();
    return true;
}

void CPCDataResponseXMLHandler::settleRows() {
    std::deque<instance>& rows = rows_->rows_;
    if (rows.empty()) return;
    // The current row may still grow: it stays a row of pointers.
    const size_t current = rows.size() - 1;
    for (; settled_ < current; settled_++)
        if (!rows[settled_].values.leaveBlock()) blocksInUse_ = true;
    if (blocksInUse_) return;
    // No row but the current one points into a block: the others serve the
    // rows to come.
    std::vector<DataResponseRows::ValueBlock>& blocks = rows_->valueBlocks_;
    std::vector<DataResponseRows::ValueBlock>& spare = rows_->spareBlocks_;
    if (blocks.size() < 2) return;
    try {
        spare.reserve(spare.size() + blocks.size() - 1);
    } catch (const std::bad_alloc&) {
        return;
    }
    // Largest last, where moveRow looks.
    for (size_t b = blocks.size() - 1; b-- > 0;) spare.push_back(blocks[b]);
    std::sort(spare.begin(), spare.end(), [](const DataResponseRows::ValueBlock& a,
                                             const DataResponseRows::ValueBlock& b) { return a.bytes < b.bytes; });
    blocks.erase(blocks.begin(), blocks.end() - 1);
}

bool CPCDataResponseXMLHandler::newValueRoom(size_t least) {
    std::vector<std::string>& rooms = rows_->segments_;
    size_t size = std::max(kValueRoom, least);
    try {
        if (rooms.size() == rooms.capacity()) rooms.reserve(std::max<size_t>(8, rooms.size() * 2));
        std::string room;
        if (!SpareMemory::take(SpareMemory::kSegment, &room, size)) room.reserve(size);
        rooms.push_back(std::move(room));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Its text stays where it is when the list of rooms grows.
    valueRoom_ = rooms.size() - 1;
    roomAt_ = &rooms.back()[0];
    roomEnd_ = roomAt_;
    return widenValueRoom(least);
}

bool CPCDataResponseXMLHandler::widenValueRoom(size_t least) {
    if (roomEnd_ == nullptr) return false;
    std::string& room = rows_->segments_[valueRoom_];
    size_t at = (size_t)(roomAt_ - room.data());
    if (room.capacity() - at < least) return false;
    // Within its capacity: nothing in it moves.
    room.resize(std::min(room.capacity(), std::max(at + least, room.size() + kValueStep)));
    roomAt_ = &room[0] + at;
    roomEnd_ = &room[0] + room.size();
    return true;
}

void CPCDataResponseXMLHandler::keepSegment(std::string* segment) {
    // The room moves with the text: the values read from it stay where they are.
    segmentBytes_ += segment->size();
    rows_->segments_.emplace_back();
    rows_->segments_.back().swap(*segment);
}

void CPCDataResponseXMLHandler::endElement(const char*) {}

void CPCDataResponseXMLHandler::fatalError(const char* message) {
    TLG1_ENTER("CPCDataResponseXMLHandler::fatalError");
    TLG1_TRACE(TLG1_ERROR, "Data response parse error found: %s", clientTextForTrace(message).c_str());
}
