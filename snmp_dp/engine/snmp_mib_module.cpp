/*
 * Serves a module's MIB objects, scalars and tables, to the engine one request phase at a time.
 * SnmpMibModule::request walks the binder's varbinds: for GET and the phases of a SET, phase has
 * locate turn a name into object, column and index, then calls the scalar, or the table and its
 * columns; for GETNEXT, getNext searches the object list and renames the varbind. A SET arrives as
 * separate calls, so checked values stay pending in the objects until commit, and resetPending
 * drops them. The index and value helpers serve the objects' own code.
 */
#include "snmp_dp/engine/snmp_mib_module.h"

#include <string.h>

#include <vector>

#include "snmp_dp/engine/snmp_adminString.h"
#include "snmp_dp/engine/snmp_container.h"
#include "snmp_dp/engine/snmp_lock.h"
#include "snmp_dp/engine/snmp_mib_row.h"
#include "snmp_dp/engine/snmp_moh.h"

// ---------------------------------------------------------------- indexes

void snmp_index::put(uint32_t v) {
    // A full index drops further sub-identifiers and raises overflow. What it holds is then only a
    // beginning, so exactRow and nextRow pass over such a row.
    if (length < SNMP_MAX_INDEX) subids[length++] = v;
    else overflow = true;
}

void snmp_index::putString(const snmp_adminString& s) {
    // The length goes first, so that a reader can tell where the string ends: "ab" becomes
    // 2.97.98.
    put(s.length);
    putImplied(s);
}

void snmp_index::putImplied(const snmp_adminString& s) {
    // Without a length "ab" becomes 97.98. Its end cannot be told from what follows, so this form
    // belongs at the end of an index.
    for (uint32_t i = 0; i < s.length && s.text != nullptr; i++) put(s.text[i]);
}

void snmp_index::putOid(const snmp_container* oid) {
    put(oid != nullptr ? oid->size_in_use : 0);
    putOidImplied(oid);
}

void snmp_index::putOidImplied(const snmp_container* oid) {
    if (oid == nullptr) return;
    for (uint32_t i = 0; i < oid->size_in_use; i++) put(snmp_value_words(oid)[i]);
}

namespace {

bool octetsFit(const uint32_t* p, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) {
        // A sub-identifier has 32 bits: 300 must be refused here, as the cast in fillOctets would
        // turn it into 44.
        if (p[i] > 255) return false;
    }
    return true;
}

bool fillOctets(snmp_adminString* out, const uint32_t* p, uint32_t n) {
    // n must not exceed this buffer. Both callers first refuse a max above SNMP_ADMIN_STRING_MAX
    // and a length above max.
    uint8_t octets[SNMP_ADMIN_STRING_MAX];
    for (uint32_t i = 0; i < n; i++) octets[i] = static_cast<uint8_t>(p[i]);
    return snmp_fill_adminString_u(out, octets, n) == 0;
}

}  // namespace

bool SnmpIndexReader::string(snmp_adminString* out, uint32_t min, uint32_t max) {
    // A failure sticks: once ok_ is false each later read fails too, so a caller can chain its
    // reads and test the last. The test for n_ == 0 must come before p_[0] is read, and keeps n_ -
    // 1 below from wrapping.
    if (!ok_ || n_ == 0 || max > SNMP_ADMIN_STRING_MAX) return ok_ = false;
    uint32_t len = p_[0];
    if (len < min || len > max || len > n_ - 1 || !octetsFit(p_ + 1, len) || !fillOctets(out, p_ + 1, len))
        return ok_ = false;
    p_ += len + 1;
    n_ -= len + 1;
    return true;
}

bool SnmpIndexReader::implied(snmp_adminString* out, uint32_t min, uint32_t max) {
    if (!ok_ || max > SNMP_ADMIN_STRING_MAX) return ok_ = false;
    // With no length given, the string is all that is left, so this must be an index's last part:
    // a number or string read after it fails.
    if (n_ < min || n_ > max || !octetsFit(p_, n_) || !fillOctets(out, p_, n_)) return ok_ = false;
    p_ += n_;
    n_ = 0;
    return true;
}

bool SnmpIndexReader::number(uint32_t* out, uint32_t min, uint32_t max) {
    // A value out of range fails the reader as a missing one does, and *out is then not written.
    if (!ok_ || n_ == 0 || p_[0] < min || p_[0] > max) return ok_ = false;
    *out = p_[0];
    p_++;
    n_--;
    return true;
}

bool SnmpIndexReader::oid(snmp_container** out, uint32_t min, uint32_t max) {
    if (!ok_ || n_ == 0) return ok_ = false;
    uint32_t count = p_[0];
    // The count is held against what is really left before it is used: 3.1.3 announces three
    // sub-identifiers, has two and is refused.
    if (count < min || count > max || count > n_ - 1) return ok_ = false;
    *out = count > 0 ? snmp_create_oid_container_by_int(p_ + 1, count) : nullptr;
    // A count of 0 succeeds with a null *out, so null alone is a failure just when sub-identifiers
    // were there to store.
    if (count > 0 && *out == nullptr) return ok_ = false;
    p_ += count + 1;
    n_ -= count + 1;
    return true;
}

bool SnmpIndexReader::oidImplied(snmp_container** out, uint32_t min, uint32_t max) {
    // The OID is all that remains, so its length is checked directly against min and max; if
    // nothing remains and min is 0, *out becomes null.
    if (!ok_ || n_ < min || n_ > max) return ok_ = false;
    *out = n_ > 0 ? snmp_create_oid_container_by_int(p_, n_) : nullptr;
    if (n_ > 0 && *out == nullptr) return ok_ = false;
    p_ += n_;
    n_ = 0;
    return true;
}

// ---------------------------------------------------------------- values

namespace {

int putValue(snmp_container** value, const void* data, uint32_t length, uint8_t tag, uint8_t tc) {
    // An existing container is refilled, a missing one created. *value changes only on success, so
    // after a failure the caller still has what it had.
    snmp_container* c = *value != nullptr ? snmp_replace_container_value(*value, data, length, tag, tc)
                                          : snmp_create_value_container(data, length, tag, tc);
    if (c == nullptr) return -1;
    *value = c;
    return 0;
}

}  // namespace

int snmp_put_integer(snmp_container** value, int32_t v, uint8_t tc) {
    return putValue(value, &v, sizeof v, ASN_INTEGER, tc);
}

int snmp_put_unsigned(snmp_container** value, uint32_t v, uint8_t asn1Tag, uint8_t tc) {
    return putValue(value, &v, sizeof v, asn1Tag, tc);
}

int snmp_put_octets(snmp_container** value, const uint8_t* octets, uint32_t length, uint8_t tc) {
    return putValue(value, octets, length, ASN_OCTET_STRING, tc);
}

int snmp_put_string(snmp_container** value, const snmp_adminString& s, uint8_t tc) {
    // A string without text is written as an empty one, whatever its length field says.
    return snmp_put_octets(value, s.text, s.text != nullptr ? s.length : 0, tc);
}

int snmp_put_oid(snmp_container** value, const snmp_container* oid) {
    // 0.0 is the customary value for an OID that points at nothing.
    if (oid == nullptr) return snmp_put_oid_text(value, "0.0");
    snmp_container* c = snmp_copy_container_value(*value, oid);
    if (c == nullptr) return -1;
    *value = c;
    return 0;
}

int snmp_put_oid_text(snmp_container** value, const char* text) {
    return putValue(value, text, static_cast<uint32_t>(strlen(text)), ASN_OBJECT_ID, 0);
}

int snmp_store_string(snmp_binder* binder, snmp_adminString* field, const snmp_container* value, uint32_t min,
                      uint32_t max) {
    uint32_t length = value->size_in_use;
    // The length is checked before the field is touched, so a refused value leaves the old string
    // in place.
    if (length < min || length > max) return doWrongLength(binder);
    // src only borrows the varbind's octets for the copy below; the cast is there because the
    // structure's text pointer is not const.
    snmp_adminString src = {length, const_cast<uint8_t*>(snmp_value_octets(value))};
    if (snmp_copy_adminString(field, &src) != 0) return doResourceUnavailable(binder);
    return 0;
}

// ---------------------------------------------------------------- objects

int SnmpColumns::store(snmp_binder* binder, const snmp_container*, uint32_t, void*) { return doNotWritable(binder); }

void* SnmpMibTable::exactRow(const uint32_t* subids, uint32_t n) {
    // The walk relies on firstRow and nextInOrder giving rows in index order: with rows 1, 3 and
    // 5, a search for 4 stops at 5. Rows that are not visible count as absent.
    for (void* row = firstRow(); row != nullptr; row = nextInOrder(row)) {
        if (!visible(row)) continue;
        snmp_index index;
        appendIndex(row, &index);
        if (index.overflow) continue;
        int order = snmp_index_compare(index.subids, index.length, subids, n);
        if (order == 0) return row;
        if (order > 0) return nullptr;
    }
    return nullptr;
}

void* SnmpMibTable::nextRow(const uint32_t* subids, uint32_t n) {
    for (void* row = firstRow(); row != nullptr; row = nextInOrder(row)) {
        if (!visible(row)) continue;
        snmp_index index;
        appendIndex(row, &index);
        // Strictly greater, so the row asked about is not returned again: with rows 1, 3 and 5,
        // both 3 and 4 lead to 5. This too needs rows in index order, or a nearer row could be
        // missed.
        if (!index.overflow && snmp_index_compare(index.subids, index.length, subids, n) > 0) return row;
    }
    return nullptr;
}

void* SnmpMibTable::createRow(const uint32_t*, uint32_t, uint32_t* errorStatus) {
    *errorStatus = missingRowStatus;
    return nullptr;
}

int SnmpMibTable::check(snmp_binder* binder, snmp_varBind*, SnmpColumns&, uint32_t, void*) {
    // A table that overrides nothing refuses the SET here. One that accepts it must also supply
    // endOfSet and commit, whose defaults below fail.
    return doNotWritable(binder);
}

int SnmpMibTable::endOfSet(snmp_binder* binder, void*) { return doGenErr(binder); }
int SnmpMibTable::commit(snmp_binder* binder, void*) { return doGenErr(binder); }
int SnmpMibTable::undo(snmp_binder*, void*) { return 0; }

int SnmpMibScalar::check(snmp_binder* binder, const snmp_container*) { return doNotWritable(binder); }
int SnmpMibScalar::commit(snmp_binder* binder) { return doCommitFailed(binder); }

int SnmpCounterScalar::value(snmp_container** value) {
    return snmp_put_unsigned(value, *counter_, ASN_COUNTER32, 0);
}

int SnmpCounterScalar::check(snmp_binder* binder, const snmp_container*) {
    // The status is the one set for this scalar, and the -1 makes request stop at this varbind.
    binder->error_status = refusal_;
    return -1;
}

void SnmpSpinLock::start(int32_t value) {
    value_ = value;
    // -1 means that nothing is pending or saved; check never makes a negative pending value, so
    // the two cannot be confused.
    pending_ = saved_ = -1;
}

int SnmpSpinLock::value(snmp_container** value) { return snmp_put_integer(value, value_, 0); }

int SnmpSpinLock::check(snmp_binder* binder, const snmp_container* value) {
    if (value == nullptr || value->smi_type != ASN_INTEGER) return doWrongType(binder);
    int32_t v = snmp_integer_of(value);
    // The sender must name the current value, which shows that nobody has changed the lock since
    // it was read. A nonzero flag behind bypass_ waives this.
    if ((bypass_ == nullptr || *bypass_ == 0) && v != value_) return doInconsistentValue(binder);
    // The value to come is the sent one plus 1, so 5 gives 6. 2147483646 and above start again at
    // 0, as does a negative value let through by the bypass.
    pending_ = v >= 0 && v < INT32_MAX - 1 ? v + 1 : 0;
    return 0;
}

int SnmpSpinLock::commit(snmp_binder* binder) {
    // Without a successful check there is nothing to commit.
    if (pending_ < 0) return doCommitFailed(binder);
    if (saved_ >= 0) return 0;  // a second varbind of the same request
    // The old value is kept for undo, and from now on also marks the commit as done.
    saved_ = value_;
    value_ = pending_;
    return 0;
}

int SnmpSpinLock::undo(snmp_binder*) {
    // Restores the value only if commit has changed it. A second call finds the two equal and does
    // nothing.
    if (pending_ >= 0 && saved_ >= 0 && saved_ != value_) value_ = saved_;
    return 0;
}

// Must happen between two SETs: a saved_ left from the first would make commit take the second for
// already done.
void SnmpSpinLock::resetPending() { pending_ = saved_ = -1; }

// ---------------------------------------------------------------- the handler frame

struct SnmpMibModule::Target {
    // Filled by locate. For a scalar only this field is set.
    const SnmpMibObject* object;
    uint32_t column;
    // Points into the varbind's name, so it holds only as long as that container is not refilled.
    const uint32_t* index;
    uint32_t indexLength;
};

namespace {

// The sub-identifiers of a varbind's name after its module's subtree (the
// working word holds the position of the subtree's last sub-identifier):
// their count in *n, the subtree's length in *start.
const uint32_t* suffixOf(const snmp_varBind* varbind, uint32_t* n, uint32_t* start = nullptr) {
    const snmp_container* name = varbind->name;
    uint32_t used = name != nullptr && name->value_rep == SNMP_REP_OID ? name->size_in_use : 0;
    // With reserved 6 in a name of 9 sub-identifiers, first is 7 and two are left. If reserved
    // lies beyond the name, first is its end and nothing is left.
    uint32_t first = varbind->reserved < used ? varbind->reserved + 1 : used;
    *n = used - first;
    if (start != nullptr) *start = first;
    return used > 0 ? snmp_value_words(name) + first : nullptr;
}

// Where a name lies in relation to an object, in OID order.
enum class Place { before, inside, after };

Place placeOf(const uint32_t* s, uint32_t n, const SnmpMibObject& object) {
    for (uint32_t i = 0; i < object.pathLength; i++) {
        // A name that ends within the path comes before the object. For the path 1.3, the name 1
        // is before, 1.3 and 1.3.1 are inside, and 1.4 is after.
        if (i == n || s[i] < object.path[i]) return Place::before;
        if (s[i] > object.path[i]) return Place::after;
    }
    return Place::inside;
}

// do_noSuchObject and do_noSuchInstance give 0 in a GET (exception set, go
// on with the next varbind): 1 here; SNMP_RC_NOK otherwise.
int exceptionOr(int rc) { return rc == 0 ? 1 : -1; }

}  // namespace

// The object array is not copied, so it must outlive the module. Its paths must ascend, because
// getNext takes the first object that has a later instance. unknownObject is the error status for
// names that match no object.
SnmpMibModule::SnmpMibModule(const char* subtree, const SnmpMibObject* objects, size_t count,
                             uint32_t unknownObject, bool readOnly)
    : subtree_(subtree), objects_(objects), count_(count), unknownObject_(unknownObject), readOnly_(readOnly) {}

int SnmpMibModule::registerSubtree(int (*handler)(snmp_binder*), uint16_t flags) {
    snmp_container* oid = snmp_create_oid_container(subtree_);
    if (oid == nullptr) return SNMP_RC_OUT_OF_MEMORY;
    int rc = snmp_register_subtree_with_moh(oid, handler, 0, flags);
    // The OID is needed only for the registration and is freed whether or not that succeeded.
    snmp_free_container(oid);
    return rc;
}

void SnmpMibModule::resetPending() {
    state_ = 0;
    for (size_t i = 0; i < count_; i++) {
        if (objects_[i].table != nullptr) objects_[i].table->resetPending();
        if (objects_[i].scalar != nullptr) objects_[i].scalar->resetPending();
    }
}

void SnmpMibModule::cleanup(int mode) {
    SnmpEngineLock lock;
    for (size_t i = 0; i < count_; i++) {
        if (objects_[i].table != nullptr) objects_[i].table->cleanup(mode);
    }
}

int SnmpMibModule::localSet(snmp_binder* binder, int* localFlag) {
    if (binder == nullptr) return -1;
    // request takes this lock again, so the lock must let its own thread enter twice.
    SnmpEngineLock lock;
    *localFlag = 1;
    binder->operation = SNMP_OP_SET;
    int rc = request(binder);
    // Only a SET that was fully checked is committed. No END_OF_SET runs here, so a table's
    // endOfSet is not called for a local SET.
    if (rc == 0) {
        binder->operation = SNMP_OP_COMMIT;
        rc = request(binder);
    }
    *localFlag = 0;
    return rc;
}

// Gives 0 when target is filled, 1 when a GET varbind has received its exception and the request
// goes on, and -1 for an error.
int SnmpMibModule::locate(snmp_binder* binder, snmp_varBind* varbind, Target* target) {
    uint32_t n = 0;
    const uint32_t* s = suffixOf(varbind, &n);
    if (n == 0) return exceptionOr(do_noSuchObject(binder, varbind, SNMP_ERR_NOACCESS));
    const SnmpMibObject* object = nullptr;
    for (size_t i = 0; i < count_ && object == nullptr; i++) {
        if (placeOf(s, n, objects_[i]) == Place::inside) object = &objects_[i];
    }
    if (object == nullptr) return exceptionOr(do_noSuchObject(binder, varbind, unknownObject_));
    const uint32_t* rest = s + object->pathLength;
    uint32_t m = n - object->pathLength;
    target->object = object;
    if (object->scalar != nullptr) {
        // A scalar has the single instance .0, so a missing, longer or different ending names no
        // instance.
        if (m != 1 || rest[0] != 0) return exceptionOr(do_noSuchInstance(binder, varbind, SNMP_ERR_NOCREATION));
        return 0;
    }
    if (m < 2 || rest[0] != 1 || rest[1] < object->firstColumn || rest[1] > object->lastColumn)
        return exceptionOr(do_noSuchObject(binder, varbind, SNMP_ERR_NOCREATION));
    // The column exists but no index was given, so it is the instance that is missing, not the
    // object.
    if (m == 2) return exceptionOr(do_noSuchInstance(binder, varbind, SNMP_ERR_NOCREATION));
    target->column = rest[1];
    target->index = rest + 2;
    target->indexLength = m - 2;
    return 0;
}

int SnmpMibModule::phase(snmp_binder* binder, snmp_varBind* varbind) {
    Target t = {};
    int located = locate(binder, varbind, &t);
    // A positive result means that the exception is already in the varbind, which is a success for
    // this phase.
    if (located != 0) return located > 0 ? 0 : -1;
    uint32_t op = binder->operation;
    if (t.object->scalar != nullptr) {
        SnmpMibScalar* scalar = t.object->scalar;
        switch (op) {
        case SNMP_OP_GET: return scalar->value(&varbind->value) == 0 ? 0 : doGenErr(binder);
        case SNMP_OP_SET: return scalar->check(binder, varbind->value);
        case SNMP_OP_COMMIT: return scalar->commit(binder);
        case SNMP_OP_UNDO: return scalar->undo(binder);
        default: return 0;  // END_OF_SET: nothing to settle
        }
    }
    SnmpMibTable* table = t.object->table;
    void* row = table->exactRow(t.index, t.indexLength);
    if (row == nullptr) {
        if (op == SNMP_OP_GET) return do_noSuchInstance(binder, varbind, SNMP_ERR_NOCREATION);
        // A row is made only by the check; later phases find it gone only
        // when this SET has already deleted it, and then have nothing to do.
        if (op != SNMP_OP_SET) return 0;
        // The status used if createRow returns no row and leaves the status unset.
        uint32_t status = SNMP_ERR_GENERR;
        row = table->createRow(t.index, t.indexLength, &status);
        if (row == nullptr) {
            binder->error_status = status;
            return -1;
        }
    }
    switch (op) {
    case SNMP_OP_GET: return t.object->columns->value(row, t.column, &varbind->value) == 0 ? 0 : doGenErr(binder);
    // A row just made by createRow goes through the same check as one that existed before.
    case SNMP_OP_SET: return table->check(binder, varbind, *t.object->columns, t.column, row);
    case SNMP_OP_END_OF_SET: return table->endOfSet(binder, row);
    case SNMP_OP_COMMIT: return table->commit(binder, row);
    default: return table->undo(binder, row);
    }
}

int SnmpMibModule::getNext(snmp_binder* binder, snmp_varBind* varbind, bool* ended) {
    if (varbind->name == nullptr || varbind->name->value_rep != SNMP_REP_OID) return doGenErr(binder);
    uint32_t n = 0;
    uint32_t start = 0;
    const uint32_t* s = suffixOf(varbind, &n, &start);
    for (size_t i = 0; i < count_; i++) {
        const SnmpMibObject& object = objects_[i];
        Place place = placeOf(s, n, object);
        // The name is past this object, so the answer can only be in a later one.
        if (place == Place::after) continue;
        // For an object still ahead the rest is empty, and the search starts at its first
        // instance.
        const uint32_t* rest = place == Place::inside ? s + object.pathLength : nullptr;
        uint32_t m = place == Place::inside ? n - object.pathLength : 0;
        std::vector<uint32_t> found(object.path, object.path + object.pathLength);
        void* row = nullptr;
        uint32_t column = 0;
        if (object.scalar != nullptr) {
            if (m > 0) continue;  // at or past the instance .0
            found.push_back(0);
        } else {
            column = object.firstColumn;
            const uint32_t* after = nullptr;
            uint32_t afterLength = 0;
            // The table's one entry is 1, so a larger sub-identifier is past all of its rows; a 0
            // comes before it and starts at the first column.
            if (m > 0 && rest[0] > 1) continue;
            if (m >= 2 && rest[0] == 1) {
                // Past the last column means past the table. A column below the first falls
                // through and starts at firstColumn.
                if (rest[1] > object.lastColumn) continue;
                if (rest[1] >= object.firstColumn) {
                    column = rest[1];
                    after = rest + 2;
                    // A name that ends at its column gives length 0, so the search starts at that
                    // column's first row.
                    afterLength = m - 2;
                }
            }
            // The next row in this column, else the first row of a later one.
            while (column <= object.lastColumn && (row = object.table->nextRow(after, afterLength)) == nullptr) {
                // With rows 5 and 7, asking after 7 in column 3 finds nothing, so column 4 is
                // searched from its start and gives row 5.
                column++;
                after = nullptr;
                afterLength = 0;
            }
            // Without a further row in any column the search goes on with the next object.
            if (row == nullptr) continue;
            snmp_index index;
            object.table->appendIndex(row, &index);
            found.push_back(1);
            found.push_back(column);
            found.insert(found.end(), index.subids, index.subids + index.length);
        }
        // The new name: the module's subtree as the varbind names it, then
        // the instance found.
        std::vector<uint32_t> full(snmp_value_words(varbind->name), snmp_value_words(varbind->name) + start);
        // The name is put together in a separate vector, since the container it comes from is then
        // refilled.
        full.insert(full.end(), found.begin(), found.end());
        snmp_container* renamed = snmp_fill_container_with_oid_by_int(varbind->name, full.data(),
                                                                      static_cast<uint32_t>(full.size()));
        if (renamed == nullptr) return doGenErr(binder);
        // The refilled container may be a different one, so the varbind takes the returned
        // pointer; on failure above it keeps the old.
        varbind->name = renamed;
        int rc = object.scalar != nullptr ? object.scalar->value(&varbind->value)
                                          : object.columns->value(row, column, &varbind->value);
        return rc == 0 ? 0 : doGenErr(binder);
    }
    do_endOfMibView(varbind);
    *ended = true;
    return 0;
}

int SnmpMibModule::request(snmp_binder* binder) {
    if (binder == nullptr) return -1;
    SnmpEngineLock lock;
    // The decision depends on the phase that ran last, so it must be made before state_ changes
    // below. It clears what an earlier request left pending.
    if (do_reset_pending(state_, binder)) resetPending();
    switch (binder->operation) {
    case SNMP_OP_FINAL:
        for (size_t i = 0; i < count_; i++) {
            if (objects_[i].table != nullptr) objects_[i].table->cleanup(1);
        }
        binder->error_index = binder->error_status = 0;
        return 0;
    case SNMP_OP_GETNEXT: {
        uint32_t firstEnded = 0;
        for (uint32_t k = 0; k < binder->count; k++) {
            bool ended = false;
            // Set before the work, so that a failure already points at its varbind, counted from
            // 1.
            binder->error_index = k + 1;
            if (getNext(binder, &binder->varbinds[k], &ended) != 0) return -1;
            if (ended && firstEnded == 0) firstEnded = k + 1;
        }
        binder->error_status = 0;
        binder->error_index = firstEnded;
        // All varbinds are served even if one has run out. If varbinds 2 and 3 of 3 ended, the
        // result is -2 with error_index 2.
        return firstEnded != 0 ? -2 : 0;
    }
    case SNMP_OP_GET:
    case SNMP_OP_SET:
    case SNMP_OP_END_OF_SET:
    case SNMP_OP_COMMIT:
    case SNMP_OP_UNDO:
        // A read-only module refuses a SET at varbind 1 without looking at the names, and leaves
        // state_ as it was.
        if (binder->operation == SNMP_OP_SET && readOnly_) {
            binder->error_index = 1;
            return doNotWritable(binder);
        }
        // state_ records the SET's progress for do_reset_pending; GET and END_OF_SET leave it
        // unchanged.
        if (binder->operation == SNMP_OP_SET) state_ = 1;
        if (binder->operation == SNMP_OP_COMMIT) state_ = 3;
        if (binder->operation == SNMP_OP_UNDO) state_ = 4;
        for (uint32_t k = 0; k < binder->count; k++) {
            binder->error_index = k + 1;
            // The first failure ends the phase; error_index still names that varbind, and the
            // fields are zeroed only when all have passed.
            if (phase(binder, &binder->varbinds[k]) != 0) return -1;
        }
        binder->error_index = binder->error_status = 0;
        return 0;
    default: binder->error_index = 1; return doGenErr(binder);
    }
}

SnmpCounterGroup::SnmpCounterGroup(const char* subtree, const uint32_t* counters, uint32_t n, bool namesChecked) {
    scalars_.reserve(n);  // the objects point into it
    // Counters are numbered from 1, so the array needs n + 1 elements and counters[0] is not used.
    // With n = 2, counters[1] answers at .1.0 and counters[2] at .2.0.
    for (uint32_t i = 1; i <= n; i++) {
        scalars_.emplace_back(&counters[i]);
        // The path is the counter's number alone, with length 1; the instance .0 is handled by the
        // module.
        objects_.push_back({{i, 0}, 1, &scalars_.back(), nullptr, nullptr, 0, 0});
    }
    // Created after the loop, because it keeps the address of the finished object array. With
    // namesChecked a SET is looked up by name and refused by the scalar; otherwise the module is
    // read-only and refuses it outright.
    module_.reset(namesChecked ? new SnmpMibModule(subtree, objects_.data(), objects_.size(), SNMP_ERR_NOCREATION)
                               : new SnmpMibModule(subtree, objects_.data(), objects_.size(), SNMP_ERR_NOACCESS, true));
}
