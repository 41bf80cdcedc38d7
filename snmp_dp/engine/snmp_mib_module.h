// The frame that every MIB module's request handler shares.
//
// A module serves one registered subtree (Part of the MIB object handler's
// tree) made of objects: scalars (one instance, .0) and tables (entry 1,
// columns, then the row index). The module lists its objects in OID order;
// SnmpMibModule::request then does what every handler must do with the
// batch of varbinds the MIB object handler gives it:
//   - names each varbind's object, column and row from the OID, with every
//     index bounds-checked (a malformed index names no row, it is never
//     copied into a buffer);
//   - GET and the SET phases (check, END_OF_SET, COMMIT, UNDO) varbind by
//     varbind, with the setters' error statuses and exceptions;
//   - GETNEXT as a walk in OID order over the module's objects, columns and
//     rows, ending with endOfMibView and SNMP_RC_NOT_FOUND so that the MIB
//     object handler goes on in the next subtree;
//   - the reset of the pending SET state when a new request starts, and the
//     final pass's clean-up.
// What differs from module to module (values, column checks, how rows are
// made) is behind the three small interfaces below.
//
// Index order: a table walks its rows in the order of their index written as
// sub-identifiers, which is OID order; the row tables keep their lists in
// exactly that order.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "snmp_dp/engine/snmp_lock.h"
#include "snmp_dp/engine/snmp_records.h"

// ---------------------------------------------------------------- indexes

// The longest index of the engine's tables: a string of 32 octets with its
// length and an OID of 128 sub-identifiers with its count, and room to spare.
#define SNMP_MAX_INDEX 256

// An index as sub-identifiers (RFC 2578 7.7), built from a row's index fields.
struct snmp_index {
    uint32_t length = 0;
    bool overflow = false;  // a field did not fit; such an index matches nothing
    uint32_t subids[SNMP_MAX_INDEX];

    void put(uint32_t v);
    // A string with its length first; IMPLIED: the octets only.
    void putString(const snmp_adminString& s);
    void putImplied(const snmp_adminString& s);
    // An OID with its count first; IMPLIED: the sub-identifiers only.
    void putOid(const snmp_container* oid);
    void putOidImplied(const snmp_container* oid);
};


// Reads index fields from the sub-identifiers of an OID, checking every
// length and range before it takes anything. Each read returns false when
// the field is not there as asked; the reader then stays failed.
class SnmpIndexReader {
public:
    SnmpIndexReader(const uint32_t* subids, uint32_t n) : p_(subids), n_(n) {}
    // A length sub-identifier within [min, max], then that many octets
    // (each at most 255), into a fresh string the caller owns.
    bool string(snmp_adminString* out, uint32_t min, uint32_t max);
    // The rest of the index as octets (IMPLIED), min to max of them.
    bool implied(snmp_adminString* out, uint32_t min, uint32_t max);
    // One sub-identifier within [min, max].
    bool number(uint32_t* out, uint32_t min, uint32_t max);
    // A count within [min, max], then that many sub-identifiers; or, IMPLIED,
    // the rest of the index. A fresh OID container the caller owns.
    bool oid(snmp_container** out, uint32_t min, uint32_t max);
    bool oidImplied(snmp_container** out, uint32_t min, uint32_t max);
    // True when every sub-identifier was read and nothing failed.
    bool done() const { return ok_ && n_ == 0; }

private:
    const uint32_t* p_;
    uint32_t n_;
    bool ok_ = true;
};

// ---------------------------------------------------------------- values

// Put a value into *value (reused, or made when NULL): 0, or SNMP_RC_NOK when
// memory runs out (the old value then stays).
int snmp_put_integer(snmp_container** value, int32_t v, uint8_t tc);
int snmp_put_unsigned(snmp_container** value, uint32_t v, uint8_t asn1Tag, uint8_t tc);
int snmp_put_octets(snmp_container** value, const uint8_t* octets, uint32_t length, uint8_t tc);
int snmp_put_string(snmp_container** value, const snmp_adminString& s, uint8_t tc);
int snmp_put_oid(snmp_container** value, const snmp_container* oid);
int snmp_put_oid_text(snmp_container** value, const char* text);

// Reading a SET value whose type was checked.
inline int32_t snmp_integer_of(const snmp_container* v) { return static_cast<int32_t>(snmp_value_words(v)[0]); }

// A SET of a string column: the value's octets become the field (a fresh copy;
// the field's old text is released). 0; SNMP_RC_NOK with wrongLength above max
// octets or below min, resourceUnavailable when memory runs out.
int snmp_store_string(snmp_binder* binder, snmp_adminString* field, const snmp_container* value, uint32_t min,
                      uint32_t max);

// ---------------------------------------------------------------- objects

// The columns of a table as a module serves them. A table's own columns are
// the table itself; the community module serves other columns over the
// target address rows.
class SnmpColumns {
public:
    virtual ~SnmpColumns() = default;
    // The column's value for GET and GETNEXT: 0, or SNMP_RC_NOK (genErr).
    // Under the engine lock, as a module's request calls it, so that an
    // override may read the engine's records.
    virtual int value(const void* row, uint32_t column, snmp_container** value) REQUIRES(snmp_engine_mutex()) = 0;
    // The ASN.1 type a SET of the column must carry; 0 for none (wrongType).
    virtual uint8_t setType(uint32_t column) const {
        (void)column;
        return 0;
    }
    // The column's own check and store in the SET check pass: 0 or SNMP_RC_NOK
    // with the error status set.
    virtual int store(snmp_binder* binder, const snmp_container* value, uint32_t column, void* row);
};

// The rows of a table as a module's handler sees them.
class SnmpMibTable {
public:
    virtual ~SnmpMibTable() = default;

    // Rows in index order; rows a handler must not show are not visible.
    virtual void* firstRow() = 0;
    virtual void* nextInOrder(void* row) = 0;
    virtual bool visible(const void* row) const {
        (void)row;
        return true;
    }
    virtual void appendIndex(const void* row, snmp_index* index) const = 0;

    // The row whose index is exactly these sub-identifiers, or NULL.
    void* exactRow(const uint32_t* subids, uint32_t n);
    // The first row whose index sorts after these sub-identifiers (n = 0:
    // the first row), or NULL.
    void* nextRow(const uint32_t* subids, uint32_t n);

    // SET side. A table that cannot be written keeps the defaults: no row is
    // made (*errorStatus = missingRowStatus) and every check is notWritable.
    virtual void* createRow(const uint32_t* subids, uint32_t n, uint32_t* errorStatus);
    virtual int check(snmp_binder* binder, snmp_varBind* varbind, SnmpColumns& columns, uint32_t column, void* row);
    virtual int endOfSet(snmp_binder* binder, void* row);
    virtual int commit(snmp_binder* binder, void* row);
    virtual int undo(snmp_binder* binder, void* row);
    virtual void resetPending() {}
    // mode 1: the final pass of a SET; mode 0: the periodic clean-up.
    virtual void cleanup(int mode) { (void)mode; }

    uint32_t missingRowStatus = SNMP_ERR_NOCREATION;
};

// A scalar object (its one instance is .0).
class SnmpMibScalar {
public:
    virtual ~SnmpMibScalar() = default;
    // The value for GET and GETNEXT, under the engine lock (as a column's).
    virtual int value(snmp_container** value) REQUIRES(snmp_engine_mutex()) = 0;
    virtual int check(snmp_binder* binder, const snmp_container* value);  // default notWritable
    virtual int commit(snmp_binder* binder);                             // default commitFailed
    // Nothing to undo when the check changed nothing: 0.
    virtual int undo(snmp_binder* binder) {
        (void)binder;
        return 0;
    }
    virtual void resetPending() {}
};

// A read-only Counter32 scalar; a SET gets refusal (notWritable or, where a
// MIB says so, wrongType).
class SnmpCounterScalar : public SnmpMibScalar {
public:
    SnmpCounterScalar(const uint32_t* counter, uint32_t refusal = SNMP_ERR_NOTWRITABLE)
        : counter_(counter), refusal_(refusal) {}
    int value(snmp_container** value) override;
    int check(snmp_binder* binder, const snmp_container* value) override;

private:
    const uint32_t* counter_;
    uint32_t refusal_;
};

// A TestAndIncr spin lock (RFC 2579): a SET must carry the current value, and
// the lock then moves on by one (2147483646 is followed by 0). The value is
// taken at COMMIT and given back by UNDO. While *bypass is nonzero (a SET made
// by the program itself) any value is accepted.
class SnmpSpinLock : public SnmpMibScalar {
public:
    explicit SnmpSpinLock(const int* bypass = nullptr) : bypass_(bypass) {}
    void start(int32_t value);  // the initial value; nothing pending
    int32_t current() const { return value_; }
    int value(snmp_container** value) override;
    int check(snmp_binder* binder, const snmp_container* value) override;
    int commit(snmp_binder* binder) override;
    int undo(snmp_binder* binder) override;
    void resetPending() override;

private:
    const int* bypass_;
    int32_t value_ = 0;
    int32_t pending_ = -1;
    int32_t saved_ = -1;
};

// One object of a module: path is the object's sub-identifiers after the
// module's subtree ({2} or {5, 2}). Exactly one of scalar and table is set;
// a table is served through columns, first to last.
struct SnmpMibObject {
    uint32_t path[2];
    uint32_t pathLength;
    SnmpMibScalar* scalar;
    SnmpMibTable* table;
    SnmpColumns* columns;
    uint32_t firstColumn;
    uint32_t lastColumn;
};

class SnmpMibModule {
public:
    // objects in OID order. unknownObject: the error status of a SET naming
    // an object the module does not serve (noAccess or noCreation). A
    // read-only module answers every SET in its subtree with notWritable,
    // whatever the object or instance named.
    SnmpMibModule(const char* subtree, const SnmpMibObject* objects, size_t count,
                  uint32_t unknownObject = SNMP_ERR_NOCREATION, bool readOnly = false);
    SnmpMibModule(const SnmpMibModule&) = delete;
    SnmpMibModule& operator=(const SnmpMibModule&) = delete;

    // The request handler: 0, SNMP_RC_NOK with the error status and index set,
    // or SNMP_RC_NOT_FOUND (GETNEXT ran past the module) with the error index
    // of the first such varbind.
    int request(snmp_binder* binder);
    // Registers the subtree with the MIB object handler: 0,
    // SNMP_RC_OUT_OF_MEMORY when the OID cannot be made, or the registration's
    // code.
    int registerSubtree(int (*handler)(snmp_binder*), uint16_t flags);
    // Drops the pending SET state of every object.
    void resetPending();
    // Runs the clean-up of every table (mode as SnmpMibTable::cleanup).
    void cleanup(int mode);
    // A SET made by the program itself (no message, no access check): the
    // check pass and, when it passed, the COMMIT pass, with *localFlag set
    // meanwhile so that the objects skip what only peers must pass. The
    // handler's result.
    int localSet(snmp_binder* binder, int* localFlag);
    int state() const { return state_; }

private:
    struct Target;
    int locate(snmp_binder* binder, snmp_varBind* varbind, Target* target);
    int phase(snmp_binder* binder, snmp_varBind* varbind) REQUIRES(snmp_engine_mutex());
    int getNext(snmp_binder* binder, snmp_varBind* varbind, bool* ended) REQUIRES(snmp_engine_mutex());

    const char* subtree_;
    const SnmpMibObject* objects_;
    size_t count_;
    uint32_t unknownObject_;
    bool readOnly_;
    int state_ = 0;  // 0 idle, 1 checked, 3 committed, 4 undone
};

// A statistics group: read-only Counter32 scalars 1..n under one subtree;
// counters[i] is object i (counters[0] is not used). Every SET in the group
// is notWritable; with namesChecked, only a SET of a counter that exists is,
// and one of an object or instance the group does not have is noCreation
// (RFC 3416).
class SnmpCounterGroup {
public:
    SnmpCounterGroup(const char* subtree, const uint32_t* counters, uint32_t n, bool namesChecked = false);
    SnmpMibModule& module() { return *module_; }

private:
    std::vector<SnmpCounterScalar> scalars_;
    std::vector<SnmpMibObject> objects_;
    std::unique_ptr<SnmpMibModule> module_;
};
