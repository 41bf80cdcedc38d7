// Message codec. Decoding walks the datagram front to back with the BER
// decoders, each of which checks its length against the octets left; the
// varbind containers of the records are reused from one message to the next.
// Encoding writes the message back to front into the generator's buffer, so
// that every SEQUENCE header is written once its contents' length is known.
#include "snmp_dp/engine/snmp_codec.h"

#include <limits.h>
#include <string.h>

#include "snmp_dp/engine/snmp_ber.h"
#include "snmp_dp/engine/snmp_container.h"
#include "snmp_dp/engine/snmp_local_engine.h"
#include "snmp_dp/security/snmp_usm_msg.h"
#include "snmp_dp/security/snmp_usm_user.h"

namespace {

const uint32_t kMaxSubids = 128;

// The element at *p without consuming it: tag and content length; false when
// it is malformed or runs past the octets left.
bool peek(const uint8_t* p, uint32_t remaining, uint8_t* tag, uint32_t* content) {
    // The decoder updates the count it is given, so it gets a copy; the caller can then decode the
    // same element again from an unchanged *p and *remaining.
    uint32_t left = remaining;
    return asn_decode_sub_header(p, &left, content, tag) != nullptr;
}

// An INTEGER within [min, max].
bool readInt(const uint8_t** p, uint32_t* remaining, int32_t* value, int32_t min, int32_t max) {
    uint8_t tag = 0;
    const uint8_t* q = asn_decode_int(*p, remaining, &tag, value);
    if (q == nullptr || *value < min || *value > max) return false;
    *p = q;
    return true;
}

// An OCTET STRING of at most capacity octets into buffer.
bool readOctets(const uint8_t** p, uint32_t* remaining, uint8_t* buffer, uint32_t capacity, uint32_t* length) {
    uint8_t tag = 0;
    // n goes in as the room in buffer and comes out as the number of octets decoded. *length and
    // *p are set only on success, but *remaining is not restored on failure, so a caller has to
    // give up the message then.
    uint32_t n = capacity;
    const uint8_t* q = asn_decode_string(*p, remaining, &tag, buffer, &n);
    if (q == nullptr || tag != ASN_OCTET_STRING) return false;
    *length = n;
    *p = q;
    return true;
}

// A SEQUENCE (or other constructed) header whose contents are read next.
bool enter(const uint8_t** p, uint32_t* remaining, uint8_t wanted) {
    uint8_t tag = 0;
    uint32_t content = 0;
    const uint8_t* q = asn_decode_sub_header(*p, remaining, &content, &tag);
    if (q == nullptr || tag != wanted) return false;
    *p = q;
    return true;
}

// The container for a decoded value: the slot's own, reused, or a new one.
snmp_container* valueContainer(snmp_container* old, uint8_t rep, uint32_t count) {
    return old != nullptr ? snmp_reuse_container(old, rep, count) : snmp_create_container(rep, count);
}

// Peeks at the tag and length to choose a representation and a size, fits the slot's container to
// them, and only then decodes the element into it. An OID is handed over to decode_oid, which does
// the same for its own container. *p moves past the value only when the decoding succeeds.
int decodeValue(snmp_varBind* vb, const uint8_t** p, uint32_t* remaining) {
    uint8_t tag = 0;
    uint32_t content = 0;
    if (!peek(*p, *remaining, &tag, &content)) return SNMP_RC_DECODE_ERROR;
    uint8_t rep = SNMP_REP_NONE;
    uint32_t count = 1;
    switch (tag) {
    case ASN_INTEGER: rep = SNMP_REP_INT32; break;
    case ASN_OCTET_STRING:
    case ASN_OPAQUE:
        rep = SNMP_REP_OCTETS;
        // Counted in octets, one more than the content: a 5-octet string asks for 6, and an empty
        // string still asks for 1 instead of a container of no elements.
        count = content + 1;
        break;
    case ASN_OBJECT_ID: return decode_oid(&vb->value, p, remaining);
    case ASN_IPADDRESS:
    case ASN_COUNTER32:
    case ASN_GAUGE32:
    case ASN_TIMETICKS: rep = SNMP_REP_UINT32; break;
    case ASN_COUNTER64: rep = SNMP_REP_UINT64; break;
    case ASN_NULL:
    case ASN_NO_SUCH_OBJECT:
    case ASN_NO_SUCH_INSTANCE:
    case ASN_END_OF_MIB_VIEW: break;
    default: return SNMP_RC_DECODE_ERROR;
    }
    snmp_container* c = valueContainer(vb->value, rep, count);
    if (c == nullptr) return SNMP_RC_OUT_OF_MEMORY;
    // The slot takes the container before anything is decoded into it, so a decoding error further
    // down leaves it in the varbind, where the next message reuses it.
    vb->value = c;
    // The MIB tree keeps no object types here, so nothing refines the tag.
    c->tc_type = SNMP_TC_NONE;
    c->smi_type = tag;
    uint32_t* words = snmp_value_words(c);
    const uint8_t* q = nullptr;
    switch (tag) {
    case ASN_INTEGER: {
        int32_t v = 0;
        q = asn_decode_int(*p, remaining, &tag, &v);
        words[0] = static_cast<uint32_t>(v);
        c->size_in_use = 1;
        break;
    }
    case ASN_OCTET_STRING:
    case ASN_OPAQUE: {
        // n enters as the room in the container and returns as the octets decoded; both size
        // fields then hold that length, so afterwards size tells the length of the string and not
        // the room that was asked for.
        uint32_t n = c->size;
        q = asn_decode_string(*p, remaining, &tag, snmp_value_octets(c), &n);
        c->size = n;
        c->size_in_use = n;
        break;
    }
    case ASN_IPADDRESS: {
        words[0] = 0;
        // The address octets are stored as they come off the wire and are not assembled into a
        // number, unlike agent_addr in decode_trap_pdu.
        uint32_t n = 4;
        q = asn_decode_string(*p, remaining, &tag, snmp_value_octets(c), &n);
        c->size_in_use = 1;
        break;
    }
    case ASN_COUNTER32:
    case ASN_GAUGE32:
    case ASN_TIMETICKS:
        q = asn_decode_u_int(*p, remaining, &tag, &words[0]);
        c->size_in_use = 1;
        break;
    case ASN_COUNTER64:
        q = asn_decode_u_int64(*p, remaining, &tag, words, 8);
        c->size_in_use = 1;
        break;
    default:  // NULL and the exceptions: no content
        q = asn_decode_NULL(*p, remaining, &tag);
        words[0] = 0;
        c->size_in_use = 0;
        break;
    }
    if (q == nullptr) return SNMP_RC_DECODE_ERROR;
    *p = q;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- decoding

int decode_oid(snmp_container** oid, const uint8_t** p, uint32_t* remaining) {
    uint8_t tag = 0;
    uint32_t content = 0;
    // The content length bounds the sub-identifiers before they are decoded: each takes at least
    // one octet, except that the first octet stands for two of them. So 8 octets give at most 9
    // sub-identifiers, and the room asked for is content + 1, held between 2 and 128.
    if (!peek(*p, *remaining, &tag, &content)) return SNMP_RC_DECODE_ERROR;
    // An OID has at most 128 sub-identifiers (RFC 2578), however many
    // octets they take: 81 of 200 and more are 151 octets. The container
    // holds the 128; a 129th fails the decoding.
    uint32_t room = content + 1 < 2 ? 2 : content + 1 < kMaxSubids ? content + 1 : kMaxSubids;
    snmp_container* c = valueContainer(*oid, SNMP_REP_OID, room);
    if (c == nullptr) return SNMP_RC_OUT_OF_MEMORY;
    *oid = c;
    c->value_rep = SNMP_REP_OID;
    c->smi_type = ASN_OBJECT_ID;
    c->tc_type = SNMP_TC_NONE;
    // count goes in as the number of sub-identifiers the container can take and comes back as the
    // number decoded.
    uint32_t count = c->size;
    const uint8_t* q = asn_decode_oid(*p, remaining, &tag, snmp_value_words(c), &count);
    if (q == nullptr || tag != ASN_OBJECT_ID) {
        // A reused container may still hold sub-identifiers of an earlier message; with the count
        // at zero none of them can be taken for the name that failed to decode.
        c->size_in_use = 0;
        return SNMP_RC_DECODE_ERROR;
    }
    c->size_in_use = count;
    *p = q;
    return 0;
}

int decode_varBinds(const uint8_t** p, uint32_t* remaining, uint32_t limit, uint32_t* count, snmp_varBind* varbinds) {
    uint8_t tag = 0;
    uint32_t list = 0;
    // The list header is decoded on a copy of the count, because *remaining is then lowered by the
    // header and the whole list in one step. The caller's position therefore lies behind the list
    // even if a varbind in it turns out to be malformed.
    uint32_t left = *remaining;
    const uint8_t* q = asn_decode_header(*p, &left, &list, &tag);
    if (q == nullptr || tag != ASN_SEQUENCE) return SNMP_RC_DECODE_ERROR;
    *remaining -= static_cast<uint32_t>(q - *p) + list;
    *p = q + list;
    while (list > 0) {
        // limit is the index of the last usable slot, not a number of slots: the callers pass
        // their capacity less one. With room for 10 varbinds limit is 9, so the tenth is stored at
        // index 9 and an eleventh is refused. The caller must set *count to zero first, since
        // decoding continues from it.
        if (*count > limit) return SNMP_RC_OUT_OF_VARBINDS;
        uint32_t vbLength = 0;
        uint32_t vbLeft = list;
        const uint8_t* v = asn_decode_header(q, &vbLeft, &vbLength, &tag);
        if (v == nullptr || tag != ASN_SEQUENCE) return SNMP_RC_DECODE_ERROR;
        // Header and content are taken off the list together: a 2-octet header with 12 octets of
        // content leaves list 14 lower. The subtraction cannot wrap because the header decoder was
        // given list as its bound. q then moves by the declared length, so the next varbind is
        // found independently of where the value's decoding ends.
        list -= static_cast<uint32_t>(v - q) + vbLength;
        q = v + vbLength;
        snmp_varBind* vb = &varbinds[*count];
        vb->reserved = 0;
        int rc = decode_oid(&vb->name, &v, &vbLeft);
        // An OID without sub-identifiers (06 00) names no object: as a name
        // it would ask for the start of the view.
        if (rc == 0 && vb->name->size_in_use == 0) rc = SNMP_RC_DECODE_ERROR;
        if (rc == 0) rc = decodeValue(vb, &v, &vbLeft);
        if (rc != 0) return rc;
        (*count)++;
    }
    return 0;
}

// Reads the three integers and the varbind list that the PDUs other than the v1 trap share. For a
// GetBulk the second and third integers are not errors; they are stored in the error fields all
// the same, and snmp_decode_message moves them afterwards.
int decode_pdu(snmp_request* pdu, uint32_t limit, const uint8_t** p, uint32_t* remaining) {
    pdu->error_index = pdu->error_status = pdu->non_repeaters = pdu->max_repetitions = 0;
    if (!readInt(p, remaining, &pdu->request_id, INT32_MIN, INT32_MAX) ||
        !readInt(p, remaining, &pdu->error_status, INT32_MIN, INT32_MAX) ||
        !readInt(p, remaining, &pdu->error_index, INT32_MIN, INT32_MAX))
        return SNMP_RC_DECODE_ERROR;
    // Cleared before the early return, so a PDU that ends after its three integers is accepted as
    // having no varbinds, instead of showing those of the message decoded before it.
    pdu->varbind_count = 0;
    if (*remaining == 0) return 0;
    return decode_varBinds(p, remaining, limit, &pdu->varbind_count, pdu->varbinds);
}

int decode_trap_pdu(snmp_trap_pdu* trap, uint32_t limit, const uint8_t** p, uint32_t* remaining) {
    if (decode_oid(&trap->enterprise, p, remaining) != 0) return SNMP_RC_DECODE_ERROR;
    uint8_t tag = 0;
    uint8_t address[4] = {};
    uint32_t n = sizeof address;
    const uint8_t* q = asn_decode_string(*p, remaining, &tag, address, &n);
    if (q == nullptr || tag != ASN_IPADDRESS) return SNMP_RC_DECODE_ERROR;
    *p = q;
    trap->agent_addr = (static_cast<uint32_t>(address[0]) << 24) | (address[1] << 16) | (address[2] << 8) | address[3];
    if (!readInt(p, remaining, &trap->generic_trap, 0, 6) ||
        !readInt(p, remaining, &trap->specific_trap, INT32_MIN, INT32_MAX))
        return SNMP_RC_DECODE_ERROR;
    q = asn_decode_u_int(*p, remaining, &tag, &trap->time_stamp);
    if (q == nullptr || tag != ASN_TIMETICKS) return SNMP_RC_DECODE_ERROR;
    *p = q;
    trap->varbind_count = 0;
    if (*remaining == 0) return 0;
    return decode_varBinds(p, remaining, limit, &trap->varbind_count, trap->varbinds);
}

int snmp_decode_hdr(snmp_message* m, const uint8_t** p, uint32_t* remaining) {
    uint8_t tag = 0;
    uint32_t content = 0;
    const uint8_t* q = asn_decode_header(*p, remaining, &content, &tag);
    if (q == nullptr || tag != ASN_SEQUENCE) return SNMP_RC_DECODE_ERROR;
    *p = q;
    int32_t version = 0;
    if (!readInt(p, remaining, &version, INT32_MIN, INT32_MAX)) return SNMP_RC_DECODE_ERROR;
    m->version = static_cast<uint32_t>(version);
    // A v3 message has no community; its own header comes next and is left for snmp_decode_v3_hdr,
    // with *p standing right behind the version.
    if (m->version == SNMP_VERSION_3) return 0;
    m->community_len = 0;
    if (!peek(*p, *remaining, &tag, &content) || tag != ASN_OCTET_STRING) return SNMP_RC_DECODE_ERROR;
    // One octet is kept back for the terminating zero: a capacity of 32 takes a community of up to
    // 31 octets. With a capacity of 0 just an empty community passes, which is why the terminator
    // below is written only if there is a buffer.
    uint32_t capacity = m->community_capacity > 0 ? static_cast<uint32_t>(m->community_capacity) - 1 : 0;
    // Tested on the peeked length before reading, so that a community too long for the buffer is
    // told apart from a malformed one.
    if (content > capacity) return SNMP_RC_OUT_OF_BUFFER;
    if (!readOctets(p, remaining, reinterpret_cast<uint8_t*>(m->community), capacity, &m->community_len))
        return SNMP_RC_DECODE_ERROR;
    if (m->community != nullptr) m->community[m->community_len] = '\0';
    return 0;
}

// Reads the v3 header, the USM parameters and the context in wire order, and leaves *p at the
// PDU's tag. Most fields have an error code of their own, so the caller learns which one was
// refused. The ID and name pointers are set to buffers inside *m: a plain copy of the record would
// still point into the original.
int snmp_decode_v3_hdr(snmp_msg_buffer* b, snmp_message* m, const uint8_t** p, uint32_t* remaining) {
    if (!enter(p, remaining, ASN_SEQUENCE)) return SNMP_RC_MPD_INVALID_HDR_DATA;
    if (!readInt(p, remaining, &m->msgID, 0, INT32_MAX)) return SNMP_RC_MPD_INVALID_MSGID;
    // 484 octets is the smallest maximum size that SNMPv3 allows a sender to announce.
    if (!readInt(p, remaining, &m->msgMaxSize, 484, INT32_MAX)) return SNMP_RC_MPD_INVALID_MMS;
    uint8_t flags = 0;
    uint32_t n = 0;
    if (!readOctets(p, remaining, &flags, 1, &n) || n != 1) return SNMP_RC_MPD_INVALID_MSGFLAGS;
    // Only the two security bits choose the level, and privacy without authentication is no valid
    // combination. Other bits, such as the reportable flag, do not matter here but stay in
    // msgFlags.
    switch (flags & (SNMP_MSG_FLAG_AUTH | SNMP_MSG_FLAG_PRIV)) {
    case 0: m->securityLevel = SNMP_SEC_LEVEL_NOAUTH; break;
    case SNMP_MSG_FLAG_AUTH: m->securityLevel = SNMP_SEC_LEVEL_AUTH; break;
    case SNMP_MSG_FLAG_AUTH | SNMP_MSG_FLAG_PRIV: m->securityLevel = SNMP_SEC_LEVEL_PRIV; break;
    default: return SNMP_RC_MPD_INVALID_MSGFLAGS;
    }
    m->msgFlags = flags;
    int32_t model = 0;
    if (!readInt(p, remaining, &model, INT32_MIN, INT32_MAX)) return SNMP_RC_MPD_INVALID_SECMODEL;
    m->securityModel = static_cast<uint32_t>(model);
    // The security parameters are an OCTET STRING whose content is itself BER. Entering the string
    // leaves *p at that content, so the SEQUENCE inside it can be read in place, without a copy.
    if (!enter(p, remaining, ASN_OCTET_STRING)) return SNMP_RC_MPD_INVALID_SECPARMS;
    if (model != SNMP_SEC_MODEL_USM) return SNMP_RC_MPD_UNKNOWN_SECMODEL;
    if (!enter(p, remaining, ASN_SEQUENCE)) return SNMP_RC_MPD_INVALID_HDR_DATA;
    // readOctets fills in just the octets received, so the buffer is cleared first; otherwise a
    // short ID would be followed by the end of a longer one from an earlier message. The user name
    // and the context fields are treated alike.
    memset(m->engineID_buf, 0, sizeof m->engineID_buf);
    m->engineID = m->engineID_buf;
    if (!readOctets(p, remaining, m->engineID_buf, SNMP_MAX_ENGINE_ID, &m->engineID_len))
        return SNMP_RC_MPD_INVALID_AUTHENGINEID;
    if (!readInt(p, remaining, &m->engineBoots, INT32_MIN, INT32_MAX)) return SNMP_RC_MPD_INVALID_AUTHBOOTS;
    if (!readInt(p, remaining, &m->engineTime, INT32_MIN, INT32_MAX)) return SNMP_RC_MPD_INVALID_AUTHTIME;
    memset(m->userName_buf, 0, sizeof m->userName_buf);
    m->userName = m->userName_buf;
    if (!readOctets(p, remaining, m->userName_buf, SNMP_MAX_USER_NAME, &m->userName_len))
        return SNMP_RC_MPD_INVALID_USERNAME;
    if (!readOctets(p, remaining, m->auth_params, SNMP_AUTH_PARAMS_LEN, &n)) return SNMP_RC_DECODE_ERROR;
    // readOctets has moved *p past the string, so its first content octet lies n octets back. That
    // position has to be taken now: reading the privacy parameters moves *p again and overwrites
    // n.
    m->auth_params_len = static_cast<uint8_t>(n);
    // The digest is computed over the datagram itself, with these octets zeroed.
    uint8_t* authPos = const_cast<uint8_t*>(*p) - n;
    if (!readOctets(p, remaining, m->priv_params, SNMP_PRIV_PARAMS_LEN, &n)) return SNMP_RC_DECODE_ERROR;
    m->priv_params_len = static_cast<uint8_t>(n);

    int usm = 0;
    if (!(b->flags & SNMP_BUFFER_NO_USM_CHECK)) usm = snmp_auth_msg_v3a(m->origin, b, m, authPos);

    // Every way out of this branch returns an error code, so snmp_decode_message stops before it
    // would take encrypted octets for a PDU header.
    if (m->securityLevel == SNMP_SEC_LEVEL_PRIV) {
        // No privacy here: the scoped PDU is encrypted and is not read.
        snmp_adminString engine = {m->engineID_len, m->engineID};
        snmp_adminString user = {m->userName_len, m->userName};
        const snmp_usm_user_row* u = snmp_usm_find_userEntry(&engine, &user);
        if (u != nullptr && u->row.status == SNMP_ROW_ACTIVE)
            return u->privProtocol >= 0 && u->privProtocol <= SNMP_PRIV_DES ? SNMP_RC_USM_UNSUPPORTED_SECLEVEL
                                                                            : SNMP_RC_CODE_OUT_OF_SYNC;
        return usm != 0 ? usm : SNMP_RC_USM_UNKNOWN_USERNAME;
    }
    if (!enter(p, remaining, ASN_SEQUENCE)) return SNMP_RC_MPD_INVALID_HDR_DATA;
    memset(m->contextEngineID_buf, 0, sizeof m->contextEngineID_buf);
    m->contextEngineID = m->contextEngineID_buf;
    if (!readOctets(p, remaining, m->contextEngineID_buf, SNMP_MAX_ENGINE_ID, &m->contextEngineID_len))
        return SNMP_RC_MPD_INVALID_CTXENGINEID;
    memset(m->contextName_buf, 0, sizeof m->contextName_buf);
    m->contextName = m->contextName_buf;
    if (!readOctets(p, remaining, m->contextName_buf, SNMP_MAX_CONTEXT, &m->contextName_len))
        return SNMP_RC_MPD_INVALID_CTXNAME;
    return 0;
}

// Goes from the outer header through the v3 header, if there is one, to the PDU, with p and
// remaining handed from step to step. The tag of the PDU decides which record is filled: m->trap
// for a v1 trap, m->pdu for the others. The caller supplies both and their capacities.
int snmp_decode_message(snmp_message* m, snmp_msg_buffer* b) {
    if (m == nullptr || b == nullptr) return SNMP_RC_NULL_PTR;
    // Preset because decoding can fail before the PDU's own ID is read; the record then does not
    // keep the ID of an earlier message, which could be matched to a request.
    if (m->pdu != nullptr) m->pdu->request_id = INT32_MAX;
    const uint8_t* p = b->start;
    uint32_t remaining = b->length;
    if (p == nullptr || remaining == 0 || p[0] != ASN_SEQUENCE) return SNMP_RC_DECODE_ERROR;
    int rc = snmp_decode_hdr(m, &p, &remaining);
    if (rc != 0) return rc;
    if (m->version == SNMP_VERSION_3) {
        rc = snmp_decode_v3_hdr(b, m, &p, &remaining);
        if (rc != 0) return rc;
    }
    uint8_t tag = 0;
    uint32_t content = 0;
    const uint8_t* q = asn_decode_header(p, &remaining, &content, &tag);
    if (q == nullptr) {
        m->pdu_type = 0;
        return SNMP_RC_DECODE_ERROR;
    }
    if (tag < SNMP_PDU_GET || tag > SNMP_PDU_REPORT) return SNMP_RC_DECODE_ERROR;
    m->pdu_type = tag;
    p = q;
    if (tag == SNMP_PDU_TRAP_V1) {
        // A capacity of zero has to be refused here: the limit passed on is the capacity less one,
        // which would wrap to a huge number.
        if (m->trap == nullptr || m->trap_capacity == 0) return SNMP_RC_OUT_OF_VARBINDS;
        return decode_trap_pdu(m->trap, m->trap_capacity - 1, &p, &remaining);
    }
    if (m->pdu == nullptr || m->pdu_capacity == 0) return SNMP_RC_OUT_OF_VARBINDS;
    rc = decode_pdu(m->pdu, m->pdu_capacity - 1, &p, &remaining);
    // A GetBulk with non-repeaters 1 and max-repetitions 20 arrives with error_status 1 and
    // error_index 20; the numbers move to their own fields and the error fields go back to 0. This
    // is done even when the varbinds failed to decode, and encodeBody does the reverse.
    if (tag == SNMP_PDU_GETBULK) {
        m->pdu->non_repeaters = m->pdu->error_status;
        m->pdu->max_repetitions = m->pdu->error_index;
        m->pdu->error_status = m->pdu->error_index = 0;
    }
    return rc;
}

// ---------------------------------------------------------------- encoding

int encode_varBinds(uint8_t** pos, uint32_t* free, uint32_t count, const snmp_varBind* varbinds, int v1Trap) {
    // Encoding moves *pos towards lower addresses, so the position on entry is the end of the
    // list, and the list's length is the distance from there to wherever *pos has got to.
    uint8_t* end = *pos;
    // An empty list is still written, as a SEQUENCE header with length 0, because the PDU's layout
    // calls for the list even when it has no entries.
    if (count == 0) {
        uint8_t* q = asn_encode_header_reverse(*pos, free, ASN_SEQUENCE, 0);
        if (q == nullptr) return SNMP_RC_ENCODE_ERROR;
        *pos = q;
        return 0;
    }
    // The last varbind is written first, so that they stand in their original order when read
    // forwards.
    for (uint32_t i = count; i-- > 0;) {
        const snmp_varBind& vb = varbinds[i];
        if (vb.name == nullptr || vb.value == nullptr) return SNMP_RC_NOK;
        if (vb.name->smi_type != ASN_OBJECT_ID || vb.name->value_rep != SNMP_REP_OID) return SNMP_RC_ENCODE_ERROR;
        // The MIB tree keeps no object types that could complete an untyped value.
        if (vb.value->smi_type == 0) return SNMP_RC_ENCODE_ERROR;
        // SMIv1 has no Counter64, so such a varbind is left out of a v1 trap while the others are
        // still sent.
        if (v1Trap && vb.value->smi_type == ASN_COUNTER64) continue;
        // Value first, then name, then the header over both. For sysUpTime.0 with a 3-octet value
        // the name takes 10 octets, so vbEnd - *pos is 13 when the header is written.
        uint8_t* vbEnd = *pos;
        int rc = asn_encode_primitive_reverse(pos, free, vb.value);
        if (rc == 0) rc = asn_encode_primitive_reverse(pos, free, vb.name);
        if (rc != 0) return rc;
        uint8_t* q = asn_encode_header_reverse(*pos, free, ASN_SEQUENCE, static_cast<uint32_t>(vbEnd - *pos));
        if (q == nullptr) return SNMP_RC_OUT_OF_BUFFER;
        *pos = q;
    }
    uint8_t* q = asn_encode_header_reverse(*pos, free, ASN_SEQUENCE, static_cast<uint32_t>(end - *pos));
    if (q == nullptr) return SNMP_RC_OUT_OF_BUFFER;
    *pos = q;
    return 0;
}

int encode_pdu(uint8_t** pos, uint32_t* free, const snmp_request* pdu) {
    // The count is held to the capacity, so a count set too high cannot make the encoder read
    // behind the array.
    uint32_t n = pdu->varbind_count < pdu->varbind_capacity ? pdu->varbind_count : pdu->varbind_capacity;
    int rc = encode_varBinds(pos, free, n, pdu->varbinds, 0);
    if (rc != 0) return rc;
    // Checked ahead of the integers so that a lack of room is reported as such; a null from the
    // integer encoders gives SNMP_RC_ENCODE_ERROR instead.
    if (*free < 21) return SNMP_RC_OUT_OF_BUFFER;
    // Backwards again: the error index goes in first and the request ID last, so the ID ends up in
    // front. The PDU's own header is left to snmp_encode_message, which knows the type.
    uint8_t* q = asn_encode_int_reverse(*pos, free, ASN_INTEGER, pdu->error_index);
    if (q != nullptr) q = asn_encode_int_reverse(q, free, ASN_INTEGER, pdu->error_status);
    if (q != nullptr) q = asn_encode_int_reverse(q, free, ASN_INTEGER, pdu->request_id);
    if (q == nullptr) return SNMP_RC_ENCODE_ERROR;
    *pos = q;
    return 0;
}

int encode_trap_pdu(uint8_t** pos, uint32_t* free, const snmp_trap_pdu* trap) {
    const snmp_container* e = trap->enterprise;
    // Computed in 64 bits so that a large sub-identifier count cannot wrap the sum. Five octets
    // are the most a 32-bit sub-identifier takes, at 7 bits an octet; an enterprise of 10
    // sub-identifiers needs 27 + 50 = 77 octets free.
    uint64_t need = 27 + 5ULL * (e != nullptr ? e->size_in_use : 0);
    if (*free < need) return SNMP_RC_OUT_OF_BUFFER;
    if (e == nullptr || e->value_rep != SNMP_REP_OID || e->smi_type != ASN_OBJECT_ID) return SNMP_RC_ENCODE_ERROR;
    uint32_t n = trap->varbind_count < trap->varbind_capacity ? trap->varbind_count : trap->varbind_capacity;
    int rc = encode_varBinds(pos, free, n, trap->varbinds, 1);
    if (rc != 0) return rc;
    uint8_t address[4] = {static_cast<uint8_t>(trap->agent_addr >> 24), static_cast<uint8_t>(trap->agent_addr >> 16),
                          static_cast<uint8_t>(trap->agent_addr >> 8), static_cast<uint8_t>(trap->agent_addr)};
    // The fields go in from the time stamp back to the enterprise, the reverse of the order in
    // which decode_trap_pdu reads them.
    uint8_t* q = asn_encode_u_int_reverse(*pos, free, ASN_TIMETICKS, trap->time_stamp);
    if (q != nullptr) q = asn_encode_int_reverse(q, free, ASN_INTEGER, trap->specific_trap);
    if (q != nullptr) q = asn_encode_int_reverse(q, free, ASN_INTEGER, trap->generic_trap);
    if (q != nullptr) q = asn_encode_string_reverse(q, free, ASN_IPADDRESS, address, 4);
    if (q == nullptr) return SNMP_RC_ENCODE_ERROR;
    *pos = q;
    return asn_encode_primitive_reverse(pos, free, e) == 0 ? 0 : SNMP_RC_ENCODE_ERROR;
}

namespace {

// Step 1 of the encoding: whether the version (and for v3 the user) may be
// sent, turning a request to an unknown engine for an unknown user into a
// discovery message.
int checkVersion(snmp_message* m) {
    if (m->version == SNMP_VERSION_1 || m->version == SNMP_VERSION_2C) return 0;
    if (m->version != SNMP_VERSION_3) return SNMP_RC_ENCODE_ERROR;
    snmp_adminString engine = {m->engineID_len, m->engineID};
    snmp_adminString user = {m->userName_len, m->userName};
    const snmp_usm_user_row* u = snmp_usm_find_userEntry(&engine, &user);
    if ((u != nullptr && u->row.status == SNMP_ROW_ACTIVE) || m->securityLevel == SNMP_SEC_LEVEL_NOAUTH) return 0;
    // An empty engine ID means the agent's engine is not known yet. The request is changed in
    // place: no security, the two flag bits cleared, and no varbinds. The caller's record stays
    // that way, so its level, flags and varbind count have to be set again before the real request
    // is sent.
    if (u == nullptr && m->engineID_len == 0) {
        m->securityLevel = SNMP_SEC_LEVEL_NOAUTH;
        m->msgFlags &= static_cast<uint8_t>(~(SNMP_MSG_FLAG_AUTH | SNMP_MSG_FLAG_PRIV));
        if (m->pdu != nullptr) {
            m->pdu->securityLevel = SNMP_SEC_LEVEL_NOAUTH;
            m->pdu->varbind_count = 0;
        }
        return 0;
    }
    return SNMP_RC_ENCODE_ERROR;
}

int encodeBody(uint8_t** pos, uint32_t* free, snmp_message* m) REQUIRES(snmp_engine_mutex()) {
    uint8_t type = m->pdu_type;
    bool v1 = m->version == SNMP_VERSION_1;
    if (type == SNMP_PDU_TRAP_V1) {
        if (!v1 || m->trap == nullptr) return SNMP_RC_ENCODE_ERROR;
        return encode_trap_pdu(pos, free, m->trap);
    }
    if (m->pdu == nullptr) return SNMP_RC_ENCODE_ERROR;
    switch (type) {
    case SNMP_PDU_GETBULK: {
        if (v1) return SNMP_RC_ENCODE_ERROR;
        // On the wire the two GetBulk numbers stand where the error fields do.
        snmp_request* pdu = m->pdu;
        // encode_pdu writes only the error fields, so the GetBulk numbers are put there for the
        // call. The old values come back whether or not it succeeds, and the caller finds its
        // request as it was.
        int32_t status = pdu->error_status, index = pdu->error_index;
        pdu->error_status = pdu->non_repeaters;
        pdu->error_index = pdu->max_repetitions;
        int rc = encode_pdu(pos, free, pdu);
        pdu->error_status = status;
        pdu->error_index = index;
        return rc;
    }
    case SNMP_PDU_INFORM:
    case SNMP_PDU_TRAP_V2: {
        if (v1) return SNMP_RC_ENCODE_ERROR;
        int rc = encode_pdu(pos, free, m->pdu);
        // A notification without a context engine gets the local engine's ID. m then points at the
        // shared engine_ID instead of a copy, and encodeV3Header reads through that pointer later,
        // which is why the engine lock is held for the whole encoding.
        if (rc == 0 && m->contextEngineID_len == 0) {
            m->contextEngineID = engine_ID;
            m->contextEngineID_len = engine_ID_len;
        }
        return rc;
    }
    case SNMP_PDU_REPORT:
        if (m->version != SNMP_VERSION_3) return SNMP_RC_ENCODE_ERROR;
        return encode_pdu(pos, free, m->pdu);
    case SNMP_PDU_GET:
    case SNMP_PDU_GETNEXT:
    case SNMP_PDU_RESPONSE:
    case SNMP_PDU_SET: return encode_pdu(pos, free, m->pdu);
    default: return SNMP_RC_ENCODE_ERROR;
    }
}

// The v3 header and security parameters, back to front, in front of the PDU
// that ends at pduEnd; *authPos receives where the 12 authentication octets
// are (NULL when unsigned).
int encodeV3Header(uint8_t** pos, uint32_t* free, snmp_message* m, uint8_t* pduEnd, uint8_t** authPos) {
    // The context stands directly in front of the PDU already written, name behind engine ID, so
    // the name goes in first. From here on a null q is passed along by the tests and checked at
    // the end of a run of fields.
    uint8_t* q = asn_encode_string_reverse(*pos, free, ASN_OCTET_STRING, m->contextName, m->contextName_len);
    if (q != nullptr)
        q = asn_encode_string_reverse(q, free, ASN_OCTET_STRING, m->contextEngineID, m->contextEngineID_len);
    // The scopedPDU holds the context and the PDU after it.
    if (q != nullptr) q = asn_encode_header_reverse(q, free, ASN_SEQUENCE, static_cast<uint32_t>(pduEnd - q));
    if (q == nullptr) return SNMP_RC_OUT_OF_BUFFER;
    if (m->securityLevel == SNMP_SEC_LEVEL_PRIV) {
        memset(m->priv_params, 0, sizeof m->priv_params);
        m->priv_params_len = SNMP_PRIV_PARAMS_LEN;
        return SNMP_RC_USM_UNSUPPORTED_SECLEVEL;
    }
    uint8_t* paramsEnd = q;
    q = asn_encode_string_reverse(q, free, ASN_OCTET_STRING, m->priv_params, m->priv_params_len);
    // RFC 3414 3.1.8: an unsigned message carries empty authentication parameters.
    bool signed_ = m->securityLevel > SNMP_SEC_LEVEL_NOAUTH;
    // The authentication field is written as zeros, because the digest is computed over the
    // message with the field zeroed; snmp_auth_msg_v3_out is given its position afterwards. Its
    // content begins 2 octets after q, past the tag and a length that fits one octet, as 12 is
    // below 128.
    static const uint8_t zeros[SNMP_AUTH_PARAMS_LEN] = {};
    m->auth_params_len = signed_ ? SNMP_AUTH_PARAMS_LEN : 0;
    if (q != nullptr) q = asn_encode_string_reverse(q, free, ASN_OCTET_STRING, zeros, m->auth_params_len);
    *authPos = q != nullptr && signed_ ? q + 2 : nullptr;
    if (q != nullptr) q = asn_encode_string_reverse(q, free, ASN_OCTET_STRING, m->userName, m->userName_len);
    if (q != nullptr) q = asn_encode_int_reverse(q, free, ASN_INTEGER, m->engineTime);
    if (q != nullptr) q = asn_encode_int_reverse(q, free, ASN_INTEGER, m->engineBoots);
    if (q != nullptr) q = asn_encode_string_reverse(q, free, ASN_OCTET_STRING, m->engineID, m->engineID_len);
    // Both headers measure from paramsEnd, but q has moved in between, so the outer length takes
    // in the inner header: 40 octets of fields make a SEQUENCE of length 40 and an OCTET STRING of
    // length 42.
    if (q != nullptr) q = asn_encode_header_reverse(q, free, ASN_SEQUENCE, static_cast<uint32_t>(paramsEnd - q));
    if (q != nullptr) q = asn_encode_header_reverse(q, free, ASN_OCTET_STRING, static_cast<uint32_t>(paramsEnd - q));
    uint8_t* globalEnd = q;
    if (q != nullptr) q = asn_encode_int_reverse(q, free, ASN_INTEGER, static_cast<int32_t>(m->securityModel));
    if (q != nullptr) q = asn_encode_string_reverse(q, free, ASN_OCTET_STRING, &m->msgFlags, 1);
    if (q != nullptr) q = asn_encode_int_reverse(q, free, ASN_INTEGER, m->msgMaxSize);
    if (q != nullptr) q = asn_encode_int_reverse(q, free, ASN_INTEGER, m->msgID);
    if (q != nullptr) q = asn_encode_header_reverse(q, free, ASN_SEQUENCE, static_cast<uint32_t>(globalEnd - q));
    if (q == nullptr) return SNMP_RC_OUT_OF_BUFFER;
    *pos = q;
    return 0;
}

}  // namespace

// Builds the message from its end: body, PDU header, then community or v3 part, then version and
// outer header. An error before b->start is set leaves start and length as they were, though
// checkVersion may already have changed m.
int snmp_encode_message(snmp_msg_buffer* b, snmp_message* m) {
    SnmpEngineLock lock;
    // A size of 8 or less is refused, since 8 octets at the end of the buffer stay unused and the
    // subtraction below would leave no room, or wrap.
    if (b == nullptr || m == nullptr || b->buffer == nullptr || b->size <= 8) return SNMP_RC_NULL_PTR;
    int rc = checkVersion(m);
    if (rc != 0) return rc;
    uint8_t* end = b->buffer + b->size - 8;
    uint8_t* pos = end;
    uint32_t free = b->size - 8;
    rc = encodeBody(&pos, &free, m);
    if (rc != 0) return rc;
    uint8_t* q = asn_encode_header_reverse(pos, &free, m->pdu_type, static_cast<uint32_t>(end - pos));
    if (q == nullptr) return SNMP_RC_OUT_OF_BUFFER;
    pos = q;
    uint8_t* authPos = nullptr;
    if (m->version == SNMP_VERSION_3) {
        // end is still the end of the PDU, so the scopedPDU's length is measured over the context
        // and the whole PDU behind it.
        rc = encodeV3Header(&pos, &free, m, end, &authPos);
        if (rc != 0) return rc;
    } else {
        q = asn_encode_string_reverse(pos, &free, ASN_OCTET_STRING, reinterpret_cast<const uint8_t*>(m->community),
                                      m->community_len);
        if (q == nullptr) return SNMP_RC_OUT_OF_BUFFER;
        pos = q;
    }
    q = asn_encode_int_reverse(pos, &free, ASN_INTEGER, static_cast<int32_t>(m->version));
    if (q != nullptr) q = asn_encode_header_reverse(q, &free, ASN_SEQUENCE, static_cast<uint32_t>(end - q));
    if (q == nullptr) return SNMP_RC_OUT_OF_BUFFER;
    // The message fills the back of the used part, so it generally begins somewhere inside the
    // buffer; a sender has to use b->start and not b->buffer.
    b->start = q;
    b->length = static_cast<uint32_t>(end - q);
    // Signing comes last because the digest covers the whole message, outer header included, and b
    // has to describe the finished octets first.
    if (authPos != nullptr) return snmp_auth_msg_v3_out(m, b, authPos);
    return 0;
}
