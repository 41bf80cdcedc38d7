// SNMPQueryClass: see SNMPQueryClass.h.
#include "query_classes/snmp_query/SNMPQueryClass.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "foundation/ListElement.h"
#include "platform/baseservices/zvw.h"
#include "query_classes/snmp_query/SNMPIndex.h"
#include "query_classes/snmp_query/SNMPQueryMetric.h"
#include "query_classes/snmp_query/SNMPWalk.h"
#include "results/Metric.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"
#include "snmp_dp/engine/snmp_api.h"

namespace {

const char kReadCommunity[] = "public";
const long kDefaultPort = 161;

// The port of a text: 1-65535 in decimal digits only, else 0.
long portOf(const char* text) {
    long port = 0;
    for (const char* c = text; *c != '\0'; c++) {
        if (*c < '0' || *c > '9' || port > 65535) return 0;
        port = port * 10 + (*c - '0');
    }
    return port >= 1 && port <= 65535 ? port : 0;
}

// The community copy that every exchange gives a request goes as soon as
// the exchange is over.
void dropCommunity(snmp_request* r) {
    if (r == nullptr) return;
    free(r->community);
    r->community = nullptr;
    r->community_len = 0;
}

// A walk's follow-up request, or a response, once done with.
void release(snmp_session* session, snmp_request* r, const snmp_request* own) {
    if (r == nullptr) return;
    remove_request(session, r->request_id);
    dropCommunity(r);
    if (r != own) snmp_free_snmp_request(r);
}

// The response that the session's node of r holds, taken from the node; null
// when there is no node or no response.
snmp_request* takeResponse(snmp_session* session, const snmp_request* r, bool* found) {
    snmp_request_node* node = find_request(session, r->request_id);
    *found = node != nullptr;
    if (node == nullptr) return nullptr;
    snmp_request* response = node->response;
    node->response = nullptr;
    return response;
}

}  // namespace

SNMPQueryClass::SNMPQueryClass(const char* app, const char* ag, const char* name, bool table)
    : ResultsManager(app, ag, DV_SNMP),
      mode(table ? TABLE : SCALAR),
      name(strdup(name != nullptr ? name : "")),
      errorCode(OBJECT_ACTIVE),
      status(PERF_OBJECT_ACTIVE),
      oidMetricCount(0),
      session(nullptr),
      request(nullptr),
      bindingCount(0),
      partSize(0),
      walkStarted(0),
      answers(0),
      engineStarted(false),
      maxRows(SNMP_WALK_DEFAULT_MAX_ROWS) {
    TLG1_ENTER("SNMPQueryClass::SNMPQueryClass");
    TLG1_TRACE(TLG1_DETAIL1, " New SNMPQueryClass: %s %s %s\n", app != nullptr ? app : "", ag != nullptr ? ag : "",
               this->name);
}

SNMPQueryClass::~SNMPQueryClass() {
    SnmpEngineLock lock;
    free(name);
    clearResultSet();
    if (session != nullptr && request != nullptr) remove_request(session, request->request_id);
    close_session(session);
    snmp_free_snmp_request(request);
    snmp_terminate();
}

void SNMPQueryClass::printResults() {
    TLG1_ENTER("SNMPQueryClass::printResults");
    if (!(tlg1Bits_ & TLG1_DETAIL)) return;
    TLG1_ALWAYS("Instances and Values for SNMP class");
    printResultInstances();
}

// ---------------------------------------------------------------- index chain

void SNMPQueryClass::addIndexObject(SNMPIndex* index) { indexes.add(index); }

ListCursor SNMPQueryClass::getIndexCursor() { return indexes.cursor(); }

SNMPIndex* SNMPQueryClass::getIndex(int position) { return indexes.at(position); }

void SNMPQueryClass::resolveIndexes(const snmp_container* base, const snmp_request* response) {
    indexes.decode(base, SNMPWalk::nameOf(response, 0));
}

// ---------------------------------------------------------------- set-up

bool SNMPQueryClass::engineReady() {
    TLG1_ENTER("SNMPQueryClass::engineReady");
    if (engineStarted) return true;
    int rc = snmp_init(1, 0);
    if (rc != 0) {
        TLG1_TRACE(TLG1_ERROR, "SNMP engine did not start - rc=%d", rc);
        return false;
    }
    engineStarted = true;
    return true;
}

int SNMPQueryClass::completeInit() {
    TLG1_ENTER("SNMPQueryClass::completeInit");
    SnmpEngineLock lock;
    sec_proto_p = "v1";
    const char* host = UTL1_GetEnv("SNMP_HOST", nullptr);
    const char* community = UTL1_GetEnv("SNMP_COMMUNITY", nullptr);
    const char* portText = UTL1_GetEnv("SNMP_PORT", nullptr);
    const char* maxRowsText = UTL1_GetEnv("SNMP_MAX_ROWS", nullptr);
    if (getenv("DEBUG") != nullptr) debug = 1;
    maxRows = snmp_max_rows_setting(maxRowsText);
    if (maxRowsText != nullptr && maxRows == SNMP_WALK_DEFAULT_MAX_ROWS && strcmp(maxRowsText, "10000") != 0)
        TLG1_TRACE(TLG1_ERROR, "SNMP_MAX_ROWS is invalid, using %u", (unsigned)maxRows);

    if (host == nullptr || host[0] == '\0') {
        TLG1_ALWAYS("Host Name is null, not collecting data");
        status = PERF_OBJECT_INACTIVE;
        errorCode = NO_HOSTNAME;
        return 1;
    }
    if (community == nullptr) {
        community = kReadCommunity;
        TLG1_TRACE(TLG1_ERROR, "Community name is null, using the well-known read community");
    }
    long port = kDefaultPort;
    if (portText == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "Port is null, using 161");
    } else if ((port = portOf(portText)) == 0) {
        port = kDefaultPort;
        TLG1_TRACE(TLG1_ERROR, "Port is invalid, using 161");
    }
    // A community is a password: neither the trace nor the debug print shows it.
    TLG1_TRACE(TLG1_DETAIL, "Host: %s, Port: %ld, Community: %s", host, port, "****");
    if (debug) {
        printf("Host name is %s\n", host);
        printf("Port name is %ld\n", port);
        printf("Community name is %s\n", "****");
    }
    host_p = host;
    community_p = community;

    // Every OID column must be one the engine can ask for.
    bindingCount = 0;
    ListCursor metrics = getMetricCursor();
    for (metrics.setToFirst(); metrics.hasMoreElements(); metrics.setToNext()) {
        SNMPQueryMetric* m = dynamic_cast<SNMPQueryMetric*>(static_cast<Metric*>(metrics.getCurrentElement()));
        if (m == nullptr || m->getIsIndex() || m->getOID() == nullptr) continue;
        if (snmp_validate_and_count(m->getOID(), 1) == 0) {
            TLG1_ALWAYS("ERROR: column %s of %s has the invalid OID \"%s\" - not collecting data",
                        m->getVWRKMetricName() != nullptr ? m->getVWRKMetricName() : "", getAttributeGroup(),
                        m->getOID());
            status = PERF_OBJECT_INACTIVE;
            errorCode = GENERIC_ERROR;
            return 1;
        }
        bindingCount++;
    }
    if (bindingCount == 0) {
        TLG1_ALWAYS("ERROR: %s has no column with an OID - not collecting data", getAttributeGroup());
        status = PERF_OBJECT_INACTIVE;
        errorCode = GENERIC_ERROR;
        return 1;
    }
    partSize = (uint32_t)bindingCount;

    bool started = engineReady();
    session = snmp_make_session(host, port, SNMP_VERSION_1);
    if (session == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "Cannot create SNMP session. Host name %s could not be resolved.", host);
        errorCode = HOST_NAME_RESOLUTION_FAILED;
        return 1;
    }
    snmp_session_set_community_name(session, community);
    request = snmp_build_request(session, SNMP_PDU_GETNEXT, (uint32_t)bindingCount);
    if (request == nullptr) {
        close_session(session);
        session = nullptr;
        return 1;
    }
    int k = 0;
    for (metrics.setToFirst(); metrics.hasMoreElements(); metrics.setToNext()) {
        SNMPQueryMetric* m = dynamic_cast<SNMPQueryMetric*>(static_cast<Metric*>(metrics.getCurrentElement()));
        if (m == nullptr || m->getIsIndex() || m->getOID() == nullptr) continue;
        TLG1_TRACE(TLG1_DETAIL, "adding var bind %d to request: %s", k, m->getOID());
        snmp_set_get_varBind_string(request, m->getOID(), (uint32_t)k);
        k++;
    }
    // The first column is the walk's base: the engine then sends each
    // request once and leaves the walk to this class.
    session->walk_base = request->varbinds[0].name;
    return started ? 0 : 1;
}

// ---------------------------------------------------------------- collection

namespace {

// Codes of a request that did not fit one message: nothing was sent.
bool tooLarge(int rc) { return rc == SNMP_RC_OUT_OF_BUFFER || rc == SNMP_RC_EXCEEDED_LIMITS; }

const char* walkEndText(int code) {
    switch (code) {
    case SNMP_RC_EXCEEDED_LIMITS: return "it passed SNMP_MAX_ROWS";
    case SNMP_RC_TIMEOUT: return "it took longer than its time limit";
    case SNMP_RC_NOT_FOUND: return "an answer did not come in time";
    case SNMP_RC_DECODE_ERROR: return "the agent's answer could not be decoded";
    case SNMP_RC_INVALID_OID: return "the agent answered out of order";
    case SNMP_RC_NOK: return "the agent answered with an error status";
    default: return "a request could not be sent";
    }
}

}  // namespace

int SNMPQueryClass::exchange(snmp_request* asked, int stepMode, snmp_request** response, bool* found) {
    TLG1_ENTER("SNMPQueryClass::exchange");
    const uint32_t n = asked->varbind_count;
    for (;;) {
        *response = nullptr;
        *found = false;
        int rc;
        if (partSize >= n) {
            snmp_set_request_id(session, asked);
            rc = send_and_process_request(session, asked, stepMode);
            if (rc == 0) *response = takeResponse(session, asked, found);
            if (*response != nullptr) answered();
        } else {
            rc = exchangeInParts(asked, stepMode, response, found);
        }
        const uint32_t asOne = partSize < n ? partSize : n;
        const bool refused = *response != nullptr && (*response)->error_status == SNMP_ERR_TOOBIG;
        if (asOne < 2 || !(tooLarge(rc) || refused)) return rc;
        // Fewer bindings a request, for this step and the ones after it.
        if (refused) {
            remove_request(session, asked->request_id);
            snmp_free_snmp_request(*response);
        }
        partSize = asOne / 2;
        TLG1_TRACE(TLG1_DETAIL, "%s: %u columns do not fit one %s, asking %u at a time", getAttributeGroup(),
                   (unsigned)n, refused ? "answer" : "request", (unsigned)partSize);
    }
}

int SNMPQueryClass::exchangeInParts(const snmp_request* asked, int stepMode, snmp_request** response, bool* found) {
    const uint32_t n = asked->varbind_count;
    snmp_request* whole = snmp_build_request(session, SNMP_PDU_GETNEXT, n);
    if (whole == nullptr) return SNMP_RC_OUT_OF_MEMORY;
    for (uint32_t first = 0; first < n; first += partSize) {
        const uint32_t count = n - first < partSize ? n - first : partSize;
        snmp_request* part = snmp_build_request(session, SNMP_PDU_GETNEXT, count);
        int rc = part != nullptr ? 0 : SNMP_RC_OUT_OF_MEMORY;
        for (uint32_t i = 0; i < count && rc == 0; i++)
            rc = snmp_set_get_varBind_oid_c(part, asked->varbinds[first + i].name, i);
        if (rc == 0) rc = send_and_process_request(session, part, stepMode);
        snmp_request* answer = rc == 0 ? takeResponse(session, part, found) : nullptr;
        if (part != nullptr) remove_request(session, part->request_id);
        snmp_free_snmp_request(part);
        if (answer == nullptr) {
            snmp_free_snmp_request(whole);
            return rc;
        }
        answered();
        // The answer's bindings move to their places in the whole.
        for (uint32_t i = 0; i < count && i < answer->varbind_count; i++) {
            whole->varbinds[first + i] = answer->varbinds[i];
            answer->varbinds[i] = {0, nullptr, nullptr};
        }
        // The part's error index counts from its own first binding. One
        // that names none of them (0 too) stays out of the whole's range:
        // the walk takes it as the bad answer it is.
        const int32_t index = answer->error_index;
        whole->error_status = answer->error_status;
        whole->error_index = index == 0 ? 0 : index > 0 && (uint32_t)index <= count ? (int32_t)(first + index) : -1;
        snmp_free_snmp_request(answer);
        if (whole->error_status != 0) break;
    }
    *found = true;
    *response = whole;
    return 0;
}

void SNMPQueryClass::answered() {
    answers++;
    const uint32_t perStep = partSize > 0 ? ((uint32_t)bindingCount + partSize - 1) / partSize : 1;
    session->end_ms = walkStarted + snmp_walk_time_bound_ms(answers, perStep);
}

void SNMPQueryClass::internalCollectData(char* requestId) {
    TLG1_ENTER("SNMPQueryClass::internalCollectData");
    (void)requestId;
    if (status == PERF_OBJECT_INACTIVE) {
        TLG1_TRACE(TLG1_DETAIL1, "SNMP not active, not collecting data.");
        return;
    }
    // One collection at a time in the whole process: the engine's sockets,
    // request lists and settings are shared by every SNMP class.
    SnmpEngineLock lock;
    if (session == nullptr || request == nullptr) {
        if (completeInit() != 0) {
            TLG1_ALWAYS("Can't create request - not collecting data this cycle.");
            return;
        }
    } else if (!engineReady()) {
        TLG1_ALWAYS("Can't create request - not collecting data this cycle.");
        return;
    }

    // However the agent answers, a walk ends after SNMP_MAX_ROWS rows or at
    // its time bound, which every request answered lengthens up to a
    // ceiling (snmp_bounds.h): an agent whose table never ends would
    // otherwise hold the engine, and every row, for ever, while one that
    // keeps answering a long table gets it whole, in parts too, where a row
    // costs a request a part.
    walkStarted = snmp_now_ms();
    answers = 0;
    session->end_ms = walkStarted + snmp_walk_time_bound_ms(0);
    struct EndOfWalk {
        snmp_session* session;
        ~EndOfWalk() { session->end_ms = 0; }
    } endOfWalk = {session};
    // Every sample tries the whole request first: a tooBig may be the
    // agent's passing state, and a part size kept for good would cost every
    // later sample a request per part and step. Halving again from the
    // whole costs a table that always needs parts one refusal per halving
    // a sample; growing the size back after each answer that fits would
    // cost it one every step.
    partSize = (uint32_t)bindingCount;
    TLG1_TRACE(TLG1_DETAIL1, "sending req");
    snmp_request* response = nullptr;
    bool found = false;
    int rc = exchange(request, mode, &response, &found);
    if (rc == SNMP_RC_NOT_FOUND || rc == SNMP_RC_TIMEOUT) {
        TLG1_TRACE(TLG1_ERROR, "Timeout");
        errorCode = NO_RESPONSE_RECEIVED;
        dropCommunity(request);
        return;
    }
    if (rc == SNMP_RC_DECODE_ERROR) {
        TLG1_TRACE(TLG1_ERROR, "The walk of %s got no rows (%s)", getAttributeGroup(), walkEndText(rc));
        errorCode = GENERIC_ERROR;
        dropCommunity(request);
        return;
    }
    if (rc != 0) {
        // Not sent: a socket closed under the engine is opened again next time.
        TLG1_TRACE(TLG1_ERROR, "Request not sent - rc=%d", rc);
        if (rc == SNMP_RC_NO_CONNECTION) engineStarted = false;
        errorCode = NO_INSTANCES_RETURNED;
        dropCommunity(request);
        return;
    }
    if (!found) {
        errorCode = NO_INSTANCES_RETURNED;
        TLG1_TRACE(TLG1_DETAIL, "No Instances Returned - null r");
        dropCommunity(request);
        return;
    }
    errorCode = OBJECT_ACTIVE;
    if (response == nullptr) {
        errorCode = NO_INSTANCES_RETURNED;
        TLG1_TRACE(TLG1_DETAIL, "No Instances Returned - null rsp");
        release(session, request, request);
        return;
    }

    SNMPWalk walk(request, bindingCount, mode == TABLE);
    snmp_request* current = request;
    uint32_t rows = 0;
    int failure = 0;  // how the walk broke off before the table's end, 0 when it did not
    for (int handled = 0; response != nullptr; handled++) {
        TLG1_TRACE(TLG1_DETAIL1, "processing result: %d", handled);
        int rowColumn = -1;
        typedef SNMPWalk::Answered Answered;
        Answered answer = walk.readAnswer(current, response, &rowColumn);
        if (answer == Answered::End || answer == Answered::Disorder || answer == Answered::Error) {
            TLG1_TRACE(TLG1_DETAIL1, "End of Table/Match");
            if (answer == Answered::Disorder) failure = SNMP_RC_INVALID_OID;
            if (answer == Answered::Error) failure = SNMP_RC_NOK;
            release(session, current, request);
            snmp_free_snmp_request(response);
            break;
        }
        if (answer == Answered::Row) {
            if (++rows > maxRows) {
                failure = SNMP_RC_EXCEEDED_LIMITS;
                release(session, current, request);
                snmp_free_snmp_request(response);
                break;
            }
            TLG1_TRACE(TLG1_DETAIL1, "Adding Row:");
            ResultInstance* row = new ResultInstance("", getMetricCount());
            addResultInstance(row);
            const snmp_container* column = request->varbinds[rowColumn].name;
            indexes.decode(column, SNMPWalk::nameOf(response, rowColumn));
            fillRow(row, response, walk);
            if (mode != TABLE) {
                release(session, current, request);
                snmp_free_snmp_request(response);
                break;
            }
        }
        // The response asks for the next row (or, refused, again).
        walk.prepareNext(response, current, rowColumn);
        release(session, current, request);
        current = response;
        current->pdu_type = SNMP_PDU_GETNEXT;
        int sent = exchange(current, 2, &response, &found);
        if (response == nullptr) {
            failure = sent != 0 ? sent : SNMP_RC_NOT_FOUND;
            release(session, current, request);
        }
    }
    dropCommunity(request);
    if (failure != 0) {
        // The rows so far are not the table: passing them off as it would
        // drop the rest silently.
        if (failure == SNMP_RC_NOT_FOUND) TLG1_TRACE(TLG1_ERROR, "Timeout");
        if (failure == SNMP_RC_EXCEEDED_LIMITS)
            TLG1_TRACE(TLG1_ERROR, "The walk of %s passed SNMP_MAX_ROWS (%u rows)", getAttributeGroup(),
                       (unsigned)maxRows);
        if (failure == SNMP_RC_TIMEOUT)
            TLG1_TRACE(TLG1_ERROR, "The walk of %s took longer than %ld seconds", getAttributeGroup(),
                       (long)((session->end_ms - walkStarted) / 1000));
        TLG1_TRACE(TLG1_ERROR, "The walk of %s broke off after %d rows (%s); they are left out", getAttributeGroup(),
                   getResultInstanceCount(), walkEndText(failure));
        if (failure == SNMP_RC_NO_CONNECTION) engineStarted = false;
        clearResultSet();
        // The agent broke the walk or answered what could not be decoded
        // (1), or did not answer in time or enough (13); a request that
        // could not be sent gives no rows (10).
        errorCode = failure == SNMP_RC_INVALID_OID || failure == SNMP_RC_NOK || failure == SNMP_RC_DECODE_ERROR
                        ? GENERIC_ERROR
                    : failure == SNMP_RC_NOT_FOUND || failure == SNMP_RC_TIMEOUT || failure == SNMP_RC_EXCEEDED_LIMITS
                        ? NO_RESPONSE_RECEIVED
                        : NO_INSTANCES_RETURNED;
        return;
    }
    errorCode = rows > 0 ? OBJECT_ACTIVE : NO_INSTANCES_RETURNED;
    TLG1_TRACE(TLG1_DETAIL1, "Leaving CollectData normally");
}

void SNMPQueryClass::fillRow(ResultInstance* row, const snmp_request* response, const SNMPWalk& walk) {
    TLG1_ENTER("SNMPQueryClass::fillRow");
    int k = 0;
    ListCursor metrics = getMetricCursor();
    for (metrics.setToFirst(); metrics.hasMoreElements(); metrics.setToNext()) {
        Metric* m = static_cast<Metric*>(metrics.getCurrentElement());
        if (m->isDerived()) continue;
        const bool text = m->getRawMetricType() == STRING_DATA || m->getRawMetricType() == PREVIOUS_STRING_DATA;
        SNMPQueryMetric* column = dynamic_cast<SNMPQueryMetric*>(m);

        if (column != nullptr && column->getIsIndex()) {
            TLG1_TRACE(TLG1_DETAIL1, "Processing index");
            SNMPIndex* index = indexes.at(column->getIndex());
            if (index == nullptr) {
                TLG1_TRACE(TLG1_ERROR, "No value in result for index %d. setting default", column->getIndex());
                row->addMetric(text ? new ResultMetric(m, "") : new ResultMetric(m, 0));
            } else if (index->getType() == INDEX_INTEGER) {
                TLG1_TRACE(TLG1_DETAIL1, "Inserted int index metric : %d", (int)index->getIntVal());
                if (text) row->addMetric(new ResultMetric(m, std::to_string(index->getIntVal()).c_str()));
                else row->addMetric(new ResultMetric(m, (int)index->getIntVal()));
            } else if (!text) {
                // A text is no number: its octets are not to be read as one.
                TLG1_TRACE(TLG1_ERROR, "numeric column %s over index %d, which is no INTEGER: value set to 0",
                           m->getVWRKMetricName() != nullptr ? m->getVWRKMetricName() : "", column->getIndex());
                row->addMetric(new ResultMetric(m, 0));
            } else {
                const char* value = index->getStringVal() != nullptr ? index->getStringVal() : "";
                TLG1_TRACE(TLG1_DETAIL1, "Inserted string index metric : %s", value);
                row->addMetric(new ResultMetric(m, value));
            }
            continue;
        }

        const snmp_container* value = nullptr;
        if (column != nullptr && column->getOID() != nullptr) {
            TLG1_TRACE(TLG1_DETAIL1, "Processing OID");
            if (tlg1Bits_ & TLG1_DETAIL1) {
                char* rspOid = snmp_oid_to_string(SNMPWalk::nameOf(response, k));
                TLG1_TRACE(TLG1_DETAIL1, "Rsp OID=%s,", rspOid != nullptr ? rspOid : " ???");
                free(rspOid);
            }
            value = walk.value(k);
            k++;
        }
        if (text) {
            if (value == nullptr) {
                TLG1_TRACE(TLG1_ERROR, "No column value, setting default string val");
                row->addMetric(new ResultMetric(m, ""));
                continue;
            }
            std::string out;
            if (value->smi_type == ASN_OCTET_STRING) {
                out = octetsShown(snmp_value_octets(value), value->size_in_use);
                TLG1_TRACE(TLG1_DETAIL1, "String Val=%s\n", out.c_str());
            } else {
                char* shown = snmp_value_to_string_format(value, 0);
                out = shown != nullptr ? shown : "";
                free(shown);
                if (value->smi_type == ASN_OBJECT_ID) TLG1_TRACE(TLG1_DETAIL1, "OID Val=%s\n", out.c_str());
                else if (value->smi_type == ASN_IPADDRESS) TLG1_TRACE(TLG1_DETAIL1, "IP Addr Val=%s\n", out.c_str());
                else TLG1_TRACE(TLG1_DETAIL1, "other type Val=%s, type=%d\n", out.c_str(), value->smi_type);
            }
            row->addMetric(new ResultMetric(m, out.c_str()));
            continue;
        }
        if (value == nullptr) {
            TLG1_TRACE(TLG1_ERROR, "No column value, setting default int val");
            row->addMetric(new ResultMetric(m, 0));
            continue;
        }
        const uint32_t* words = snmp_value_words(value);
        switch (value->smi_type) {
            case ASN_INTEGER:
            case ASN_GAUGE32:
                TLG1_TRACE(TLG1_DETAIL1, "integer 32 Val=%d\n", (int)words[0]);
                row->addMetric(new ResultMetric(m, (int)words[0]));
                break;
            case ASN_COUNTER32:
            case ASN_TIMETICKS:
                TLG1_TRACE(TLG1_DETAIL1, "uint 32 Val=%d\n", (int)words[0]);
                row->addMetric(new ResultMetric(m, (int)words[0]));
                break;
            case ASN_COUNTER64: {
                unsigned long long v = ((unsigned long long)words[0] << 32) | words[1];
                TLG1_TRACE(TLG1_DETAIL1, "counter 64 Val=%lld\n", (long long)v);
                row->addMetric(new ResultMetric(m, v));
                break;
            }
            default:
                TLG1_TRACE(TLG1_DETAIL1, "illegal numeric SMI type - %d - value set to 0\n", value->smi_type);
                row->addMetric(new ResultMetric(m, 0));
                break;
        }
    }
}
