/*
 * Turns the engine's numbers and records into readable text on standard output. Lookups go through
 * constant tables whose last entry stands for an unknown value, so an unexpected number from the
 * wire still yields a printable string. The request and message printers write a header that
 * depends on the SNMP version, then the PDU body, then the varbinds, and each varbind becomes two
 * container prints. The printers share do_counter64, which the version 1 trap printer clears while
 * it lists its varbinds, and two of the text helpers return static buffers, so the code relies on
 * one thread at a time.
 */
#include "snmp_dp/engine/snmp_print.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/baseservices/zvw.h"
#include "snmp_dp/engine/snmp_adminString.h"
#include "snmp_dp/engine/snmp_container.h"

// Print switches set at start-up, before any thread uses the engine.
int do_counter64 = 1;
// These start values equal the defaults that snmp_debug_init falls back to, so the switches mean
// the same before that call and after it with an empty environment. The print routines below do
// not test them; the decision to print stays with the caller.
int snmp_debug_printf = 0;
int snmp_debug_error = 1;
int snmp_debug_dump = 0;

namespace {

// Entry n is the text of return code -n; the last entry is the unknown text.
const char* const kRcText[] = {
    "SNMP_RC_OK", "SNMP_RC_NOK", "SNMP_RC_NOT_FOUND", "SNMP_RC_DUPLICATE", "SNMP_RC_OUT_OF_MEMORY",
    "SNMP_RC_OUT_OF_BUFFER", "SNMP_RC_OUT_OF_VARBINDS", "SNMP_RC_EXCEEDED_LIMITS", "SNMP_RC_INVALID_TRAP_TYPE",
    "SNMP_RC_INVALID_OID", "SNMP_RC_INVALID_VALUE", "SNMP_RC_INVALID_VALUE_REP", "SNMP_RC_DECODE_ERROR",
    "SNMP_RC_ENCODE_ERROR", "SNMP_RC_NOT_AUTHENTICATED", "SNMP_RC_INVALID_RESET_TYPE", "SNMP_RC_NO_CONNECTION",
    "SNMP_RC_WRONG_SUBAGENT", "SNMP_RC_TIMEOUT", "SNMP_RC_INVALID_SUBAGENT_TYPE", "SNMP_RC_INVALID_SNMP_DOMAIN",
    "SNMP_RC_INVALID_PDU_TYPE", "SNMP_RC_NEED_RESPONSE", "SNMP_RC_NEED_OPEN_FIRST",
    "SNMP_RC_HIGH_PRIOR_REGISTERED", "SNMP_RC_VIEW_SELECT_NO_SUPPORT", "SNMP_RC_BULK_SELECT_NO_SUPPORT",
    "?? unused ??", "SNMP_RC_UNSUPPORTED_QOS", "SNMP_RC_UNKNOWN_USER", "SNMP_RC_NOT_IN_VIEW",
    "SNMP_RC_UNAUTHORIZED_OPERATION", "SNMP_RC_NOT_IN_WINDOW", "SNMP_RC_WRONG_DIGEST", "SNMP_RC_UNKNOWN_CONTEXT",
    "SNMP_RC_UNKNOWN_ACL", "SNMP_RC_INCONSISTENT_VALUE", "SNMP_RC_INVALID_ASCII_NVT", "SNMP_RC_INVALID_PROXY",
    "SNMP_RC_DECRYPT_ERROR", "SNMP_RC_UNKNOWN_USEC_MODEL", "SNMP_RC_INVALID_PARAMETERS",
    "SNMP_RC_INVALID_USER_NAME", "SNMP_RC_INVALID_CTX_SELECTOR", "SNMP_RC_INVALID_MD5_DIGEST",
    "SNMP_RC_UNKNOWN_AGENTID", "SNMP_RC_CODE_OUT_OF_SYNC", "SNMP_RC_DUPLICATE_SAME", "SNMP_RC_MPD_INVALID_HDR_DATA",
    "SNMP_RC_MPD_INVALID_MSGID", "SNMP_RC_MPD_INVALID_MMS", "SNMP_RC_MPD_INVALID_MSGFLAGS",
    "SNMP_RC_MPD_INVALID_SECMODEL", "SNMP_RC_MPD_INVALID_AUTHENGINEID", "SNMP_RC_MPD_INVALID_AUTHBOOTS",
    "SNMP_RC_MPD_INVALID_AUTHTIME", "SNMP_RC_MPD_INVALID_USERNAME", "SNMP_RC_MPD_INVALID_CTXENGINEID",
    "SNMP_RC_MPD_INVALID_CTXNAME", "SNMP_RC_MPD_INVALID_SECPARMS", "SNMP_RC_MPD_UNKNOWN_SECMODEL",
    "SNMP_RC_MPD_INVALID_MESSAGE", "SNMP_RC_MPD_UNKNOWN_PDU_HANDLER", "SNMP_RC_USM_UNKNOWN_USERNAME",
    "SNMP_RC_USM_UNSUPPORTED_SECLEVEL", "SNMP_RC_USM_WRONG_DIGEST", "SNMP_RC_USM_NOT_IN_WINDOW",
    "SNMP_RC_USM_UNKNOWN_ENGINEID", "SNMP_RC_USM_DECRYPTION_ERROR", "SNMP_RC_NULL_PTR", "SNMP_RC_INCORRECT_LENGTH",
    "SNMP_RC_APPL_UNKNOWN_CONTEXT", "SNMP_RC_APPL_UNAVAILABLE_CONTEXT", "SNMP_RC_Unknown yet"};
// Index of the unknown text, one less than the number of entries: 74 entries give 73, so codes 0
// to -72 have their own text and -73 is the first to get the last entry.
const unsigned long kRcCount = sizeof kRcText / sizeof kRcText[0] - 1;
// The position in the table is the code, so a lost entry would shift the text of every code after
// it. A forgotten comma does just that, since the compiler joins the two neighbouring literals
// into one; the count catches it.
static_assert(sizeof kRcText / sizeof kRcText[0] == 74, "codes 0 to -72 and the unknown text");

// Indexed by the SNMP_ERR_* value, so the order must stay that of the constants: entry 5 is
// genErr, entry 18 inconsistentName.
const char* const kErrorText[] = {"noError",
                                  "tooBig",
                                  "noSuchName",
                                  "badValue",
                                  "readOnly",
                                  "genErr",
                                  "noAccess",
                                  "wrongType",
                                  "wrongLength",
                                  "wrongEncoding",
                                  "wrongValue",
                                  "noCreation",
                                  "inconsistentValue",
                                  "resourceUnavailable",
                                  "commitFailed",
                                  "undoFailed",
                                  "authorizationError",
                                  "notWritable",
                                  "inconsistentName",
                                  "*** Unknown error-status ***"};
// Both security tables are indexed by the SNMP_SEC_MODEL_* and SNMP_SEC_LEVEL_* values. Levels
// start at 1, so entry 0 only shows that a level was never set properly.
const char* const kSecModelText[] = {"any", "SNMPv1", "SNMPv2c", "USM", "*** unknown securityModel ***"};
const char* const kSecLevelText[] = {"invalid", "noAuthNoPriv", "authNoPriv", "authPriv",
                                     "*** unknown securityLevel ***"};
// Entry n belongs to PDU tag 0xA0 + n, hence Trap at 4 for 0xA4 and Report at 8 for 0xA8.
const char* const kPduTypeText[] = {"GetRequest", "GetNextRequest", "GetResponse", "SetRequest", "Trap",
                                    "GetBulk",    "Inform",         "TrapV2",      "Report",     "Unknown"};
const char* const kGenericTrapText[] = {"coldStart",           "warmStart",       "linkDown",
                                        "linkUp",              "authenticationFailure", "egpNeighborLoss",
                                        "enterpriseSpecific",  "*** unknownTrapType ***"};
// The next three tables are indexed by the low five bits of an ASN.1 tag, one table for each tag
// class. Obsolete types keep their entries because removing one would move the names behind it.
const char* const kUniversalText[] = {"None/Unknown",          "BOOLEAN, non SNMP SMI type", "INTEGER",
                                      "BIT_STRING (obsolete)", "OCTET_STRING",               "NULL",
                                      "OBJECT_IDENTIFIER",     "*** no SNMP SMI type ***"};
const char* const kApplicationText[] = {"IpAddress", "Counter32",          "Gauge32/Unsigned32",
                                        "TimeTicks", "Opaque",             "NsapAddress (obsolete)",
                                        "Counter64", "UInteger32 (obsolete)", "*** no SNMP APPL type ***"};
const char* const kContextText[] = {"noSuchObject", "noSuchInstance", "endOfMibView", "*** no SNMP CONTEXT type ***"};
// Indexed by tc_type, 0 to 39. Conventions that have no SNMP_TC_* constant still hold their place,
// so that for example 23 stays StorageType and 39 SnmpTagList.
const char* const kTcText[] = {"None/Unknown",
                               "DisplayString",
                               "PhysAddress",
                               "MacAddress",
                               "TruthValue",
                               "TestAndIncr",
                               "AutonomousType",
                               "InstancePointer",
                               "RowStatus",
                               "TimeStamp",
                               "TimeInterval",
                               "DateAndTime",
                               "FddiTime",
                               "FddiResourceId",
                               "FddiSMTStationIdType",
                               "FddiMACLongAddressType",
                               "Index",
                               "DLCI",
                               "Party (obsolete)",
                               "TAddress",
                               "Clock (obsolete)",
                               "Context (obsolete)",
                               "AccessPrivileges (obsolete)",
                               "StorageType",
                               "VariablePointer",
                               "RowPointer",
                               "TDomain",
                               "AgentID",
                               "UserName",
                               "ContextSelector",
                               "MemoryType (obsolete)",
                               "Qos",
                               "KeyChange",
                               "SnmpProcessingModel",
                               "SnmpEngineID",
                               "SnmpAdminString",
                               "SnmpSecurityModel",
                               "SnmpSecurityLevel",
                               "SnmpTagValue",
                               "SnmpTagList",
                               "*** No SNMP TC type ***"};

// Takes the table by reference so that the compiler supplies its length; a table passed as a
// pointer would not compile here, and no call has to state a count that could go stale.
template <size_t N>
const char* entry(const char* const (&table)[N], long index) {
    // The cast turns a negative index into a huge unsigned one, so -1 fails the bounds test like
    // any other value that is too large and gives the unknown text.
    return snmp_get_ptr_into_text_table(table, N - 1, static_cast<unsigned long>(index));
}

// The literal labels in the printf calls below are padded by hand to the same 17 characters
// ("request:" plus nine blanks), so a change here must be made there too.
const int kLabel = 17;  // width of the label column

// The date and time are those of compiling this source file, so a build that does not recompile it
// keeps the earlier stamp.
const char kVersionText[] = "Norvale VELTRAP, 3.1.04-v3, Feb 28 2000, Compiled " __DATE__ " " __TIME__;

// Only a version 1 trap lives in the trap record; every other type, TrapV2 included, uses the
// request record. The pointer not chosen is ignored, and a null one that is chosen leads to a "No
// ... data" line.
void printPduBody(uint8_t type, const snmp_request* pdu, const snmp_trap_pdu* trap) {
    if (type == SNMP_PDU_TRAP_V1) snmp_print_trap_in(trap);
    else snmp_print_request_in(pdu);
}

// An unset and an empty variable both give dflt. Otherwise strtol reads the leading decimal
// number, so "2x" gives 2, and text without a leading number gives 0 rather than dflt.
int envSwitch(const char* name, int dflt) {
    const char* v = UTL1_GetEnv(name, nullptr);
    if (v == nullptr || *v == '\0') return dflt;
    return static_cast<int>(strtol(v, nullptr, 10));
}

}  // namespace

// ---------------------------------------------------------------- texts

const char* snmp_get_ptr_into_text_table(const char* const* table, unsigned long count, unsigned long index) {
    // The table must hold count + 1 entries, because entry count is read for any index out of
    // range.
    return table[index < count ? index : count];
}

const char* snmp_get_ptr_to_snmp_rc_text(long rc) {
    // Negating in unsigned arithmetic is defined even for the smallest long, where a plain -rc
    // would overflow. For example -12 and 12 both become 12, SNMP_RC_DECODE_ERROR.
    unsigned long magnitude = rc < 0 ? 0UL - static_cast<unsigned long>(rc) : static_cast<unsigned long>(rc);
    return snmp_get_ptr_into_text_table(kRcText, kRcCount, magnitude);
}

const char* snmp_get_ptr_to_error_text(long status) { return entry(kErrorText, status); }
const char* snmp_get_ptr_to_secModel_text(long model) { return entry(kSecModelText, model); }
const char* snmp_get_ptr_to_secLevel_text(long level) { return entry(kSecLevelText, level); }
const char* snmp_get_ptr_to_generic_trap_text(long generic) { return entry(kGenericTrapText, generic); }
const char* snmp_get_ptr_to_tc_text(uint8_t tc) { return entry(kTcText, tc); }

const char* snmp_get_ptr_to_pdu_type_text(uint8_t pduType) {
    // 0xA5 gives entry 5, GetBulk; 0xA9 gives 9, the table's own "Unknown". Tags below 0xA0 get
    // the same text without a lookup.
    return pduType >= SNMP_PDU_GET ? entry(kPduTypeText, pduType - SNMP_PDU_GET) : "Unknown";
}

const char* snmp_get_ptr_to_type_text(uint8_t tag) {
    // The low five bits are the tag number; the top three are the class and the constructed bit.
    // So 0x46 splits into 0x40 and 6, Counter64, while 0x30 (a SEQUENCE) and the PDU tags from
    // 0xA0 have the constructed bit set and reach the default case. Callers must be ready for that
    // null.
    long number = tag & 0x1F;
    switch (tag & 0xE0) {
    case 0x00: return entry(kUniversalText, number);
    case 0x40: return entry(kApplicationText, number);
    case 0x80: return entry(kContextText, number);
    default: return nullptr;
    }
}

const char* ipAddress_to_string(uint32_t a) {
    // Overwritten by the next call, so two results cannot be used in one printf. The longest text
    // has 29 characters and fits with its terminating zero.
    static char text[48];
    snprintf(text, sizeof text, "%d.%d.%d.%d ('%2.2x%2.2x%2.2x%2.2x'h)", (a >> 24) & 0xFF, (a >> 16) & 0xFF,
             (a >> 8) & 0xFF, a & 0xFF, (a >> 24) & 0xFF, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
    return text;
}

const char* bfr_to_hex_string(const uint8_t* data, uint32_t length) {
    // Room for two digits for each of 128 octets and the final zero. Longer input is cut without a
    // mark, and null or empty input gives an empty string.
    static char text[2 * 128 + 1];
    text[0] = '\0';
    if (data == nullptr) return text;
    uint32_t n = length < 128 ? length : 128;
    // The size 3 covers two digits and a zero; the next round writes over that zero, so the text
    // is terminated after every step.
    for (uint32_t i = 0; i < n; i++) snprintf(text + 2 * i, 3, "%2.2x", data[i]);
    return text;
}

const char* snmp_strip_path(const char* path) {
    if (path == nullptr) return nullptr;
    // A slash counts only when there is no backslash at all: "a\b/c" gives "b/c". The result
    // points into path and lives no longer than it; a path that ends in its separator gives an
    // empty string.
    const char* cut = strrchr(path, '\\');
    if (cut == nullptr) cut = strrchr(path, '/');
    return cut != nullptr ? cut + 1 : path;
}

// ---------------------------------------------------------------- version banner

const char* snmp_get_ptr_to_version(void) { return kVersionText; }

void snmp_print_version(void*) {
    printf("%s\n", kVersionText);
    // Pushes the banner out at once, even when standard output is a pipe or a file and therefore
    // fully buffered.
    fflush(stdout);
}

// ---------------------------------------------------------------- prints

void snmp_print_ascii_and_hex(const uint8_t* data, uint32_t length, int width, const char* label) {
    // Prints the octets as text where they are printable and always as hex below that, so a value
    // with odd octets can still be read exactly.
    if (label == nullptr) label = "";
    if (length == 0 || data == nullptr) {
        // The width pads the label and the equal precision cuts it, so the value starts in the
        // same column whatever the label's length.
        printf("%-*.*s%s\n", width, width, label, "<empty string>");
        return;
    }
    // The octets are counted and need not end in a zero, so the length is passed as the precision
    // to stop printf from reading on.
    if (snmp_is_nvt_ascii(data, length)) printf("%-*.*s%.*s\n", width, width, label, static_cast<int>(length), data);
    else printf("%-*.*s%s\n", width, width, label, "<non-ASCII octet string>");
    for (uint32_t start = 0; start < length; start += 16) {
        // Sixteen groups of two digits and a blank, plus the zero: 49 characters. Twenty octets
        // make one row of 16 and one of 4.
        char line[16 * 3 + 1];
        int n = 0;
        for (uint32_t i = start; i < length && i < start + 16; i++) n += snprintf(line + n, sizeof line - n, "%2.2x ", data[i]);
        // Only the first row carries the label; later rows print blanks of the same width to stay
        // aligned.
        printf("%-*.*s%s\n", width, width, start == 0 ? " ..in hex:" : "", line);
    }
}

void snmp_print_request(const snmp_request* r) {
    // There is no flush at the end of the normal path because the last call,
    // snmp_print_request_in, ends in snmp_print_varBinds, which flushes.
    if (r == nullptr) {
        printf("No PDU data\n");
        fflush(stdout);
        return;
    }
    switch (r->version) {
    case SNMP_VERSION_1:
    case SNMP_VERSION_2C:
        printf("version:         %s\n", r->version == SNMP_VERSION_1 ? "SNMPv1" : "SNMPv2C");
        printf("community:       ****\n");  // a community is a password
        break;
    case SNMP_VERSION_3:
        printf("version:         SNMPv3\n");
        printf("msgID:           %ld\n", static_cast<long>(r->msgID));
        printf("msgMaxSize:      %ld\n", static_cast<long>(r->msgMaxSize));
        printf("securityModel:   %s\n", snmp_get_ptr_to_secModel_text(r->securityModel));
        printf("securityLevel:   %s\n", snmp_get_ptr_to_secLevel_text(r->securityLevel));
        snmp_print_ascii_and_hex(r->securityName.text, r->securityName.length, kLabel, "securityName:");
        snmp_print_ascii_and_hex(r->contextEngineID.text, r->contextEngineID.length, kLabel, "contextEngineID:");
        snmp_print_ascii_and_hex(r->contextName.text, r->contextName.length, kLabel, "contextName:");
        break;
    default:
        // The stored number is one below the version's name for SNMPv1 (0), and the same step is
        // applied here: 4 prints as version-5. The hex shows the number as stored.
        printf("version:         version-%d ('%8.8x'h)\n", static_cast<int>(r->version + 1), r->version);
        break;
    }
    printf("addressInfo:     %s\n", snmp_net_addr_to_string(r->address));
    printf("PDUtype:         %s ('%2.2x'h)\n", snmp_get_ptr_to_pdu_type_text(r->pdu_type), r->pdu_type);
    snmp_print_request_in(r);
}

void snmp_print_request_in(const snmp_request* r) {
    if (r == nullptr) {
        printf("No PDU data\n");
        fflush(stdout);
        return;
    }
    printf("request:         %ld\n", static_cast<long>(r->request_id));
    // A GetBulk PDU carries these two numbers in the places where the other PDUs carry
    // error-status and error-index, so only one pair has a meaning for a given type.
    if (r->pdu_type == SNMP_PDU_GETBULK) {
        printf("non-repeaters:   %ld\n", static_cast<long>(r->non_repeaters));
        printf("max-repetitions: %ld\n", static_cast<long>(r->max_repetitions));
    } else {
        printf("error-status:    %s (%ld)\n", snmp_get_ptr_to_error_text(r->error_status),
               static_cast<long>(r->error_status));
        printf("error-index:     %ld\n", static_cast<long>(r->error_index));
    }
    // The smaller of the two counts keeps the loop inside the allocated slots even if the count is
    // wrong: 12 in use with 10 allocated prints 10.
    uint32_t n = r->varbind_count < r->varbind_capacity ? r->varbind_count : r->varbind_capacity;
    snmp_print_varBinds(r->varbinds, n);
}

void snmp_print_message(const snmp_message* m) {
    // Follows the layout of snmp_print_request but reads the wire-level record, so it adds the
    // authoritative engine's ID, boots and time and has no address line.
    if (m == nullptr) {
        printf("No PDU data\n");
        fflush(stdout);
        return;
    }
    switch (m->version) {
    case SNMP_VERSION_1:
    case SNMP_VERSION_2C:
        printf("version:         %s\n", m->version == SNMP_VERSION_1 ? "SNMPv1" : "SNMPv2C");
        printf("community:       ****\n");  // a community is a password
        break;
    case SNMP_VERSION_3:
        printf("version:         SNMPv3\n");
        printf("msgID:           %ld\n", static_cast<long>(m->msgID));
        printf("msgMaxSize:      %ld\n", static_cast<long>(m->msgMaxSize));
        printf("msgSecModel:     %s\n", snmp_get_ptr_to_secModel_text(m->securityModel));
        printf("msgSecLevel:     %s\n", snmp_get_ptr_to_secLevel_text(m->securityLevel));
        snmp_print_ascii_and_hex(m->engineID, m->engineID_len, kLabel, "msgAuthEngineID:");
        printf("msgAuthBoots:    %ld\n", static_cast<long>(m->engineBoots));
        printf("msgAuthTime:     %ld\n", static_cast<long>(m->engineTime));
        snmp_print_ascii_and_hex(m->userName, m->userName_len, kLabel, "msgUserName:");
        snmp_print_ascii_and_hex(m->contextEngineID, m->contextEngineID_len, kLabel, "contextEngineID:");
        snmp_print_ascii_and_hex(m->contextName, m->contextName_len, kLabel, "contextName:");
        break;
    default: printf("version:         version-?? ('%8.8x'h)\n", m->version); break;
    }
    printf("PDUtype:         %s ('%2.2x'h)\n", snmp_get_ptr_to_pdu_type_text(m->pdu_type), m->pdu_type);
    // The range check comes first because printPduBody treats every type but 0xA4 as a request; a
    // tag outside 0xA0 to 0xA8 would otherwise print the request record as if it belonged to it.
    if (m->pdu_type >= SNMP_PDU_GET && m->pdu_type <= SNMP_PDU_REPORT) printPduBody(m->pdu_type, m->pdu, m->trap);
    else printf("Details:         Unknown for PDU type '%2.2x'h\n", m->pdu_type);
    // Needed for the unknown type, where no varbind print has flushed the output.
    fflush(stdout);
}

void snmp_print_trap_in(const snmp_trap_pdu* t) {
    if (t == nullptr) {
        printf("No TRAP PDU data\n");
        fflush(stdout);
        return;
    }
    // The string is on the heap and belongs to this routine, hence the free below; free accepts
    // the null of the failed case.
    char* enterprise = snmp_oid_to_string(t->enterprise);
    if (enterprise != nullptr) printf("enterprise oid:  %s\n", enterprise);
    else printf("enterprise oid:  *** can't print ***\n");
    free(enterprise);
    printf("agentAddress:    %s\n", ipAddress_to_string(t->agent_addr));
    // The cast to 32 unsigned bits fits the %x format and shows a negative number in full: -1
    // prints as the unknown text with ffffffff.
    printf("generic-trap:    %s ('%8.8x'h)\n", snmp_get_ptr_to_generic_trap_text(t->generic_trap),
           static_cast<uint32_t>(t->generic_trap));
    printf("specific-trap:   %ld ('%8.8x'h)\n", static_cast<long>(t->specific_trap),
           static_cast<uint32_t>(t->specific_trap));
    printf("time-stamp:      %s\n", snmp_timeTicks_to_string(t->time_stamp));
    do_counter64 = 0;  // a version-1 trap cannot carry a Counter64
    uint32_t n = t->varbind_count < t->varbind_capacity ? t->varbind_count : t->varbind_capacity;
    snmp_print_varBinds(t->varbinds, n);
    // No return lies between the two assignments, so the switch cannot stay off after a trap. The
    // value 1 is written outright, whatever the switch held before.
    do_counter64 = 1;
}

void snmp_print_varBinds(const snmp_varBind* varbinds, uint32_t n) {
    // A null array prints nothing but still reaches the flush.
    for (uint32_t i = 0; varbinds != nullptr && i < n; i++) {
        const snmp_varBind* v = &varbinds[i];
        // A skipped binding loses its name as well as its value, so the list gives no sign of it.
        // A binding without a value is not skipped; snmp_print_value reports the missing
        // container.
        if (!do_counter64 && v->value != nullptr && v->value->smi_type == ASN_COUNTER64) continue;
        printf("varBind oid:     ");
        snmp_print_value(v->name);
        printf("        value:   ");
        snmp_print_value(v->value);
    }
    fflush(stdout);
}

void snmp_print_value(const snmp_container* c) {
    if (c == nullptr) {
        printf("No ptr to container\n");
        fflush(stdout);
        return;
    }
    // Writes the type names without a line end, so that the value follows them on the same line.
    snmp_print_attributes(c->smi_type, c->tc_type);
    char* text = snmp_value_to_string_format(c, 0);
    if (text == nullptr) printf("<can't print>\n");
    else if (strlen(text) > 512) printf("<can't print too big >\n");
    else printf("%s\n", text);
    free(text);
    fflush(stdout);
}

void snmp_print_attributes(uint8_t smiType, uint8_t tcType) {
    const char* name = snmp_get_ptr_to_type_text(smiType);
    // Without a type name the textual convention is left out too, even when it is set.
    if (name == nullptr) return;
    printf("%s ", name);
    // Zero is SNMP_TC_NONE and adds nothing. An octet string with convention 1 prints
    // "OCTET_STRING (DisplayString) ".
    if (tcType != 0) printf("(%s) ", snmp_get_ptr_to_tc_text(tcType));
}

void snmp_print_container(const snmp_container* c) {
    if (c == nullptr) {
        printf("***No ptr to container***\n");
        fflush(stdout);
        return;
    }
    // Shows the record's raw fields first, then leaves the value, the line end and the flush to
    // snmp_print_value.
    printf("Container:\n  ");
    printf("size=%lu, size_in_use=%lu, ", static_cast<unsigned long>(c->size),
           static_cast<unsigned long>(c->size_in_use));
    printf("smi_type=%2.2x, tc_type=%2.2x ", c->smi_type, c->tc_type);
    printf("value_rep=%2.2x, access=%2.2x\n", c->value_rep, c->access);
    printf("  value:");
    snmp_print_value(c);
}

void snmp_print_access_policies(const snmp_request*) {}

void dump_bfr(const uint8_t* data, uint32_t length, const char* label) {
    printf("Dump of %d byte %s:\n  ", static_cast<int>(length), label != nullptr ? label : "");
    // Starts a new indented row after each 16th octet: the index is zero-based, so i = 15 is the
    // first to break the line. Unlike bfr_to_hex_string, this prints the full length. With null
    // data only the heading appears, still with the length given.
    for (uint32_t i = 0; data != nullptr && i < length; i++) printf("%2.2x%s", data[i], (i + 1) % 16 == 0 ? "\n  " : " ");
    printf("\n");
    fflush(stdout);
}

// ---------------------------------------------------------------- debug switches

void* snmp_debug_init(void* argument) {
    // Each call reads the environment afresh and overwrites all three switches, including values
    // set by hand before it.
    snmp_debug_printf = envSwitch("SNMP_PRINTF", 0);
    snmp_debug_error = envSwitch("SNMP_ERROR", 1);
    snmp_debug_dump = envSwitch("SNMP_DUMP", 0);
    // SNMP_ERROR is compared with 1 because 1 is its default; a test for non-zero would print the
    // banner at every ordinary start.
    if (snmp_debug_printf != 0 || snmp_debug_dump != 0 || snmp_debug_error > 1) snmp_print_version(nullptr);
    return argument;
}
