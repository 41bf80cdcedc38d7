// The table-module pattern: how the engine keeps a configuration table
// (communities, targets, notifications, users, VACM) and serves it to SET
// requests. Written once here; each table module supplies only its row
// type, its index, its columns and its set hook.
//
// Rows: a singly linked list of nodes {next, row} in index order (the index
// written as sub-identifiers, which is OID order; two rows never share an
// index). The list owns its rows; a row owns its strings and containers,
// which the table finds through the row type's layout.
//
// SET protocol, per row:
//   check      the column is type-checked and stored; the row joins the
//              table's pending set (two rows per SET) with an undo copy, a
//              deep copy of the row, so restoring it restores every string.
//              A RowStatus is kept as the requested status. A failed check
//              undoes the row at once.
//   END_OF_SET the requested status settles the row (active needs every
//              required column); the set hook may veto.
//   COMMIT     active and destroyed rows go to the set hook; an accepted
//              destroy deletes the row.
//   UNDO       a row made by this SET is deleted; any other pending row gets
//              its undo copy back (after the hook, when END_OF_SET ran).
// Clean-up: the final pass of a SET deletes rows it made that never got a
// status; the periodic pass marks rows left without status, notInService or
// notReady, and deletes them when they are still so at the next pass.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "snmp_dp/engine/snmp_adminString.h"
#include "snmp_dp/engine/snmp_lock.h"
#include "snmp_dp/engine/snmp_mib_module.h"
#include "snmp_dp/engine/snmp_mib_row.h"

// A row's place in the SET protocol; the last field of every row.
struct snmp_row_state {
    uint32_t storageType;     // StorageType, SNMP_STORAGE_*
    uint32_t status;          // RowStatus, SNMP_ROW_*; 0: made by the current SET, no status yet
    uint8_t requestedStatus;  // the RowStatus the current SET carries for the row, 0 for none
    uint8_t flags;            // SNMP_ROW_CREATED ... SNMP_ROW_UNDO_DONE
    uint8_t columns;          // the table's required columns given so far (bits of the table's own)
    uint8_t mark;             // 1: the periodic clean-up found the row inactive
};

#define SNMP_ROW_CREATED 0x01     // made by the current SET, not committed yet
#define SNMP_ROW_ESET_DONE 0x02
#define SNMP_ROW_COMMIT_DONE 0x04
#define SNMP_ROW_UNDO_DONE 0x08

// Where a row type keeps what it owns: its size, the offset of its state and
// the offsets of its snmp_adminString and snmp_container* fields.
struct SnmpRowLayout {
    size_t size;
    size_t state;
    const size_t* strings;
    size_t stringCount;
    const size_t* containers;
    size_t containerCount;
};

// A string's text for the table prints (several fit in one printf).
inline std::string snmp_row_text(const snmp_adminString& s) { return snmp_adminString_to_str(&s); }

// Whether a string holds exactly these octets.
inline bool snmp_same_octets(const snmp_adminString& s, const void* octets, uint32_t length) {
    return s.length == length && (length == 0 || (s.text != nullptr && octets != nullptr &&
                                                   memcmp(s.text, octets, length) == 0));
}
inline bool snmp_same_string(const snmp_adminString& a, const snmp_adminString& b) {
    return snmp_same_octets(a, b.text, b.length);
}

// A community is a password, also where it serves as a security or group
// name (the default configuration names a community's VACM group and
// security name after it). The text of s for a trace: "****" when s is the
// name of a row's community or of a version-1 community store entry, else
// the text itself. The community table, above the tables that print such
// names, installs the test of a name when it is linked
// (snmp_set_community_name_test); until then no name is masked.
std::string snmp_masked_text(const snmp_adminString& s);
typedef bool (*snmp_community_name_test)(const snmp_adminString& name);
void snmp_set_community_name_test(snmp_community_name_test test);


class SnmpRowTable : public SnmpMibTable, public SnmpColumns {
public:
    // requiredColumns: the bits of snmp_row_state::columns a row needs before
    // it can be active. storageColumn and statusColumn: the numbers of the
    // table's StorageType and RowStatus columns (0 for none); this class
    // serves them, the table its other columns.
    SnmpRowTable(const SnmpRowLayout& layout, uint8_t requiredColumns, uint32_t storageColumn = 0,
                 uint32_t statusColumn = 0);
    SnmpRowTable(const SnmpRowTable&) = delete;
    SnmpRowTable& operator=(const SnmpRowTable&) = delete;

    // ---- rows
    void* newRow() const;            // zeroed, or NULL
    void freeRow(void* row) const;   // the row with all it owns
    snmp_row_state* state(const void* row) const;
    // A row made from a record: its strings copied (0, or the copy's code)
    // and its state set.
    int copyString(snmp_adminString* field, const snmp_adminString& from) const;
    void start(void* row, uint32_t storageType, uint32_t status, uint8_t columns) const;

    // A row made from a record: check is the record's validation code; when it
    // is 0 a zeroed row is handed to fill, which copies the record in and gives
    // 0 or a code. *rc gets the outcome (SNMP_RC_OUT_OF_MEMORY when no row can
    // be had); NULL on any failure, the half-made row freed.
    template <class Fill>
    void* make(int* rc, int check, Fill fill) {
        SnmpEngineLock lock;  // *rc is the module's
        if ((*rc = check) != 0) return nullptr;
        void* row = newRow();
        if (row == nullptr) {
            *rc = SNMP_RC_OUT_OF_MEMORY;
            return nullptr;
        }
        if ((*rc = fill(row)) != 0) {
            freeRow(row);
            return nullptr;
        }
        return row;
    }

    // ---- the list
    void* first() const;
    // Inserts at the row's place: 0; SNMP_RC_DUPLICATE when its index exists
    // (the row is then not taken); SNMP_RC_OUT_OF_MEMORY.
    int add(void* row);
    // The row whose index equals the key's (a record of the row type with
    // its index fields set), or NULL.
    void* find(const void* key) const;
    // The last step of every "create from a record, then add": a row that
    // could not be made gives its creation code (read after the creation);
    // one that cannot be added is freed and gives the add's code.
    int addCreated(void* row, const int* createRc);
    // Deletes the row whose index equals the key's: 0, or SNMP_RC_NOT_FOUND.
    int remove(const void* key);
    // Unlinks and frees a row of the table (also from the pending set).
    void removeRow(void* row);
    int destroy();
    // The rows are the engine lock's: a caller that walks them, or keeps a
    // row across calls, holds it (these functions do not take it).
    bool contains(const void* row) const REQUIRES(snmp_engine_mutex());
    template <class Fn>
    void forEach(Fn fn) const REQUIRES(snmp_engine_mutex()) {
        for (Node* n = head_; n != nullptr; n = n->next) fn(n->row);
    }

    // ---- SnmpMibTable
    void* firstRow() override { return first(); }
    void* nextInOrder(void* row) override REQUIRES(snmp_engine_mutex());
    // The SET phases run within a request, under the engine lock.
    int check(snmp_binder* binder, snmp_varBind* varbind, SnmpColumns& columns, uint32_t column,
              void* row) override REQUIRES(snmp_engine_mutex());
    int endOfSet(snmp_binder* binder, void* row) override REQUIRES(snmp_engine_mutex());
    int commit(snmp_binder* binder, void* row) override;
    int undo(snmp_binder* binder, void* row) override REQUIRES(snmp_engine_mutex());
    void resetPending() override REQUIRES(snmp_engine_mutex());
    void cleanup(int mode) override;

    // ---- SnmpColumns: StorageType and RowStatus here, the rest below
    int value(const void* row, uint32_t column, snmp_container** value) final;
    uint8_t setType(uint32_t column) const final;
    int store(snmp_binder* binder, const snmp_container* value, uint32_t column, void* row) override;

    // Puts the row into the pending set: 0 (already there or added),
    // SNMP_RC_NOK full or no memory.
    int enterPending(void* row) REQUIRES(snmp_engine_mutex());

protected:
    // The table's own columns.
    virtual int columnValue(const void* row, uint32_t column, snmp_container** value) = 0;
    virtual uint8_t columnType(uint32_t column) const {
        (void)column;
        return 0;
    }
    virtual int storeColumn(snmp_binder* binder, const snmp_container* value, uint32_t column, void* row) {
        (void)value, (void)column, (void)row;
        return doNotWritable(binder);
    }
    // A SET of a string column (snmp_store_string) that counts, once stored,
    // as the required column `given`.
    int storeGiven(snmp_binder* binder, void* row, snmp_adminString* field, const snmp_container* value,
                   uint32_t min, uint32_t max, uint8_t given) {
        if (snmp_store_string(binder, field, value, min, max) != 0) return -1;
        state(row)->columns |= given;
        return 0;
    }
    // A row a SET names that does not exist yet: read takes the index fields
    // (and any defaults) from the reader and says whether the index was good.
    // The row is added with storage nonVolatile, status 0 and the created
    // flag; NULL with noCreation (bad index) or genErr (not added).
    template <class Read>
    void* createFromIndex(const uint32_t* subids, uint32_t n, uint32_t* errorStatus, Read read) {
        void* row = newRow();
        if (row == nullptr) {
            *errorStatus = SNMP_ERR_GENERR;
            return nullptr;
        }
        SnmpIndexReader reader(subids, n);
        if (!read(row, reader) || !reader.done()) {
            freeRow(row);
            *errorStatus = SNMP_ERR_NOCREATION;
            return nullptr;
        }
        state(row)->storageType = SNMP_STORAGE_NONVOLATILE;
        return adopt(row, 0, errorStatus);
    }

    // The table's remote set hook with the row's plain record: its raw answer.
    virtual int hook(uint32_t op, const void* row) = 0;
    // Every required column given.
    virtual bool complete(const void* row) const;
    // Called before a row of the table is freed.
    virtual void forget(const void* row) { (void)row; }

private:
    struct Node {
        Node* next;
        void* row;
    };
    struct Pending {
        void* row;
        void* undo;  // deep copy taken when the row joined; NULL once given back
    };
    void* cloneRow(const void* row) const;
    void releaseContents(void* row) const;
    Pending* pendingOf(const void* row) REQUIRES(snmp_engine_mutex());
    int callHook(uint32_t op, void* row, const void* record);
    int checkColumn(snmp_binder* binder, const snmp_container* value, SnmpColumns& columns, uint32_t column,
                    void* row) REQUIRES(snmp_engine_mutex());
    void* adopt(void* row, uint8_t columnsGiven, uint32_t* errorStatus);
    int storeStorageType(snmp_binder* binder, const snmp_container* value, void* row);
    // RowStatus: 0, 3 and values above 6 are wrongValue; then the RFC 2579
    // rules. A refused status of a row this SET made deletes the row.
    int storeRowStatus(snmp_binder* binder, const snmp_container* value, void* row);

    static const uint32_t kPendingMax = 2;
    const SnmpRowLayout& layout_;
    uint8_t required_;
    uint32_t storageColumn_;
    uint32_t statusColumn_;
    // The rows and the pending set are the engine's state.
    Node* head_ GUARDED_BY(snmp_engine_mutex()) = nullptr;
    mutable Node* cursor_ GUARDED_BY(snmp_engine_mutex()) = nullptr;  // the node nextInOrder last stepped from
    Pending pending_[kPendingMax] GUARDED_BY(snmp_engine_mutex()) = {};
    uint32_t pendingCount_ GUARDED_BY(snmp_engine_mutex()) = 0;
};

// A row table of one row type: typed access to its rows.
template <class Row>
class SnmpTypedRowTable : public SnmpRowTable {
public:
    using SnmpRowTable::SnmpRowTable;
    static const Row* of(const void* row) { return static_cast<const Row*>(row); }
    static Row* of(void* row) { return static_cast<Row*>(row); }
    Row* firstOf() const { return of(first()); }
    // The row whose index fields equal the key's.
    Row* findKey(const Row& key) const { return of(find(&key)); }
    int removeKey(const Row* key) { return key != nullptr ? remove(key) : SNMP_RC_NULL_PTR; }
    int cleanupTable(int mode) {
        cleanup(mode);
        return 0;
    }
};

// A table indexed by one name of 1 to 32 octets, IMPLIED (the community,
// target, notification and filter-profile tables).
template <class Row, snmp_adminString Row::*kName>
class SnmpNamedRowTable : public SnmpTypedRowTable<Row> {
public:
    using SnmpTypedRowTable<Row>::SnmpTypedRowTable;
    using SnmpTypedRowTable<Row>::of;
    static bool nameOk(const snmp_adminString& name) { return name.length >= 1 && name.length <= 32; }
    void appendIndex(const void* row, snmp_index* index) const override { index->putImplied(of(row)->*kName); }
    // The name of a row a SET names, from its index.
    static bool readName(void* row, SnmpIndexReader& in) { return in.implied(&(of(row)->*kName), 1, 32); }
    // 0; SNMP_RC_NULL_PTR no row or no name; SNMP_RC_INCORRECT_LENGTH the
    // name's length; SNMP_RC_DUPLICATE; SNMP_RC_OUT_OF_MEMORY.
    int addNamed(Row* row) {
        if (row == nullptr || (row->*kName).text == nullptr) return SNMP_RC_NULL_PTR;
        if (!nameOk(row->*kName)) return SNMP_RC_INCORRECT_LENGTH;
        return this->add(row);
    }
    Row* findName(const snmp_adminString* name) const {
        if (name == nullptr || !nameOk(*name)) return nullptr;
        Row key = {};
        key.*kName = *name;
        return this->findKey(key);
    }
    int removeName(const snmp_adminString* name) {
        if (name == nullptr) return SNMP_RC_NULL_PTR;
        Row key = {};
        key.*kName = *name;
        return this->remove(&key);
    }
};

// ---------------------------------------------------------------- families

// A family of subtrees (RFC 3415 vacmViewTreeFamilyTable, RFC 3413
// snmpNotifyFilterTable): under a name, a subtree included or excluded, with
// a mask whose 0 bits make sub-identifiers wildcards.
struct snmp_family_row {
    snmp_adminString name;    // the view name, or the filter profile name; 1..32
    snmp_container* subtree;  // 1..128 sub-identifiers
    snmp_container* mask;     // 0..16 octets, or NULL
    uint32_t type;            // 1 included, 2 excluded
    snmp_row_state row;
};

// The record that makes a family row; the set hook receives the same.
struct snmp_family_values {
    snmp_adminString name;
    const snmp_container* subtree;
    const snmp_container* mask;  // or NULL
    uint32_t type;
    uint32_t storageType;
    uint32_t status;
};

typedef int (*snmp_family_hook)(uint32_t op, const snmp_family_values* values);

// Prints a family's mask and type as the table prints show them.
void snmp_print_family_mask(const snmp_container* mask, uint32_t type);

// A table of families, indexed by name (length first) then subtree.
class SnmpFamilyTable : public SnmpTypedRowTable<snmp_family_row> {
public:
    // maskColumn: the mask's column; the type, StorageType and RowStatus
    // columns follow it. countedSubtree: the subtree is written with its
    // count in the index (views) or as the rest of it (filters). maxIndex:
    // the most sub-identifiers an index may have in an instance name of at
    // most 128.
    SnmpFamilyTable(uint32_t maskColumn, bool countedSubtree, uint32_t maxIndex, snmp_family_hook hook);
    void appendIndex(const void* row, snmp_index* index) const override;
    void* createRow(const uint32_t* subids, uint32_t n, uint32_t* errorStatus) override;
    // A row from a record, or NULL with the reason in *rc: SNMP_RC_NULL_PTR no
    // record, name or subtree; SNMP_RC_INCORRECT_LENGTH a name of 0 or more
    // than 32 octets, a subtree of 0 or more than 128 sub-identifiers, a mask
    // of more than 16 octets; SNMP_RC_NOK a copy failed; SNMP_RC_OUT_OF_MEMORY.
    snmp_family_row* create(const snmp_family_values* values, int* rc);
    // The same checks on a row, then the add.
    int addFamily(snmp_family_row* row);
    snmp_family_row* findFamily(const snmp_adminString* name, const snmp_container* subtree) const;
    int removeFamily(const snmp_adminString* name, const snmp_container* subtree);

protected:
    int columnValue(const void* row, uint32_t column, snmp_container** value) override;
    uint8_t columnType(uint32_t column) const override;
    int storeColumn(snmp_binder* binder, const snmp_container* value, uint32_t column, void* row) override;
    int hook(uint32_t op, const void* row) override;

private:
    uint32_t maskColumn_;
    bool counted_;
    uint32_t maxIndex_;
    snmp_family_hook hook_;
};

