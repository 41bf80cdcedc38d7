// The SNMP engine's shared records and return codes.
//
// The engine is a family of plain functions (prefixes snmp_ and asn_) over the
// plain records below. Every module of the engine, its message side and its
// security side alike, uses these records and only these: a value or OID is
// always a snmp_container, a PDU always a snmp_request, a message always a
// snmp_message, a wire buffer always a snmp_msg_buffer.
//
// Functions return 0 (SNMP_RC_OK) or a negative SNMP_RC_* code; the text of
// code -n is entry n of the return-code table (snmp_get_ptr_to_snmp_rc_text).
// Routines that may have to enlarge a container return the container to use
// from then on; the old pointer is dead once they return a different one.
//
// The engine is entered by one thread at a time and keeps its state in
// process-wide records; nothing here takes a lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

// ---------------------------------------------------------------- return codes

#define SNMP_RC_OK 0
#define SNMP_RC_NOK (-1)
#define SNMP_RC_NOT_FOUND (-2)
#define SNMP_RC_DUPLICATE (-3)
#define SNMP_RC_OUT_OF_MEMORY (-4)
#define SNMP_RC_OUT_OF_BUFFER (-5)
#define SNMP_RC_OUT_OF_VARBINDS (-6)
#define SNMP_RC_EXCEEDED_LIMITS (-7)
#define SNMP_RC_INVALID_TRAP_TYPE (-8)
#define SNMP_RC_INVALID_OID (-9)
#define SNMP_RC_INVALID_VALUE (-10)
#define SNMP_RC_INVALID_VALUE_REP (-11)
#define SNMP_RC_DECODE_ERROR (-12)
#define SNMP_RC_ENCODE_ERROR (-13)
#define SNMP_RC_NOT_AUTHENTICATED (-14)
#define SNMP_RC_INVALID_RESET_TYPE (-15)
#define SNMP_RC_NO_CONNECTION (-16)
#define SNMP_RC_WRONG_SUBAGENT (-17)
#define SNMP_RC_TIMEOUT (-18)
#define SNMP_RC_INVALID_SUBAGENT_TYPE (-19)
#define SNMP_RC_INVALID_SNMP_DOMAIN (-20)
#define SNMP_RC_INVALID_PDU_TYPE (-21)
#define SNMP_RC_NEED_RESPONSE (-22)
#define SNMP_RC_NEED_OPEN_FIRST (-23)
#define SNMP_RC_HIGH_PRIOR_REGISTERED (-24)
#define SNMP_RC_VIEW_SELECT_NO_SUPPORT (-25)
#define SNMP_RC_BULK_SELECT_NO_SUPPORT (-26)
#define SNMP_RC_UNSUPPORTED_QOS (-28)
#define SNMP_RC_UNKNOWN_USER (-29)
#define SNMP_RC_NOT_IN_VIEW (-30)
#define SNMP_RC_UNAUTHORIZED_OPERATION (-31)
#define SNMP_RC_NOT_IN_WINDOW (-32)
#define SNMP_RC_WRONG_DIGEST (-33)
#define SNMP_RC_UNKNOWN_CONTEXT (-34)
#define SNMP_RC_UNKNOWN_ACL (-35)
#define SNMP_RC_INCONSISTENT_VALUE (-36)
#define SNMP_RC_INVALID_ASCII_NVT (-37)
#define SNMP_RC_INVALID_PROXY (-38)
#define SNMP_RC_DECRYPT_ERROR (-39)
#define SNMP_RC_UNKNOWN_USEC_MODEL (-40)
#define SNMP_RC_INVALID_PARAMETERS (-41)
#define SNMP_RC_INVALID_USER_NAME (-42)
#define SNMP_RC_INVALID_CTX_SELECTOR (-43)
#define SNMP_RC_INVALID_MD5_DIGEST (-44)
#define SNMP_RC_UNKNOWN_AGENTID (-45)
#define SNMP_RC_CODE_OUT_OF_SYNC (-46)
#define SNMP_RC_DUPLICATE_SAME (-47)
#define SNMP_RC_MPD_INVALID_HDR_DATA (-48)
#define SNMP_RC_MPD_INVALID_MSGID (-49)
#define SNMP_RC_MPD_INVALID_MMS (-50)
#define SNMP_RC_MPD_INVALID_MSGFLAGS (-51)
#define SNMP_RC_MPD_INVALID_SECMODEL (-52)
#define SNMP_RC_MPD_INVALID_AUTHENGINEID (-53)
#define SNMP_RC_MPD_INVALID_AUTHBOOTS (-54)
#define SNMP_RC_MPD_INVALID_AUTHTIME (-55)
#define SNMP_RC_MPD_INVALID_USERNAME (-56)
#define SNMP_RC_MPD_INVALID_CTXENGINEID (-57)
#define SNMP_RC_MPD_INVALID_CTXNAME (-58)
#define SNMP_RC_MPD_INVALID_SECPARMS (-59)
#define SNMP_RC_MPD_UNKNOWN_SECMODEL (-60)
#define SNMP_RC_MPD_INVALID_MESSAGE (-61)
#define SNMP_RC_MPD_UNKNOWN_PDU_HANDLER (-62)
#define SNMP_RC_USM_UNKNOWN_USERNAME (-63)
#define SNMP_RC_USM_UNSUPPORTED_SECLEVEL (-64)
#define SNMP_RC_USM_WRONG_DIGEST (-65)
#define SNMP_RC_USM_NOT_IN_WINDOW (-66)
#define SNMP_RC_USM_UNKNOWN_ENGINEID (-67)
#define SNMP_RC_USM_DECRYPTION_ERROR (-68)
#define SNMP_RC_NULL_PTR (-69)
#define SNMP_RC_INCORRECT_LENGTH (-70)
#define SNMP_RC_APPL_UNKNOWN_CONTEXT (-71)
#define SNMP_RC_APPL_UNAVAILABLE_CONTEXT (-72)

// Text of return code rc (or of -rc): "SNMP_RC_OK" ... "SNMP_RC_APPL_UNAVAILABLE_CONTEXT";
// a magnitude above 72 gives "SNMP_RC_Unknown yet". Static text.
const char* snmp_get_ptr_to_snmp_rc_text(long rc);

// ---------------------------------------------------------------- ASN.1 tags

#define ASN_INTEGER 0x02
#define ASN_OCTET_STRING 0x04
#define ASN_NULL 0x05
#define ASN_OBJECT_ID 0x06
#define ASN_SEQUENCE 0x30
#define ASN_IPADDRESS 0x40
#define ASN_COUNTER32 0x41
#define ASN_GAUGE32 0x42
#define ASN_TIMETICKS 0x43
#define ASN_OPAQUE 0x44
#define ASN_COUNTER64 0x46
#define ASN_NO_SUCH_OBJECT 0x80
#define ASN_NO_SUCH_INSTANCE 0x81
#define ASN_END_OF_MIB_VIEW 0x82

// PDU tags.
#define SNMP_PDU_GET 0xA0
#define SNMP_PDU_GETNEXT 0xA1
#define SNMP_PDU_RESPONSE 0xA2
#define SNMP_PDU_SET 0xA3
#define SNMP_PDU_TRAP_V1 0xA4
#define SNMP_PDU_GETBULK 0xA5
#define SNMP_PDU_INFORM 0xA6
#define SNMP_PDU_TRAP_V2 0xA7
#define SNMP_PDU_REPORT 0xA8

// Message versions (msgVersion on the wire).
#define SNMP_VERSION_1 0
#define SNMP_VERSION_2C 1
#define SNMP_VERSION_3 3

// Security models and levels.
#define SNMP_SEC_MODEL_ANY 0
#define SNMP_SEC_MODEL_V1 1
#define SNMP_SEC_MODEL_V2C 2
#define SNMP_SEC_MODEL_USM 3
#define SNMP_SEC_LEVEL_NOAUTH 1
#define SNMP_SEC_LEVEL_AUTH 2
#define SNMP_SEC_LEVEL_PRIV 3

// ---------------------------------------------------------------- containers

// Internal representations of a container's value (value_rep).
#define SNMP_REP_UINT32 3   /* one unsigned 32-bit word */
#define SNMP_REP_UINT64 4   /* two 32-bit words, high word first */
#define SNMP_REP_OCTETS 5   /* size_in_use octets */
#define SNMP_REP_INT32 8    /* one signed 32-bit word */
#define SNMP_REP_OID 11     /* size_in_use unsigned 32-bit sub-identifiers */
#define SNMP_REP_NONE 12    /* NULL or an exception; smi_type tells which */

// Textual conventions (tc_type) that the engine's modules set.
#define SNMP_TC_NONE 0
#define SNMP_TC_DISPLAY_STRING 1
#define SNMP_TC_PHYS_ADDRESS 2
#define SNMP_TC_MAC_ADDRESS 3
#define SNMP_TC_TRUTH_VALUE 4
#define SNMP_TC_TEST_AND_INCR 5
#define SNMP_TC_AUTONOMOUS_TYPE 6
#define SNMP_TC_ROW_STATUS 8
#define SNMP_TC_TIME_STAMP 9
#define SNMP_TC_TIME_INTERVAL 10
#define SNMP_TC_DATE_AND_TIME 11
#define SNMP_TC_TADDRESS 19
#define SNMP_TC_STORAGE_TYPE 23
#define SNMP_TC_TDOMAIN 26
#define SNMP_TC_KEY_CHANGE 32
#define SNMP_TC_PROCESSING_MODEL 33
#define SNMP_TC_ENGINE_ID 34
#define SNMP_TC_ADMIN_STRING 35
#define SNMP_TC_SECURITY_MODEL 36
#define SNMP_TC_SECURITY_LEVEL 37
#define SNMP_TC_TAG_VALUE 38
#define SNMP_TC_TAG_LIST 39

// One value or object identifier. The block that holds it begins with a
// hidden guard header ("SnMp", allocated size, "PmNs") and ends with the value
// itself, right after these fields; callers hold a pointer to this record and
// reach the value through snmp_value_words / snmp_value_octets. Made and
// released only by the functions of snmp_container.h.
struct snmp_container {
    uint32_t size;         // elements the container is sized for
    uint32_t size_in_use;  // elements that hold data
    uint8_t tc_type;       // textual convention, SNMP_TC_*
    uint8_t smi_type;      // ASN.1 tag of the value
    uint8_t value_rep;     // SNMP_REP_*
    uint8_t access;        // MIB access, set by the MIB modules, copied along
};

inline uint32_t* snmp_value_words(snmp_container* c) { return reinterpret_cast<uint32_t*>(c + 1); }
inline const uint32_t* snmp_value_words(const snmp_container* c) {
    return reinterpret_cast<const uint32_t*>(c + 1);
}
inline uint8_t* snmp_value_octets(snmp_container* c) { return reinterpret_cast<uint8_t*>(c + 1); }
inline const uint8_t* snmp_value_octets(const snmp_container* c) {
    return reinterpret_cast<const uint8_t*>(c + 1);
}

// ---------------------------------------------------------------- strings and varbinds

// The engine's counted string (SnmpAdminString): 0 to 255 octets, followed by
// a zero octet that is not counted; no text at all when the length is 0. The
// record owns its text.
struct snmp_adminString {
    uint32_t length;
    uint8_t* text;
};

// One variable binding. reserved is the MIB object handler's working word (the
// position of the last sub-identifier of the matched subtree in name); it is
// copied with the binding. Whoever owns the binding owns both containers.
struct snmp_varBind {
    uint32_t reserved;
    snmp_container* name;   // OID container
    snmp_container* value;  // value container
};

// ---------------------------------------------------------------- transport addresses

#define SNMP_DOMAIN_ANY 0
#define SNMP_DOMAIN_UDP 1
#define SNMP_DOMAIN_IPX 5
#define SNMP_DOMAIN_TCP 6
#define SNMP_DOMAIN_HANDLE 11
#define SNMP_DOMAIN_UNIX 13

// A peer's transport address. Ports and sockets are in host byte order; IPv4
// addresses and IPX numbers are octets in wire order.
struct snmp_net_addr {
    uint32_t domain;  // SNMP_DOMAIN_*
    union {
        struct {
            uint8_t address[4];
            uint16_t port;
        } ip;  // UDP and TCP
        struct {
            uint8_t network[4];
            uint8_t node[6];
            uint16_t socket;
        } ipx;
        int32_t handle;  // the handle domains
    } u;
};

// ---------------------------------------------------------------- PDUs

// One PDU with the message parameters it travels with: a decoded request, an
// answer being built, or a manager's request. Made by snmp_create_snmp_request
// as one block with its varbind slots; owns its three strings, its community,
// its address and every container in its slots (snmp_free_snmp_request).
struct snmp_request {
    uint32_t version;        // SNMP_VERSION_*
    uint32_t msgID;          // SNMPv3
    uint32_t msgMaxSize;     // SNMPv3
    uint32_t securityModel;  // SNMP_SEC_MODEL_*
    uint32_t securityLevel;  // SNMP_SEC_LEVEL_*
    snmp_adminString securityName;
    snmp_adminString contextEngineID;
    snmp_adminString contextName;
    char* community;  // SNMPv1/v2c; counted by community_len, not terminated
    uint32_t community_len;
    snmp_net_addr* address;  // destination of an outgoing PDU, origin of a received one
    int32_t request_id;
    int32_t non_repeaters;    // GetBulk
    int32_t max_repetitions;  // GetBulk
    int32_t error_index;
    int32_t error_status;
    uint8_t pdu_type;          // SNMP_PDU_*
    uint32_t varbind_count;    // slots in use
    uint32_t varbind_capacity; // slots allocated; varbind_count never exceeds it
    snmp_varBind* varbinds;    // varbind_capacity slots, inside the same block
};

// A version-1 Trap-PDU (also the description of a trap to generate). Same
// ownership as snmp_request: made by snmp_create_trap_pdu, one block with its
// slots.
struct snmp_trap_pdu {
    char* community;
    uint32_t community_len;
    snmp_container* enterprise;  // OID
    uint32_t agent_addr;         // IPv4, most significant octet = first on the wire
    snmp_net_addr* address;
    int32_t generic_trap;   // 0..6
    int32_t specific_trap;
    uint32_t time_stamp;    // TimeTicks
    uint32_t varbind_count;
    uint32_t varbind_capacity;
    snmp_varBind* varbinds;
};

// ---------------------------------------------------------------- messages

#define SNMP_MSG_FLAG_AUTH 0x01
#define SNMP_MSG_FLAG_PRIV 0x02
#define SNMP_MSG_FLAG_REPORTABLE 0x04

#define SNMP_MAX_ENGINE_ID 32
#define SNMP_MAX_USER_NAME 32
#define SNMP_MAX_CONTEXT 32
#define SNMP_AUTH_PARAMS_LEN 12
#define SNMP_PRIV_PARAMS_LEN 8

// One message in memory, of any version: the message handler decodes into
// one, the generator encodes from another; each is reused for every message.
// The v3 string pointers point at the record's own buffers after decoding, or
// at the caller's strings before encoding. The PDU goes into pdu, except a
// version-1 Trap-PDU, which goes into trap.
struct snmp_message {
    uint32_t version;            // SNMP_VERSION_*
    snmp_net_addr* origin;       // peer of the datagram (borrowed)
    int32_t community_capacity;  // size of the community buffer
    uint32_t community_len;
    char* community;             // zero-terminated after decoding
    int32_t msgID;
    uint8_t auth_params_len;     // 12 when signed
    uint8_t priv_params_len;
    uint8_t msgFlags;            // SNMP_MSG_FLAG_*
    int32_t msgMaxSize;
    uint32_t securityModel;
    int32_t securityLevel;
    uint32_t engineID_len;
    uint8_t* engineID;           // msgAuthoritativeEngineID
    int32_t engineBoots;
    int32_t engineTime;
    uint32_t userName_len;
    uint8_t* userName;
    uint32_t contextEngineID_len;
    uint8_t* contextEngineID;
    uint32_t contextName_len;
    uint8_t* contextName;
    uint8_t auth_params[SNMP_AUTH_PARAMS_LEN];
    uint8_t priv_params[SNMP_PRIV_PARAMS_LEN];
    uint8_t userName_buf[SNMP_MAX_USER_NAME];
    uint8_t engineID_buf[SNMP_MAX_ENGINE_ID];
    uint8_t contextName_buf[SNMP_MAX_CONTEXT];
    uint8_t contextEngineID_buf[SNMP_MAX_ENGINE_ID];
    uint32_t pdu_capacity;   // varbind slots of pdu (0 = no record)
    uint32_t trap_capacity;  // varbind slots of trap (0 = no record)
    snmp_request* pdu;
    snmp_trap_pdu* trap;
    uint8_t pdu_type;        // SNMP_PDU_*
};

// Bit of snmp_msg_buffer::flags: decode without the user-based security check
// (a datagram decoded a second time).
#define SNMP_BUFFER_NO_USM_CHECK 0x01

// The wire buffer record: a buffer of size octets, and the message in it
// (start, length). The encoder fills the buffer from its end, so start is
// where the encoded message begins; the decoder reads length octets at start.
struct snmp_msg_buffer {
    uint8_t* buffer;
    uint32_t size;
    uint8_t* start;
    uint32_t length;
    uint32_t flags;  // SNMP_BUFFER_*
};

// Size of the message generator's buffer.
#define SNMP_MSG_BUFFER_SIZE 4096

// ---------------------------------------------------------------- MIB handler calls

// MIB handler operations (snmp_binder::operation).
#define SNMP_OP_GET 0xA0
#define SNMP_OP_GETNEXT 0xA1
#define SNMP_OP_SET 0xA3
#define SNMP_OP_COMMIT 0xAE
#define SNMP_OP_UNDO 0xAF
#define SNMP_OP_END_OF_SET 0xB1
#define SNMP_OP_COMMIT_2 0xB2
#define SNMP_OP_FINAL 0xB3

// SNMP error-status values (RFC 3416).
#define SNMP_ERR_NOERROR 0
#define SNMP_ERR_TOOBIG 1
#define SNMP_ERR_NOSUCHNAME 2
#define SNMP_ERR_BADVALUE 3
#define SNMP_ERR_READONLY 4
#define SNMP_ERR_GENERR 5
#define SNMP_ERR_NOACCESS 6
#define SNMP_ERR_WRONGTYPE 7
#define SNMP_ERR_WRONGLENGTH 8
#define SNMP_ERR_WRONGENCODING 9
#define SNMP_ERR_WRONGVALUE 10
#define SNMP_ERR_NOCREATION 11
#define SNMP_ERR_INCONSISTENTVALUE 12
#define SNMP_ERR_RESOURCEUNAVAILABLE 13
#define SNMP_ERR_COMMITFAILED 14
#define SNMP_ERR_UNDOFAILED 15
#define SNMP_ERR_AUTHORIZATIONERROR 16
#define SNMP_ERR_NOTWRITABLE 17
#define SNMP_ERR_INCONSISTENTNAME 18

// What the MIB object handler hands a module's request handler: one batch of
// consecutive varbinds of a request, and the error the handler reports back.
struct snmp_binder {
    uint32_t operation;     // SNMP_OP_*
    uint32_t error_index;   // 1-based position in the batch, 0 for none
    uint32_t error_status;  // SNMP_ERR_*
    uint32_t count;         // varbinds in the batch
    snmp_varBind* varbinds; // first varbind of the batch, inside the request (borrowed)
};
