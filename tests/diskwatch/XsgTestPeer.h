// Read access to the history and averages the collector keeps private.
#pragma once

#include <vector>

#include "diskwatch/XsgDir.h"
#include "diskwatch/XsgDisk.h"
#include "diskwatch/XsgFS.h"
#include "diskwatch/XsgFile.h"

// Lets tests compare a collector's internal state with plain values: interval lists are walked
// into vectors, and single fields and slot lookups are passed straight through. It works on
// private members, so the collector's classes must name it a friend.
class XsgTestPeer {
public:
    // Values come out in list order, head first; an empty list gives an empty vector.
    static std::vector<int> usedHistory(const XsgDisk& disk) {
        std::vector<int> used;
        for (XsgDisk::IntervalSpace* e = disk.intervals_; e != nullptr; e = e->next) used.push_back(e->used_space);
        return used;
    }
    static std::vector<int> history(const XsgFile& file) {
        std::vector<int> sizes;
        for (XsgFile::IntervalSize* e = file.intervals_; e != nullptr; e = e->next) sizes.push_back(e->size);
        return sizes;
    }
    static int last(const XsgFile& file) { return file.last_; }
    static int initial(const XsgFile& file) { return file.size_initial_; }
    // Hands out the pointer itself, not a copy of the text.
    static const char* watchDir(const XsgFile& file) { return file.watchDir_; }
    static int type(const XsgDir& dir) { return dir.type_; }
    // The controller's watched objects of a slot (1 to 7); null for none.
    static XsgFile* fileSlot(const XsgFS& controller, int slot) REQUIRES(xsg_mutex_lock) {
        return controller.fileSlot(slot);
    }
    // Takes no lock itself: the caller must already hold xsg_mutex_lock.
    static XsgDir* dirSlot(const XsgFS& controller, int slot) REQUIRES(xsg_mutex_lock) {
        return controller.dirSlot(slot);
    }
};
