/*
 * Releases and measures the memory behind an answer's rows, handing large buffers to SpareMemory
 * so that a later answer can reuse them.
 */
#include "provider_server/DataResponseRows.h"

#include "platform/framework/SpareMemory.h"

DataResponseRows::~DataResponseRows() {
    for (const ValueBlock& block : valueBlocks_) SpareMemory::give(SpareMemory::kValues, block.values, block.bytes);
    giveSpareBlocks();
    for (std::string& segment : segments_) SpareMemory::give(SpareMemory::kSegment, &segment);
    SpareMemory::give(SpareMemory::kLine, &line_);
}

size_t DataResponseRows::getBytes() const {
    // Strings count by capacity, the room they occupy, not by length.
    size_t bytes = line_.capacity() + rows_.size() * sizeof(instance) + (size_t)instances_.getCount() * sizeof(void*);
    for (const ValueBlock& block : valueBlocks_) bytes += block.bytes;
    for (const std::string& segment : segments_) bytes += segment.capacity();
    return bytes;
}

void DataResponseRows::giveSpareBlocks() {
    for (const ValueBlock& block : spareBlocks_) SpareMemory::give(SpareMemory::kValues, block.values, block.bytes);
    // Emptied so that a later call, such as the destructor's, cannot give the same block twice.
    spareBlocks_.clear();
}
