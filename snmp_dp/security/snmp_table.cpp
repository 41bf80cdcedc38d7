/*
 * Keeps the rows of an SNMP table in a linked list sorted by index and carries SETs on them
 * through check, end of set, commit and undo. A row is a plain struct whose strings, containers
 * and state are reached through the offsets in its layout, so the same code serves different row
 * types. The first column checked snapshots the row into pending_; values then go straight into
 * the live row, endOfSet settles its status, commit may tell the hook, and undo puts the snapshot
 * back. Flags in the row state let each later phase act once per row, however many varbinds name
 * it. The family table at the end builds on this for rows keyed by a name and an OID subtree, with
 * an optional mask.
 */
#include "snmp_dp/security/snmp_table.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "snmp_dp/engine/snmp_adminString.h"
#include "snmp_dp/engine/snmp_container.h"
#include "snmp_dp/engine/snmp_lock.h"
#include "snmp_dp/engine/snmp_print.h"

namespace {

// Until a test is installed, snmp_masked_text returns texts unmasked.
snmp_community_name_test communityNameTest GUARDED_BY(snmp_engine_mutex()) = nullptr;

snmp_adminString* stringAt(void* row, size_t offset) {
    return reinterpret_cast<snmp_adminString*>(static_cast<char*>(row) + offset);
}

snmp_container** containerAt(void* row, size_t offset) {
    return reinterpret_cast<snmp_container**>(static_cast<char*>(row) + offset);
}

// The two statuses in which commit calls the hook, and for which undo calls it once endOfSet has
// run.
bool activeOrDestroyed(uint32_t status) { return status == SNMP_ROW_ACTIVE || status == SNMP_ROW_DESTROY; }

}  // namespace

void snmp_set_community_name_test(snmp_community_name_test test) {
    SnmpEngineLock lock;
    communityNameTest = test;
}

// Replaces the whole text by a fixed "****" when the installed test recognises it, so not even its
// length shows. An empty text skips the test.
std::string snmp_masked_text(const snmp_adminString& s) {
    SnmpEngineLock lock;
    return s.length > 0 && communityNameTest != nullptr && communityNameTest(s) ? "****" : snmp_row_text(s);
}

// A missing mask and an empty one print the same line.
void snmp_print_family_mask(const snmp_container* mask, uint32_t type) {
    if (mask != nullptr && mask->size_in_use > 0)
        printf("    mask: '%s'h, type: %d\n", bfr_to_hex_string(snmp_value_octets(mask), mask->size_in_use),
               static_cast<int>(type));
    else
        printf("    mask: none,  type: %d\n", static_cast<int>(type));
}

// requiredColumns is a bit mask compared with the columns bits of a row's state. A storage or
// status column of 0 means the table has none, which is why the dispatchers below test for 0
// first.
SnmpRowTable::SnmpRowTable(const SnmpRowLayout& layout, uint8_t requiredColumns, uint32_t storageColumn,
                           uint32_t statusColumn)
    : layout_(layout), required_(requiredColumns), storageColumn_(storageColumn), statusColumn_(statusColumn) {}

// ---------------------------------------------------------------- rows

void* SnmpRowTable::newRow() const { return calloc(1, layout_.size); }

// Empties the row's owned fields but keeps its memory, so that undo can copy a snapshot over it.
// An owned pointer that the layout doesn't list would leak here.
void SnmpRowTable::releaseContents(void* row) const {
    for (size_t i = 0; i < layout_.stringCount; i++) snmp_clear_adminString(stringAt(row, layout_.strings[i]));
    for (size_t i = 0; i < layout_.containerCount; i++) {
        snmp_container** c = containerAt(row, layout_.containers[i]);
        snmp_free_container(*c);
        *c = nullptr;
    }
}

void SnmpRowTable::freeRow(void* row) const {
    if (row == nullptr) return;
    releaseContents(row);
    free(row);
}

// Casts const away, so a caller holding a const row can still change its state.
snmp_row_state* SnmpRowTable::state(const void* row) const {
    return reinterpret_cast<snmp_row_state*>(static_cast<char*>(const_cast<void*>(row)) + layout_.state);
}

// Overwrites the pointer without releasing it, so the field must not own a text yet.
int SnmpRowTable::copyString(snmp_adminString* field, const snmp_adminString& from) const {
    field->length = 0;
    field->text = nullptr;
    return snmp_fill_adminString_u(field, from.text, from.length);
}

void SnmpRowTable::start(void* row, uint32_t storageType, uint32_t status, uint8_t columns) const {
    snmp_row_state* st = state(row);
    st->storageType = storageType;
    st->status = status;
    st->columns = columns;
}

// A deep copy that shares no string or container with the row, or NULL when memory runs out.
void* SnmpRowTable::cloneRow(const void* row) const {
    void* copy = malloc(layout_.size);
    if (copy == nullptr) return nullptr;
    // The copy now aliases the original's strings and containers. The loops below blank each such
    // field before filling it and keep blanking after a failure; stopping early would let
    // freeRow(copy) release memory that the live row still uses.
    memcpy(copy, row, layout_.size);
    bool ok = true;
    for (size_t i = 0; i < layout_.stringCount; i++) {
        snmp_adminString* s = stringAt(copy, layout_.strings[i]);
        snmp_adminString original = *s;
        s->length = 0;
        s->text = nullptr;
        if (ok && snmp_fill_adminString_u(s, original.text, original.text != nullptr ? original.length : 0) != 0)
            ok = false;
    }
    for (size_t i = 0; i < layout_.containerCount; i++) {
        snmp_container** c = containerAt(copy, layout_.containers[i]);
        const snmp_container* original = *c;
        *c = nullptr;
        if (ok && original != nullptr) {
            *c = snmp_copy_container_value(nullptr, original);
            if (*c == nullptr) ok = false;
        }
    }
    if (!ok) {
        freeRow(copy);
        return nullptr;
    }
    return copy;
}

// ---------------------------------------------------------------- the list

void* SnmpRowTable::first() const {
    SnmpEngineLock lock;
    return head_ != nullptr ? head_->row : nullptr;
}

// The cursor remembers the row handed out last, so a full walk takes one step per call instead of
// a search from the head. Rows are compared by address only: one that has left the list gives
// NULL, as does the last row.
void* SnmpRowTable::nextInOrder(void* row) {
    Node* n = cursor_ != nullptr && cursor_->row == row ? cursor_ : head_;
    while (n != nullptr && n->row != row) n = n->next;
    if (n == nullptr || n->next == nullptr) return nullptr;
    cursor_ = n->next;
    return cursor_->row;
}

// Links the row itself, not a copy, so the table owns it after a 0 and the caller keeps it after
// an error. Nothing is linked before the node has been allocated.
int SnmpRowTable::add(void* row) {
    SnmpEngineLock lock;
    snmp_index key;
    appendIndex(row, &key);
    Node* before = nullptr;
    Node* at = head_;
    while (at != nullptr) {
        snmp_index index;
        appendIndex(at->row, &index);
        int order = snmp_index_compare(index.subids, index.length, key.subids, key.length);
        if (order == 0) return SNMP_RC_DUPLICATE;
        // The first larger index marks the place: adding 4 to rows 1, 3, 5 stops at 5 with before
        // at 3. Both find and the walk in index order rely on this sorting.
        if (order > 0) break;
        before = at;
        at = at->next;
    }
    Node* node = static_cast<Node*>(malloc(sizeof(Node)));
    if (node == nullptr) return SNMP_RC_OUT_OF_MEMORY;
    node->row = row;
    node->next = at;
    if (before != nullptr) before->next = node;
    else head_ = node;
    return 0;
}

// Takes the row over in every case: it is freed when add refuses it. A NULL row reports the
// creation's code, or SNMP_RC_NOK when that code is 0.
int SnmpRowTable::addCreated(void* row, const int* createRc) {
    if (row == nullptr) return *createRc != 0 ? *createRc : SNMP_RC_NOK;
    int rc = add(row);
    if (rc != 0) freeRow(row);
    return rc;
}

// The key is a row in which just the index fields need to be filled. The search ends at the first
// larger index, since the list is sorted.
void* SnmpRowTable::find(const void* key) const {
    SnmpEngineLock lock;
    snmp_index k;
    appendIndex(key, &k);
    for (Node* n = head_; n != nullptr; n = n->next) {
        snmp_index index;
        appendIndex(n->row, &index);
        int order = snmp_index_compare(index.subids, index.length, k.subids, k.length);
        if (order == 0) return n->row;
        if (order > 0) break;
    }
    return nullptr;
}

int SnmpRowTable::remove(const void* key) {
    // find and removeRow take the lock again, so SnmpEngineLock must nest within one thread.
    SnmpEngineLock lock;
    void* row = find(key);
    if (row == nullptr) return SNMP_RC_NOT_FOUND;
    removeRow(row);
    return 0;
}

// Unlinks and frees the row together with its snapshot; pointers to the row or its state are dead
// afterwards. A row that isn't in the list is not freed.
void SnmpRowTable::removeRow(void* row) {
    SnmpEngineLock lock;
    Pending* p = pendingOf(row);
    if (p != nullptr) {
        // The last entry fills the gap, so order is not kept: removing A from A, B, C leaves C, B
        // with a count of 2.
        freeRow(p->undo);
        *p = pending_[--pendingCount_];
        pending_[pendingCount_] = {};
    }
    Node** link = &head_;
    while (*link != nullptr && (*link)->row != row) link = &(*link)->next;
    if (*link == nullptr) return;
    Node* node = *link;
    *link = node->next;
    // Otherwise nextInOrder would read a freed node.
    if (cursor_ == node) cursor_ = nullptr;
    free(node);
    // forget runs before the row is freed, so it can still read the row's fields.
    forget(row);
    freeRow(row);
}

int SnmpRowTable::destroy() {
    SnmpEngineLock lock;
    resetPending();
    while (head_ != nullptr) removeRow(head_->row);
    return 0;
}

// Compares addresses without reading the row, so check can ask about a row that may already have
// been freed.
bool SnmpRowTable::contains(const void* row) const {
    for (Node* n = head_; n != nullptr; n = n->next) {
        if (n->row == row) return true;
    }
    return false;
}

// ---------------------------------------------------------------- pending rows

SnmpRowTable::Pending* SnmpRowTable::pendingOf(const void* row) {
    for (uint32_t i = 0; i < pendingCount_; i++) {
        if (pending_[i].row == row) return &pending_[i];
    }
    return nullptr;
}

// Snapshots a row once per SET. A second varbind for the same row finds it entered and leaves the
// snapshot alone, so undo returns to the values before the first varbind. Returns -1 when the list
// is full or the copy fails.
int SnmpRowTable::enterPending(void* row) {
    if (pendingOf(row) != nullptr) return 0;
    if (pendingCount_ == kPendingMax) return -1;
    // A row joins the SET afresh: what an earlier SET requested is not ours.
    state(row)->requestedStatus = 0;
    void* undo = cloneRow(row);
    if (undo == nullptr) return -1;
    pending_[pendingCount_++] = {row, undo};
    return 0;
}

// Ends the SET's hold on its rows by dropping the snapshots. Entries whose undo was already
// consumed hold NULL, which freeRow accepts.
void SnmpRowTable::resetPending() {
    for (uint32_t i = 0; i < pendingCount_; i++) freeRow(pending_[i].undo);
    for (Pending& p : pending_) p = {};
    pendingCount_ = 0;
}

// ---------------------------------------------------------------- SET phases

bool SnmpRowTable::complete(const void* row) const { return (state(row)->columns & required_) == required_; }

// Takes over a row built from a SET's index and puts it into the table as NONEXISTENT until
// endOfSet gives it a real status. The state is reset after add, so columnsGiven alone counts
// towards completeness. On failure the row is freed and the error is genErr.
void* SnmpRowTable::adopt(void* row, uint8_t columnsGiven, uint32_t* errorStatus) {
    if (row == nullptr || add(row) != 0) {
        freeRow(row);
        *errorStatus = SNMP_ERR_GENERR;
        return nullptr;
    }
    snmp_row_state* st = state(row);
    st->status = SNMP_ROW_NONEXISTENT;
    st->flags = SNMP_ROW_CREATED;
    st->columns = columnsGiven;
    st->requestedStatus = 0;
    st->mark = 0;
    return row;
}

// record is what the hook sees, either the row or its snapshot, while the status is read from the
// live row. An accepted commit of a destroyed row frees it, so callers must not touch row or its
// state afterwards.
int SnmpRowTable::callHook(uint32_t op, void* row, const void* record) {
    int mapped = do_check_remote_set_rc(op, hook(op, record));
    if (mapped == 0 && op == SNMP_OP_COMMIT && state(row)->status == SNMP_ROW_DESTROY) removeRow(row);
    return mapped;
}

int SnmpRowTable::checkColumn(snmp_binder* binder, const snmp_container* value, SnmpColumns& columns,
                              uint32_t column, void* row) {
    snmp_row_state* st = state(row);
    uint8_t type = columns.setType(column);
    // A type of 0 marks a column that can't be set.
    if (value == nullptr || type == 0 || value->smi_type != type) return doWrongType(binder);
    if (st->storageType == SNMP_STORAGE_READONLY) return doNotWritable(binder);
    // Lets the later phases run again for this SET. It comes before enterPending so that the
    // snapshot carries the cleared flags too.
    st->flags &= static_cast<uint8_t>(~(SNMP_ROW_ESET_DONE | SNMP_ROW_COMMIT_DONE | SNMP_ROW_UNDO_DONE));
    st->mark = 0;
    if (enterPending(row) != 0) return doResourceUnavailable(binder);
    return columns.store(binder, value, column, row);
}

int SnmpRowTable::check(snmp_binder* binder, snmp_varBind* varbind, SnmpColumns& columns, uint32_t column,
                        void* row) {
    int rc = checkColumn(binder, varbind->value, columns, column, row);
    // storeRowStatus may already have removed a row that was just being created, so the row is
    // looked up before undo touches it.
    if (rc != 0 && contains(row)) {
        // Only what this check changed is restored; its error stands.
        uint32_t status = binder->error_status;
        undo(binder, row);
        binder->error_status = status;
    }
    return rc;
}

// Answers the storage and status columns from the common row state; the derived table sees just
// the others.
int SnmpRowTable::value(const void* row, uint32_t column, snmp_container** value) {
    if (column != 0 && column == storageColumn_)
        return snmp_put_integer(value, static_cast<int32_t>(state(row)->storageType), SNMP_TC_STORAGE_TYPE);
    if (column != 0 && column == statusColumn_)
        return snmp_put_integer(value, static_cast<int32_t>(state(row)->status), SNMP_TC_ROW_STATUS);
    return columnValue(row, column, value);
}

uint8_t SnmpRowTable::setType(uint32_t column) const {
    if (column != 0 && (column == storageColumn_ || column == statusColumn_)) return ASN_INTEGER;
    return columnType(column);
}

int SnmpRowTable::store(snmp_binder* binder, const snmp_container* value, uint32_t column, void* row) {
    if (column != 0 && column == storageColumn_) return storeStorageType(binder, value, row);
    if (column != 0 && column == statusColumn_) return storeRowStatus(binder, value, row);
    return storeColumn(binder, value, column, row);
}

int SnmpRowTable::storeStorageType(snmp_binder* binder, const snmp_container* value, void* row) {
    snmp_row_state* st = state(row);
    int32_t requested = snmp_integer_of(value);
    if (requested < 0) return doWrongValue(binder);
    if (snmp_check_set_storageType(st->storageType, static_cast<uint32_t>(requested), binder) != 0) return -1;
    st->storageType = static_cast<uint32_t>(requested);
    return 0;
}

// Records the request without changing the status, because later varbinds may still supply
// required columns; endOfSet decides. When the transition is refused, a row this SET was creating
// is removed at once.
int SnmpRowTable::storeRowStatus(snmp_binder* binder, const snmp_container* value, void* row) {
    snmp_row_state* st = state(row);
    int32_t requested = snmp_integer_of(value);
    // notReady is a state the agent reports, not one a manager may set, so 3 is refused along with
    // 0 and 7.
    if (requested <= 0 || requested == SNMP_ROW_NOT_READY || requested > SNMP_ROW_DESTROY) return doWrongValue(binder);
    st->requestedStatus = static_cast<uint8_t>(requested);
    if (snmp_check_set_rowStatus(st->status, static_cast<uint32_t>(requested), st->storageType, binder) != 0) {
        if (st->status == SNMP_ROW_NONEXISTENT) removeRow(row);
        return -1;
    }
    return 0;
}

// Turns the requested status into the row's new one after all its columns are stored, then asks
// the hook. A row that is neither new nor pending has no snapshot to return to and gives genErr.
int SnmpRowTable::endOfSet(snmp_binder* binder, void* row) {
    snmp_row_state* st = state(row);
    if (st->flags & SNMP_ROW_ESET_DONE) return 0;
    st->flags |= SNMP_ROW_ESET_DONE;
    bool created = (st->flags & SNMP_ROW_CREATED) != 0;
    if (!created && pendingOf(row) == nullptr) return doGenErr(binder);
    uint8_t requested = st->requestedStatus;
    // A new row with no status varbind is handled as createAndWait, so it doesn't become active by
    // itself.
    if (created && requested == 0) requested = SNMP_ROW_CREATE_AND_WAIT;
    // Every required bit must be present: with required_ 0x06, columns 0x02 leaves 0x02 and is not
    // ready, while 0x07 leaves 0x06 and is.
    bool ready = complete(row);
    switch (requested) {
    case SNMP_ROW_ACTIVE:
    case SNMP_ROW_CREATE_AND_GO:
        if (!ready) return doInconsistentValue(binder);
        st->status = SNMP_ROW_ACTIVE;
        break;
    case SNMP_ROW_NOT_IN_SERVICE:
        if (ready) {
            st->status = SNMP_ROW_NOT_IN_SERVICE;
            return 0;
        }
        st->status = SNMP_ROW_NOT_READY;
        return doInconsistentValue(binder);
    // Leaves without calling the hook, as does a successful notInService above.
    case SNMP_ROW_CREATE_AND_WAIT: st->status = ready ? SNMP_ROW_NOT_IN_SERVICE : SNMP_ROW_NOT_READY; return 0;
    case SNMP_ROW_DESTROY: st->status = SNMP_ROW_DESTROY; break;
    default: break;  // other columns changed; the status stays
    }
    int mapped = callHook(SNMP_OP_END_OF_SET, row, row);
    if (mapped != 0) {
        binder->error_status = static_cast<uint32_t>(mapped);
        return -1;
    }
    return 0;
}

int SnmpRowTable::commit(snmp_binder* binder, void* row) {
    snmp_row_state* st = state(row);
    if (st->flags & SNMP_ROW_COMMIT_DONE) return 0;
    st->flags |= SNMP_ROW_COMMIT_DONE;
    if (activeOrDestroyed(st->status)) {
        // Read before the call, because an accepted destroy frees the row and st with it.
        bool destroyed = st->status == SNMP_ROW_DESTROY;
        if (callHook(SNMP_OP_COMMIT, row, row) != 0) return doCommitFailed(binder);
        if (destroyed) return 0;  // the row is gone
    }
    // From here on the row counts as an existing one in later SETs.
    st->flags &= static_cast<uint8_t>(~SNMP_ROW_CREATED);
    return 0;
}

// Returns the row to its snapshot. A row without one was not changed by this SET and is left
// alone; one still NONEXISTENT is removed outright.
int SnmpRowTable::undo(snmp_binder* binder, void* row) {
    snmp_row_state* st = state(row);
    if (st->flags & SNMP_ROW_UNDO_DONE) return 0;
    Pending* p = pendingOf(row);
    if (p == nullptr) return 0;
    if (st->status == SNMP_ROW_NONEXISTENT) {
        removeRow(row);
        return 0;
    }
    // The hook heard of the change once endOfSet had run, so it gets the old values to go back to.
    // During a check ESET_DONE has been cleared and the hook stays out of it.
    if (activeOrDestroyed(st->status) && (st->flags & SNMP_ROW_ESET_DONE) && p->undo != nullptr) {
        int mapped = callHook(SNMP_OP_UNDO, row, p->undo);
        if (mapped != 0) {
            st->flags |= SNMP_ROW_UNDO_DONE;
            // The hook refused, so the row keeps its new values and UNDO_DONE prevents a second
            // try.
            binder->error_status = static_cast<uint32_t>(mapped);
            return -1;
        }
    }
    if (p->undo != nullptr) {
        // The row's own strings and containers go first, since memcpy overwrites their pointers.
        releaseContents(row);
        memcpy(row, p->undo, layout_.size);
        free(p->undo);  // its strings and containers now belong to the row
        p->undo = nullptr;
    }
    // Set after the copy, which has just replaced the flags with the snapshot's.
    state(row)->flags |= SNMP_ROW_UNDO_DONE;
    return 0;
}

// Mode 1 drops NONEXISTENT rows at once, such as a new row whose undo restored its first snapshot.
// Other modes give unfinished rows two passes: the first sets mark, the next removes the row if it
// is still marked. A SET on a column clears the mark, and so does a pass that finds the row in
// another status.
void SnmpRowTable::cleanup(int mode) {
    SnmpEngineLock lock;
    Node* n = head_;
    while (n != nullptr) {
        // Saved first because removeRow frees the node.
        Node* next = n->next;
        void* row = n->row;
        snmp_row_state* st = state(row);
        if (mode == 1) {
            if (st->status == SNMP_ROW_NONEXISTENT) removeRow(row);
        } else if (st->status == SNMP_ROW_NONEXISTENT || st->status == SNMP_ROW_NOT_IN_SERVICE ||
                   st->status == SNMP_ROW_NOT_READY) {
            if (st->mark) {
                // Set before the call so that the hook sees a row being destroyed.
                st->status = SNMP_ROW_DESTROY;
                hook(SNMP_OP_COMMIT, row);  // the row goes whatever the hook says
                removeRow(row);
            } else {
                st->mark = 1;
            }
        } else {
            st->mark = 0;
        }
        n = next;
    }
}

// ---------------------------------------------------------------- families

namespace {

// These offsets are all that clone, undo and free know of the row's owned memory. A new string or
// container in snmp_family_row must be listed here and counted in the layout.
const size_t kFamilyStrings[] = {offsetof(snmp_family_row, name)};
const size_t kFamilyContainers[] = {offsetof(snmp_family_row, subtree), offsetof(snmp_family_row, mask)};
const SnmpRowLayout kFamilyLayout = {sizeof(snmp_family_row), offsetof(snmp_family_row, row), kFamilyStrings, 1,
                                     kFamilyContainers, 2};
const uint32_t kMaxFamilyName = 32, kMaxSubtree = 128, kMaxMask = 16;

bool familyNameOk(const snmp_adminString& name) { return name.length >= 1 && name.length <= kMaxFamilyName; }

bool subtreeOk(const snmp_container* subtree) {
    return subtree != nullptr && subtree->value_rep == SNMP_REP_OID && subtree->size_in_use >= 1 &&
           subtree->size_in_use <= kMaxSubtree;
}

// A missing name text or subtree is NULL_PTR, anything out of range INCORRECT_LENGTH: a name of 32
// passes and 33 fails. A subtree that is not an OID also counts as INCORRECT_LENGTH. A missing
// mask is accepted.
int checkFamily(const snmp_adminString& name, const snmp_container* subtree, const snmp_container* mask) {
    if (name.text == nullptr || subtree == nullptr) return SNMP_RC_NULL_PTR;
    if (!familyNameOk(name) || !subtreeOk(subtree) || (mask != nullptr && mask->size_in_use > kMaxMask))
        return SNMP_RC_INCORRECT_LENGTH;
    return 0;
}

// Borrows the caller's name and subtree, so the key is for lookups and must not go to freeRow.
snmp_family_row familyKey(const snmp_adminString& name, const snmp_container* subtree) {
    snmp_family_row key = {};
    key.name = name;
    key.subtree = const_cast<snmp_container*>(subtree);
    return key;
}

}  // namespace

// The storage and status columns follow from the mask column: a mask at 3 puts them at 5 and 6. No
// column is required, so a new row is complete with its index alone.
SnmpFamilyTable::SnmpFamilyTable(uint32_t maskColumn, bool countedSubtree, uint32_t maxIndex, snmp_family_hook hook)
    : SnmpTypedRowTable(kFamilyLayout, 0, maskColumn + 2, maskColumn + 3),
      maskColumn_(maskColumn),
      counted_(countedSubtree),
      maxIndex_(maxIndex),
      hook_(hook) {}

// Name "ab" with subtree 1.3 gives 2.97.98.2.1.3 when counted and 2.97.98.1.3 when implied. This
// also sets the order: counted subtrees sort by length before content.
void SnmpFamilyTable::appendIndex(const void* row, snmp_index* index) const {
    index->putString(of(row)->name);
    if (counted_) index->putOid(of(row)->subtree);
    else index->putOidImplied(of(row)->subtree);
}

void* SnmpFamilyTable::createRow(const uint32_t* subids, uint32_t n, uint32_t* errorStatus) {
    return createFromIndex(subids, n, errorStatus, [this, n](void* r, SnmpIndexReader& in) {
        // A default, so that a row created without a type varbind still holds a valid type.
        of(r)->type = 1;
        if (n > maxIndex_ || !in.string(&of(r)->name, 1, kMaxFamilyName)) return false;
        return counted_ ? in.oid(&of(r)->subtree, 1, kMaxSubtree) : in.oidImplied(&of(r)->subtree, 1, kMaxSubtree);
    });
}

// Copies the name, subtree and mask, so the record stays the caller's. A failed container copy is
// SNMP_RC_NOK; a failed name copy passes on its own code.
snmp_family_row* SnmpFamilyTable::create(const snmp_family_values* values, int* rc) {
    int check = values == nullptr ? SNMP_RC_NULL_PTR : checkFamily(values->name, values->subtree, values->mask);
    return of(make(rc, check, [this, values](void* r) {
        snmp_family_row* f = of(r);
        start(f, values->storageType, values->status, 0);
        f->type = values->type;
        f->subtree = snmp_copy_container_value(nullptr, values->subtree);
        if (values->mask != nullptr) f->mask = snmp_copy_container_value(nullptr, values->mask);
        if (f->subtree == nullptr || (values->mask != nullptr && f->mask == nullptr)) return SNMP_RC_NOK;
        return copyString(&f->name, values->name);
    }));
}

// The table takes the row on 0; after an error it is still the caller's to free.
int SnmpFamilyTable::addFamily(snmp_family_row* row) {
    if (row == nullptr) return SNMP_RC_NULL_PTR;
    int rc = checkFamily(row->name, row->subtree, row->mask);
    return rc != 0 ? rc : add(row);
}

// A key that no valid row could have gives NULL without a search.
snmp_family_row* SnmpFamilyTable::findFamily(const snmp_adminString* name, const snmp_container* subtree) const {
    if (name == nullptr || checkFamily(*name, subtree, nullptr) != 0) return nullptr;
    return findKey(familyKey(*name, subtree));
}

int SnmpFamilyTable::removeFamily(const snmp_adminString* name, const snmp_container* subtree) {
    if (name == nullptr || subtree == nullptr) return SNMP_RC_NULL_PTR;
    snmp_family_row key = familyKey(*name, subtree);
    return remove(&key);
}

int SnmpFamilyTable::columnValue(const void* row, uint32_t column, snmp_container** value) {
    const snmp_family_row* f = of(row);
    // The base class answers storage type and status itself, so what is left besides the mask is
    // the type.
    if (column != maskColumn_) return snmp_put_integer(value, static_cast<int32_t>(f->type), 0);
    if (f->mask == nullptr) return snmp_put_octets(value, nullptr, 0, 0);  // no mask reads as empty
    return snmp_put_octets(value, snmp_value_octets(f->mask), f->mask->size_in_use, 0);
}

uint8_t SnmpFamilyTable::columnType(uint32_t column) const {
    return column == maskColumn_ ? ASN_OCTET_STRING : ASN_INTEGER;
}

int SnmpFamilyTable::storeColumn(snmp_binder* binder, const snmp_container* value, uint32_t column, void* row) {
    snmp_family_row* f = of(row);
    if (column == maskColumn_) {
        if (value->size_in_use > kMaxMask) return doWrongLength(binder);
        // Copied before the old mask is freed, so running out of memory leaves the row as it was.
        snmp_container* copy = snmp_copy_container_value(nullptr, value);
        if (copy == nullptr) return doResourceUnavailable(binder);
        snmp_free_container(f->mask);
        f->mask = copy;
        return 0;
    }
    int32_t type = snmp_integer_of(value);
    if (type != 1 && type != 2) return doWrongValue(binder);
    f->type = static_cast<uint32_t>(type);
    return 0;
}

int SnmpFamilyTable::hook(uint32_t op, const void* row) {
    const snmp_family_row* f = of(row);
    // The record lives on the stack and borrows the row's strings and containers, so a hook that
    // wants to keep anything must copy it before returning.
    snmp_family_values v = {f->name, f->subtree, f->mask, f->type, f->row.storageType, f->row.status};
    return hook_(op, &v);
}
