// RowStatus and StorageType rules, set-hook answers, the pending-state reset,
// the error and exception setters, and the address and NVT routines.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "snmp_dp/engine/snmp_adminString.h"
#include "snmp_dp/engine/snmp_mib_row.h"
#include "tests/snmp/SnmpTestSupport.h"

namespace {

// Zeroing the whole struct starts error_status at 0, so a case expecting 0 afterwards shows that
// the callee reported no error.
snmp_binder binderFor(uint32_t op) {
    snmp_binder b = {};
    b.operation = op;
    return b;
}

TEST(RowChecks, StorageTypeTransitions) {
    // Two refusals are told apart. A request outside 1 to 5 is WRONGVALUE (2 to 0, 2 to 6), while
    // a legal value that may not be reached is INCONSISTENTVALUE. Types 4 and 5 are fixed once
    // set, so even 4 to 4 fails, and 3 to 4 or 1 to 5 cannot enter them.
    const struct {
        uint32_t current, requested;
        int rc;
        uint32_t status;
    } cases[] = {
        {3, 4, -1, SNMP_ERR_INCONSISTENTVALUE}, {2, 3, 0, 0}, {2, 6, -1, SNMP_ERR_WRONGVALUE},
        {2, 0, -1, SNMP_ERR_WRONGVALUE},        {4, 4, -1, SNMP_ERR_INCONSISTENTVALUE},
        {5, 2, -1, SNMP_ERR_INCONSISTENTVALUE}, {1, 5, -1, SNMP_ERR_INCONSISTENTVALUE}, {3, 1, 0, 0},
    };
    for (const auto& c : cases) {
        snmp_binder b = binderFor(SNMP_OP_SET);
        EXPECT_EQ(snmp_check_set_storageType(c.current, c.requested, &b), c.rc) << c.current << "->" << c.requested;
        EXPECT_EQ(b.error_status, c.status) << c.current << "->" << c.requested;
    }
}

TEST(RowChecks, RowStatusTransitions) {
    // The row's existence and its storage type both count. Permanent storage blocks DESTROY but
    // still allows NOT_IN_SERVICE, and read-only storage blocks NOT_IN_SERVICE as well. Destroying
    // a row that does not exist succeeds.
    const struct {
        uint32_t status, requested, storage;
        uint32_t error;
    } cases[] = {
        {SNMP_ROW_NOT_IN_SERVICE, SNMP_ROW_CREATE_AND_WAIT, 3, SNMP_ERR_INCONSISTENTVALUE},
        {SNMP_ROW_ACTIVE, SNMP_ROW_CREATE_AND_GO, 3, SNMP_ERR_INCONSISTENTVALUE},
        {SNMP_ROW_NONEXISTENT, SNMP_ROW_ACTIVE, 3, SNMP_ERR_INCONSISTENTVALUE},
        {SNMP_ROW_NONEXISTENT, SNMP_ROW_NOT_IN_SERVICE, 3, SNMP_ERR_INCONSISTENTVALUE},
        {SNMP_ROW_ACTIVE, SNMP_ROW_DESTROY, SNMP_STORAGE_PERMANENT, SNMP_ERR_NOTWRITABLE},
        {SNMP_ROW_ACTIVE, SNMP_ROW_NOT_IN_SERVICE, SNMP_STORAGE_READONLY, SNMP_ERR_NOTWRITABLE},
        {SNMP_ROW_NONEXISTENT, SNMP_ROW_CREATE_AND_GO, 3, 0},
        {SNMP_ROW_NONEXISTENT, SNMP_ROW_DESTROY, 3, 0},
        {SNMP_ROW_ACTIVE, SNMP_ROW_NOT_IN_SERVICE, SNMP_STORAGE_PERMANENT, 0},
        {SNMP_ROW_NOT_READY, SNMP_ROW_DESTROY, 2, 0},
    };
    for (const auto& c : cases) {
        snmp_binder b = binderFor(SNMP_OP_SET);
        // The expected return code is derived from the expected error, because a refusal must give
        // both -1 and a status.
        EXPECT_EQ(snmp_check_set_rowStatus(c.status, c.requested, c.storage, &b), c.error == 0 ? 0 : -1);
        EXPECT_EQ(b.error_status, c.error) << c.status << "->" << c.requested;
    }
}

// The operation decides how a hook's answer is read. In the SET passes 12 and 18 go through
// unchanged, but 40 and -3 are no valid statuses and become GENERR. In the commit and undo passes
// a non-zero answer becomes the one status for that pass, whatever its number.
TEST(RowChecks, SetHookAnswersBecomeErrorStatuses) {
    EXPECT_EQ(do_check_remote_set_rc(SNMP_OP_SET, 0), 0);
    EXPECT_EQ(do_check_remote_set_rc(SNMP_OP_SET, 12), 12);
    EXPECT_EQ(do_check_remote_set_rc(SNMP_OP_END_OF_SET, 18), 18);
    EXPECT_EQ(do_check_remote_set_rc(SNMP_OP_SET, 40), SNMP_ERR_GENERR);
    EXPECT_EQ(do_check_remote_set_rc(SNMP_OP_SET, -3), SNMP_ERR_GENERR);
    EXPECT_EQ(do_check_remote_set_rc(SNMP_OP_COMMIT, 3), SNMP_ERR_COMMITFAILED);
    EXPECT_EQ(do_check_remote_set_rc(SNMP_OP_COMMIT_2, -1), SNMP_ERR_COMMITFAILED);
    EXPECT_EQ(do_check_remote_set_rc(SNMP_OP_UNDO, 1), SNMP_ERR_UNDOFAILED);
    EXPECT_EQ(do_check_remote_set_rc(SNMP_OP_FINAL, 7), 7);
    EXPECT_EQ(do_check_remote_set_rc(SNMP_OP_GET, 7), SNMP_ERR_GENERR);
}

TEST(RowChecks, PendingSetStateIsDroppedWhenTheNextRequestStarts) {
    // The same state can be kept or dropped depending on the operation. State 1 survives another
    // SET, so several varbinds of one request can build it up, but a GET or GETNEXT drops it.
    // State 2 must survive COMMIT and UNDO, which still need it, and is dropped by a new SET.
    const struct {
        int state;
        uint32_t op;
        int reset;
    } cases[] = {
        {0, SNMP_OP_GET, 0},   {1, SNMP_OP_GET, 1},    {1, SNMP_OP_GETNEXT, 1}, {3, SNMP_OP_FINAL, 1},
        {1, SNMP_OP_SET, 0},   {2, SNMP_OP_SET, 1},    {4, SNMP_OP_SET, 1},     {5, SNMP_OP_SET, 0},
        {2, SNMP_OP_COMMIT, 0}, {2, SNMP_OP_UNDO, 0},
    };
    for (const auto& c : cases) {
        snmp_binder b = binderFor(c.op);
        EXPECT_EQ(do_reset_pending(c.state, &b), c.reset) << c.state << " " << std::hex << c.op;
    }
}

TEST(ErrorSetters, EachSetsItsStatusAndReturnsMinusOne) {
    // The statuses are literals, the SNMPv2 error-status numbers 5 to 18, so a changed constant
    // would show up here. Returning -1 lets a handler end with a single return of the setter's
    // result.
    const struct {
        int (*setter)(snmp_binder*);
        uint32_t status;
    } setters[] = {
        {doGenErr, 5},          {doNoAccess, 6},           {doWrongType, 7},       {doWrongLength, 8},
        {doWrongEncoding, 9},   {doWrongValue, 10},        {doNoCreation, 11},     {doInconsistentValue, 12},
        {doResourceUnavailable, 13}, {doCommitFailed, 14}, {doUndoFailed, 15},     {doAuthorizationError, 16},
        {doNotWritable, 17},    {doInconsistentName, 18},
    };
    for (const auto& s : setters) {
        snmp_binder b = binderFor(SNMP_OP_SET);
        EXPECT_EQ(s.setter(&b), -1);
        EXPECT_EQ(b.error_status, s.status);
    }
}

TEST(ErrorSetters, ExceptionsGoIntoTheValueOnlyForGet) {
    snmp_varBind v = {};
    v.name = snmp_create_oid_container("1.3.6.1.6.3.16.1.2.1.3.1");
    v.value = snmp_create_value_container("abc", 3, ASN_OCTET_STRING, 0);
    // A non-default access value shows later that setting an exception changes the type and
    // representation but leaves this field alone.
    v.value->access = 2;
    snmp_binder get = binderFor(SNMP_OP_GET);
    // For GET the status passed as third argument goes unused: the call returns 0 and error_status
    // stays 0.
    EXPECT_EQ(do_noSuchInstance(&get, &v, SNMP_ERR_NOACCESS), 0);
    EXPECT_EQ(v.value->smi_type, ASN_NO_SUCH_INSTANCE);
    EXPECT_EQ(v.value->value_rep, SNMP_REP_NONE);
    EXPECT_EQ(v.value->access, 2);
    EXPECT_EQ(get.error_status, 0u);
    EXPECT_EQ(do_noSuchObject(&get, &v, SNMP_ERR_NOACCESS), 0);
    EXPECT_EQ(valueText(v.value), "noSuchObject");
    for (uint32_t op : {SNMP_OP_GETNEXT, SNMP_OP_SET}) {
        snmp_binder b = binderFor(op);
        // Outside GET the roles swap: the given status goes into the binder, and the value keeps
        // noSuchObject from the previous GET call.
        EXPECT_EQ(do_noSuchInstance(&b, &v, SNMP_ERR_NOCREATION), -1);
        EXPECT_EQ(b.error_status, static_cast<uint32_t>(SNMP_ERR_NOCREATION));
        EXPECT_EQ(v.value->smi_type, ASN_NO_SUCH_OBJECT);  // untouched
    }
    // This setter takes no binder, so it writes the exception whatever the operation is.
    do_endOfMibView(&v);
    EXPECT_EQ(valueText(v.value), "endOfMibView");
    snmp_binder next = binderFor(SNMP_OP_GETNEXT);
    EXPECT_EQ(do_fill_first(&next, &v, "1.3.6.1.6.3.16.1.1.1.1"), 0);
    EXPECT_EQ(oidText(v.name), "1.3.6.1.6.3.16.1.1.1.1");
    // The empty arc between the two dots makes the OID unparsable, which is reported as GENERR and
    // not as a bad name.
    EXPECT_EQ(do_fill_first(&next, &v, "1.3..6"), -1);
    EXPECT_EQ(next.error_status, static_cast<uint32_t>(SNMP_ERR_GENERR));
    // The varbind was filled by hand, so both containers must be freed by hand, including the name
    // that do_fill_first put in place.
    snmp_free_container(v.name);
    snmp_free_container(v.value);
}

TEST(Values, NvtAscii) {
    // A CR is accepted only before LF or NUL, so a CR before B or at the very end fails. The
    // length counts an embedded NUL, as in the three octets A, CR, NUL. 0x7f is refused, other
    // control characters pass, and an empty string passes.
    const struct {
        const char* octets;
        uint32_t length;
        int nvt;
    } cases[] = {
        {"A\r\nB", 4, 1}, {"A\rB", 3, 0}, {"A\r", 2, 0}, {"A\r\0", 3, 1}, {"\x7f", 1, 0}, {"\x01\t~", 3, 1}, {"", 0, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(snmp_is_nvt_ascii(reinterpret_cast<const uint8_t*>(c.octets), c.length), c.nvt) << c.length;
    // Null input of length 0 still yields an allocated, NUL-terminated buffer, which the caller
    // releases with free.
    uint8_t* copy = snmp_get_native_copy(nullptr, 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy[0], 0);
    free(copy);
    copy = snmp_get_native_copy(reinterpret_cast<const uint8_t*>("xyz"), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(copy), 3), "xyz");
    free(copy);
}

TEST(Addresses, CompareAndText) {
    snmp_net_addr a = {};
    a.domain = SNMP_DOMAIN_UDP;
    a.u.ip.address[0] = 10, a.u.ip.address[1] = 1, a.u.ip.address[2] = 2, a.u.ip.address[3] = 3;
    a.u.ip.port = 161;
    EXPECT_STREQ(snmp_net_addr_to_string(&a), "UDP 10.1.2.3 port 161");
    snmp_net_addr b = a;
    EXPECT_EQ(snmp_compare_net_addr(&a, &b), 0);
    b.u.ip.port = 40000;  // ports above 32767 are ports too
    EXPECT_STREQ(snmp_net_addr_to_string(&b), "UDP 10.1.2.3 port 40000");
    EXPECT_EQ(snmp_compare_net_addr(&a, &b), -1);
    // Address and port match again here, so the domain alone must make the two unequal.
    b = a;
    b.domain = SNMP_DOMAIN_TCP;
    EXPECT_EQ(snmp_compare_net_addr(&a, &b), -1);
    EXPECT_STREQ(snmp_net_addr_to_string(&b), "TCP 10.1.2.3 port 161");
    snmp_net_addr x = {};
    x.domain = SNMP_DOMAIN_IPX;
    const uint8_t net[4] = {0, 0, 0, 0x2a}, node[6] = {0, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    memcpy(x.u.ipx.network, net, 4);
    memcpy(x.u.ipx.node, node, 6);
    x.u.ipx.socket = 36879;
    EXPECT_STREQ(snmp_net_addr_to_string(&x),
                 "IPX network 00-00-00-2a node 00-1a-2b-3c-4d-5e socket 36879");
    snmp_net_addr y = x;
    EXPECT_EQ(snmp_compare_net_addr(&x, &y), 0);
    // Only the last of the six node octets differs, which shows that the comparison reaches the
    // end of the field.
    y.u.ipx.node[5] = 0;
    EXPECT_EQ(snmp_compare_net_addr(&x, &y), -1);
    snmp_net_addr h = {};
    h.domain = SNMP_DOMAIN_UNIX;
    h.u.handle = 42;
    EXPECT_STREQ(snmp_net_addr_to_string(&h), "UNIX handle 42.");
    // The handle is still 42, but the text form knows only the UNIX domain for handles.
    h.domain = SNMP_DOMAIN_HANDLE;
    EXPECT_STREQ(snmp_net_addr_to_string(&h), "Unknown domain");
    snmp_net_addr o = {};
    o.domain = 99;
    // Even an address compared with itself gives -2 when its domain is unknown, so callers must
    // not read every non-zero result as "different".
    EXPECT_EQ(snmp_compare_net_addr(&o, &o), -2);
    EXPECT_STREQ(snmp_net_addr_to_string(nullptr), "Null ptr");
}

}  // namespace
