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

const snmp_container* nameOf(const snmp_request* r, int k) {
    return r != nullptr && k >= 0 && (uint32_t)k < r->varbind_count ? r->varbinds[k].name : nullptr;
}

const snmp_container* valueOf(const snmp_request* r, int k) {
    return r != nullptr && k >= 0 && (uint32_t)k < r->varbind_count ? r->varbinds[k].value : nullptr;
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

std::string octetsShown(const uint8_t* octets, uint32_t length) {
    std::string out;
    if (snmp_octets_are_text(octets, length)) {
        out.assign(reinterpret_cast<const char*>(octets), strnlen(reinterpret_cast<const char*>(octets), length));
        return out;
    }
    static const char digits[] = "0123456789ABCDEF";
    for (uint32_t i = 0; i < length; i++) {
        if (i > 0) out += ' ';
        out += digits[octets[i] >> 4];
        out += digits[octets[i] & 15];
    }
    return out;
}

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
      indexHead(nullptr),
      indexTail(nullptr),
      indexCount(0),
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
    for (SNMPIndex* i = indexHead; i != nullptr;) {
        SNMPIndex* next = static_cast<SNMPIndex*>(i->getNextElement());
        delete i;
        i = next;
    }
    snmp_terminate();
}

void SNMPQueryClass::printResults() {
    TLG1_ENTER("SNMPQueryClass::printResults");
    if (!(tlg1Bits_ & TLG1_DETAIL)) return;
    TLG1_ALWAYS("Instances and Values for SNMP class");
    printResultInstances();
}

// ---------------------------------------------------------------- index chain

void SNMPQueryClass::addIndexObject(SNMPIndex* index) {
    if (index == nullptr) return;
    index->setNextElement(nullptr);
    index->setPrevElement(indexTail);
    if (indexTail != nullptr) indexTail->setNextElement(index);
    else indexHead = index;
    indexTail = index;
    indexCount++;
}

ListCursor SNMPQueryClass::getIndexCursor() { return ListCursor(indexHead); }

SNMPIndex* SNMPQueryClass::getIndex(int position) {
    if (position < 0) return nullptr;
    SNMPIndex* i = indexHead;
    for (int step = 0; i != nullptr && step < position; step++) i = static_cast<SNMPIndex*>(i->getNextElement());
    return i;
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

// Orders the sub-identifiers of a after aBase against those of b after bBase
// as OIDs are ordered: -1, 0 or 1.
int compareSuffix(const snmp_container* a, uint32_t aBase, const snmp_container* b, uint32_t bBase) {
    const uint32_t* x = snmp_value_words(a) + aBase;
    const uint32_t* y = snmp_value_words(b) + bBase;
    uint32_t n = a->size_in_use - aBase, m = b->size_in_use - bBase;
    for (uint32_t i = 0; i < n && i < m; i++)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return n == m ? 0 : n < m ? -1 : 1;
}

// The name of b becomes column followed by the sub-identifiers of row after
// rowBase; false when memory ran out (b unchanged).
bool setName(snmp_varBind* b, const snmp_container* column, const snmp_container* row, uint32_t rowBase) {
    snmp_container* name = snmp_copy_container_value(nullptr, column);
    if (name != nullptr && row != nullptr && row->size_in_use > rowBase)
        name = snmp_expand_oid_container_by_int(name, snmp_value_words(row) + rowBase, row->size_in_use - rowBase);
    if (name == nullptr) return false;
    snmp_free_container(b->name);
    b->name = name;
    return true;
}

const char* walkEndText(int code) {
    switch (code) {
    case SNMP_RC_EXCEEDED_LIMITS: return "it passed SNMP_MAX_ROWS";
    case SNMP_RC_TIMEOUT: return "it took longer than its time limit";
    case SNMP_RC_NOT_FOUND: return "an answer did not come in time";
    case SNMP_RC_INVALID_OID: return "the agent answered out of order";
    case SNMP_RC_NOK: return "the agent answered with an error status";
    default: return "a request could not be sent";
    }
}

}  // namespace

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

    // However the agent answers, a walk ends after SNMP_MAX_ROWS rows or
    // three wait limits in all: an agent whose table never ends would
    // otherwise hold the engine, and every row, for ever.
    const int64_t limit = snmp_walk_time_limit_ms();
    session->end_ms = snmp_now_ms() + limit;
    struct EndOfWalk {
        snmp_session* session;
        ~EndOfWalk() { session->end_ms = 0; }
    } endOfWalk = {session};
    TLG1_TRACE(TLG1_DETAIL1, "sending req");
    snmp_set_request_id(session, request);
    int rc = send_and_process_request(session, request, mode);
    if (rc == SNMP_RC_NOT_FOUND || rc == SNMP_RC_TIMEOUT) {
        TLG1_TRACE(TLG1_ERROR, "Timeout");
        errorCode = NO_RESPONSE_RECEIVED;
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
    bool found = false;
    snmp_request* response = takeResponse(session, request, &found);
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

    done.assign(bindingCount, false);
    values.assign(bindingCount, nullptr);
    snmp_request* current = request;
    uint32_t rows = 0;
    int failure = 0;  // how the walk broke off before the table's end, 0 when it did not
    for (int handled = 0; response != nullptr; handled++) {
        TLG1_TRACE(TLG1_DETAIL1, "processing result: %d", handled);
        int rowColumn = -1;
        Answered answer = readAnswer(current, response, &rowColumn);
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
            decodeIndex(column, nameOf(response, rowColumn));
            fillRow(row, response);
            if (mode != TABLE) {
                release(session, current, request);
                snmp_free_snmp_request(response);
                break;
            }
        }
        // The response asks for the next row (or, refused, again).
        prepareNext(response, current, rowColumn);
        release(session, current, request);
        current = response;
        current->pdu_type = SNMP_PDU_GETNEXT;
        snmp_set_request_id(session, current);
        response = nullptr;
        int sent = send_and_process_request(session, current, 2);
        if (sent == 0) response = takeResponse(session, current, &found);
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
                       (long)(limit / 1000));
        TLG1_TRACE(TLG1_ERROR, "The walk of %s broke off after %d rows (%s); they are left out", getAttributeGroup(),
                   getResultInstanceCount(), walkEndText(failure));
        if (failure == SNMP_RC_NO_CONNECTION) engineStarted = false;
        clearResultSet();
        // The agent broke the walk (1), or did not answer in time or
        // enough (13); a request that could not be sent gives no rows (10).
        errorCode = failure == SNMP_RC_INVALID_OID || failure == SNMP_RC_NOK ? GENERIC_ERROR
                    : failure == SNMP_RC_NOT_FOUND || failure == SNMP_RC_TIMEOUT || failure == SNMP_RC_EXCEEDED_LIMITS
                        ? NO_RESPONSE_RECEIVED
                        : NO_INSTANCES_RETURNED;
        return;
    }
    errorCode = rows > 0 ? OBJECT_ACTIVE : NO_INSTANCES_RETURNED;
    TLG1_TRACE(TLG1_DETAIL1, "Leaving CollectData normally");
}

SNMPQueryClass::Answered SNMPQueryClass::readAnswer(const snmp_request* asked, const snmp_request* response,
                                                   int* rowColumn) {
    TLG1_ENTER("SNMPQueryClass::readAnswer");
    const int n = bindingCount;
    *rowColumn = -1;
    for (int k = 0; k < n; k++) values[k] = nullptr;
    if (response->error_status == SNMP_ERR_NOSUCHNAME) {
        // An SNMPv1 agent at the end of its MIB refuses the whole request and
        // names the binding: every column that asked for that OID is done,
        // the others ask again.
        printf("Done, assume endOfMibView\n");
        int at = response->error_index - 1;
        const snmp_container* end = at >= 0 && at < n ? nameOf(asked, at) : nullptr;
        for (int k = 0; k < n; k++)
            if (end == nullptr || snmp_compare_oid_subids(nameOf(asked, k), end, 0) == 0) done[k] = true;
    } else if (response->error_status != 0) {
        printf("Quit, unexpected error_status\n");
        TLG1_TRACE(TLG1_ERROR, "error status %d from the agent", (int)response->error_status);
        return Answered::Error;
    } else {
        for (int k = 0; k < n; k++) {
            if (done[k]) continue;
            snmp_walk_step step = snmp_check_walk_step(request->varbinds[k].name, nameOf(asked, k),
                                                       nameOf(response, k), valueOf(response, k), 0);
            TLG1_TRACE(TLG1_DETAIL1, "Match for column %d - step=%d,", k, (int)step);
            if (step == SNMP_WALK_DISORDER) return Answered::Disorder;
            if (step != SNMP_WALK_NEXT) {
                done[k] = true;
                continue;
            }
            // The row is the least index any column answered with: a column
            // answers for its own index only.
            if (*rowColumn < 0 ||
                (mode == TABLE && compareSuffix(nameOf(response, k), request->varbinds[k].name->size_in_use,
                                                nameOf(response, *rowColumn),
                                                request->varbinds[*rowColumn].name->size_in_use) < 0))
                *rowColumn = k;
        }
    }
    // In scalar mode the row is the first column's.
    if (mode != TABLE && done[0]) return Answered::End;
    if (*rowColumn < 0) {
        for (int k = 0; k < n; k++)
            if (!done[k]) return Answered::Again;
        return Answered::End;
    }
    const snmp_container* row = nameOf(response, *rowColumn);
    const uint32_t rowBase = request->varbinds[*rowColumn].name->size_in_use;
    for (int k = 0; k < n; k++) {
        if (done[k]) continue;
        if (mode == TABLE &&
            compareSuffix(nameOf(response, k), request->varbinds[k].name->size_in_use, row, rowBase) != 0) {
            TLG1_TRACE(TLG1_DETAIL1, "column %d has no entry in this row", k);
            continue;
        }
        values[k] = valueOf(response, k);
    }
    return Answered::Row;
}

void SNMPQueryClass::prepareNext(snmp_request* next, const snmp_request* asked, int rowColumn) {
    const int n = bindingCount;
    if (next->varbind_count > (uint32_t)n) {
        // Bindings the agent added are not ours to ask for.
        for (uint32_t k = n; k < next->varbind_count; k++) {
            snmp_free_container(next->varbinds[k].name);
            snmp_free_container(next->varbinds[k].value);
            next->varbinds[k] = {0, nullptr, nullptr};
        }
        next->varbind_count = n;
    }
    const snmp_container* row = rowColumn >= 0 ? nameOf(next, rowColumn) : nullptr;
    const uint32_t rowBase = rowColumn >= 0 ? request->varbinds[rowColumn].name->size_in_use : 0;
    snmp_container* rowCopy = row != nullptr ? snmp_copy_container_value(nullptr, row) : nullptr;
    int first = -1;  // the first column still walking
    for (int k = 0; k < n; k++) {
        snmp_varBind* b = &next->varbinds[k];
        snmp_free_container(b->value);
        b->value = nullptr;
        set_null_value(b);
        if (done[k]) continue;
        if (first < 0) first = k;
        // Every column asks from the row: its next answer is then the next
        // row's, or a later one's when it has no entry there. Without a row
        // (asked again) it asks what it asked.
        if (rowCopy != nullptr) setName(b, request->varbinds[k].name, rowCopy, rowBase);
        else setName(b, nameOf(asked, k), nullptr, 0);
    }
    // A column that is done asks what the first walking one asks, and its
    // answer is not read: it cannot end the request for the others.
    for (int k = 0; k < n && first >= 0; k++)
        if (done[k]) setName(&next->varbinds[k], next->varbinds[first].name, nullptr, 0);
    snmp_free_container(rowCopy);
}

void SNMPQueryClass::fillRow(ResultInstance* row, const snmp_request* response) {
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
            SNMPIndex* index = getIndex(column->getIndex());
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
                char* rspOid = snmp_oid_to_string(nameOf(response, k));
                TLG1_TRACE(TLG1_DETAIL1, "Rsp OID=%s,", rspOid != nullptr ? rspOid : " ???");
                free(rspOid);
            }
            value = k < (int)values.size() ? values[k] : nullptr;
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

// ---------------------------------------------------------------- index decoding

void SNMPQueryClass::resolveIndexes(const snmp_container* base, const snmp_request* response) {
    decodeIndex(base, nameOf(response, 0));
}

void SNMPQueryClass::decodeIndex(const snmp_container* base, const snmp_container* oid) {
    TLG1_ENTER("SNMPQueryClass::resolveIndexes");
    if (base == nullptr || oid == nullptr) return;
    uint32_t position = base->size_in_use;
    const uint32_t total = oid->size_in_use;
    int i = 0;
    for (SNMPIndex* index = indexHead; index != nullptr; index = static_cast<SNMPIndex*>(index->getNextElement()), i++) {
        const bool last = index->getNextElement() == nullptr;
        uint32_t subid = 0;
        int rc;
        switch (index->getType()) {
            case INDEX_INTEGER:
                rc = snmp_oid_next_subid(oid, &subid, position++);
                if (rc == 0) {
                    index->setIntVal(subid);
                    TLG1_TRACE(TLG1_DETAIL1, "index %d=%ld", i, (long)subid);
                } else {
                    index->setIntVal(0);
                    TLG1_ALWAYS("Error obtaining int index %d rc=%d ", i, rc);
                }
                break;
            case INDEX_IP_ADDRESS: {
                std::string address;
                for (int token = 0; token < 4; token++) {
                    if (token > 0) address += '.';
                    rc = snmp_oid_next_subid(oid, &subid, position++);
                    if (rc == 0) {
                        TLG1_TRACE(TLG1_DETAIL1, "IP addr token %d=%ld", token, (long)subid);
                        address += std::to_string(subid);
                    } else {
                        index->setIntVal(0);
                        TLG1_ALWAYS("Error obtaining ipaddress index %d rc=%d ", i, rc);
                    }
                }
                TLG1_TRACE(TLG1_DETAIL1, "ip address index %d=%s", i, address.c_str());
                if (address.size() >= 16)
                    TLG1_TRACE(TLG1_ERROR, "ip address translated incorrectly - index %d=%s", i, address.c_str());
                index->setStringVal(address.c_str());
                break;
            }
            case INDEX_FIXED_STRING:
            case INDEX_VARIABLE_STRING: {
                long length;
                if (index->getType() == INDEX_FIXED_STRING && index->getLen() != -1) {
                    length = index->getLen() > 0 ? index->getLen() : 0;
                } else if (!last) {
                    rc = snmp_oid_next_subid(oid, &subid, position++);
                    if (rc != 0) {
                        TLG1_ALWAYS("Error obtaining string length %d rc=%d ", i, rc);
                        break;
                    }
                    length = subid;
                    TLG1_TRACE(TLG1_DETAIL1, "variable string, length from suboid=%d", (int)subid);
                } else {
                    // The last one is the rest of the OID, whatever its first
                    // character: a table that writes a length there too is
                    // described by an INTEGER component ahead of it.
                    length = position < total ? (long)(total - position) : 0;
                    TLG1_TRACE(TLG1_DETAIL1, "variable string, but last. using rest of OID len=%d", (int)length);
                }
                TLG1_TRACE(TLG1_DETAIL1, "string length is %ld", length);
                long left = position < total ? (long)(total - position) : 0;
                if (length > left) {
                    TLG1_TRACE(TLG1_DETAIL1, " length %ld is longer than remaining oids ", length);
                    length = left;
                }
                std::string octets;
                for (long c = 0; c < length; c++) {
                    rc = snmp_oid_next_subid(oid, &subid, position++);
                    TLG1_TRACE(TLG1_DETAIL1, "next suboid=%d", (int)subid);
                    if (rc == 0) {
                        octets += (char)(subid & 0xFF);
                    } else {
                        octets += ' ';
                        TLG1_ALWAYS("Error obtaining string index char %ld of %ld rc=%d ", c, length, rc);
                    }
                }
                // Binary octets (a MAC address) as hexadecimal, as in a
                // column: rows whose keys differ keep different keys.
                std::string text = octetsShown(reinterpret_cast<const uint8_t*>(octets.data()), (uint32_t)octets.size());
                index->setStringVal(text.c_str());
                TLG1_TRACE(TLG1_DETAIL1, "string index %d=%s", i, text.c_str());
                break;
            }
            default:
                TLG1_ALWAYS("Illegal index type: %d ", (int)index->getType());
                break;
        }
    }
}
