/*
 * Runs the manager's side of an exchange: it opens sessions, sends requests, and waits on the
 * sockets until an answer, a refusal or the end of the time allowed. send_and_process_request
 * fills in the message parameters, learns an unknown SNMPv3 agent's engine first, sends, and then
 * loops in waitFor, which passes each datagram to the installed handler. The results come back
 * through shared state: the response in the session's request node, walk progress and Reports in
 * the exchange record. The engine lock is held during the whole wait, so the handler's calls back
 * into this code depend on its being recursive. A datagram handler has to be installed before the
 * first exchange, since without one whatever arrives is dropped.
 */
#include "snmp_dp/engine/snmp_manager.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "snmp_dp/engine/snmp_adminString.h"
#include "snmp_dp/engine/snmp_settings.h"
#include "snmp_dp/engine/snmp_dump.h"
#include "snmp_dp/engine/snmp_container.h"
#include "snmp_dp/engine/snmp_ids.h"
#include "snmp_dp/engine/snmp_local_engine.h"
#include "snmp_dp/engine/snmp_lock.h"
#include "snmp_dp/engine/snmp_msg_generator.h"
#include "snmp_dp/engine/snmp_platform.h"
#include "snmp_dp/engine/snmp_print.h"
#include "snmp_dp/engine/snmp_request.h"
#include "snmp_dp/engine/snmp_transport.h"

int aid_switch GUARDED_BY(snmp_engine_mutex()) = 0;
uint32_t reports GUARDED_BY(snmp_engine_mutex()) = 0;

namespace {

// The masks overlap: 0x80 switches on the socket messages, the dump and the successful return
// codes together, 0x40 the socket messages and the dump, and 0x20 the socket messages alone.
const int kTraceSend = 0x01;
const int kTraceSockets = 0xE0;
const int kTraceDump = 0xC0;
const int kTraceAlways = 0x80;
const char kReadCommunity[] = "public";

// The engine lock guards the sessions, the receive buffer, the handler and
// the exchange: one exchange runs at a time.
snmp_session* sessions GUARDED_BY(snmp_engine_mutex()) = nullptr;
// Room for the largest UDP datagram over IPv4: an agent may answer with
// values of many kilobytes, and a datagram cut short would not decode.
const size_t kLargestDatagram = 65507;
// 65507 is the 65535 octets of the largest IPv4 packet less 20 for the IP header and 8 for the UDP
// header.
uint8_t receiveBuffer[kLargestDatagram] GUARDED_BY(snmp_engine_mutex());
snmp_datagram_handler datagramHandler GUARDED_BY(snmp_engine_mutex()) = nullptr;

// What the response handler tells the exchange that waits.
struct Exchange {
    int64_t extraMs = 0;          // Reports lengthen the wait
    bool progress = false;        // a walk step restarts it
    int failure = 0;              // a Report refused the request
    snmp_request* resend = nullptr;  // a Report taught us the engine: send again
    // What the exchange returns if a Report asks for a resend after the one resend has been used.
    int resendCode = 0;
    const snmp_net_addr* peer = nullptr;  // the agent asked
    bool undecodable = false;             // it sent what could not be decoded during this wait
};
Exchange exchange GUARDED_BY(snmp_engine_mutex());

const char* source() { return snmp_strip_path(__FILE__); }

void traceLine(int line) { printf("%s(%d): ", source(), line); }

// Hands rc back unchanged. A failure is printed when any trace bit is set, a success just with
// kTraceAlways.
int traced(int line, int rc, const char* function) {
    if ((rc != 0 && tracing != 0) || (tracing & kTraceAlways))
        printf("%s(%d): rc=%d (%s) from %s()\n", source(), line, rc, snmp_get_ptr_to_snmp_rc_text(rc), function);
    return rc;
}

int64_t nowMs() { return snmp_now_ms(); }

// Request-ids are drawn, never counted (snmp_ids.h).
int32_t takeRequestId() { return snmp_new_id(); }

// A view of the caller's text, not a copy: it must not be freed and is good only as long as s is.
// Null and empty text both give length 0 and a null pointer.
snmp_adminString textOf(const char* s) {
    size_t n = s != nullptr ? strlen(s) : 0;
    return {static_cast<uint32_t>(n), n != 0 ? reinterpret_cast<uint8_t*>(const_cast<char*>(s)) : nullptr};
}

int setString(snmp_adminString* field, const char* text) {
    snmp_adminString value = textOf(text);
    snmp_clear_adminString(field);
    return snmp_fill_adminString_u(field, value.text, value.length);
}

// The request's message parameters for this session by the engine's rule,
// with its own copies of the community and the destination.
int fillParameters(const snmp_session* s, snmp_request* r, bool discovery) REQUIRES(snmp_engine_mutex()) {
    // Allocated once per request; a request sent again keeps its record and gets the destination
    // written over it.
    if (r->address == nullptr) {
        r->address = static_cast<snmp_net_addr*>(malloc(sizeof(snmp_net_addr)));
        if (r->address == nullptr) return SNMP_RC_OUT_OF_MEMORY;
    }
    *r->address = *s->destination;
    // The process-wide settings choose the version here, not the one stored in the session: a user
    // name means SNMPv3 with USM, otherwise "v1" in sec_proto_p means SNMPv1, and all else
    // SNMPv2c.
    if (user_p != nullptr) {
        r->version = SNMP_VERSION_3;
        r->securityModel = SNMP_SEC_MODEL_USM;
        bool levelOk = snmp_secLevel >= SNMP_SEC_LEVEL_NOAUTH && snmp_secLevel <= SNMP_SEC_LEVEL_PRIV;
        // Discovery has to go out unauthenticated, because USM keys are localized to the agent's
        // engine ID, which is still unknown then. A level outside the known range also becomes
        // noAuthNoPriv.
        r->securityLevel = discovery || !levelOk ? SNMP_SEC_LEVEL_NOAUTH : static_cast<uint32_t>(snmp_secLevel);
        snmp_clear_adminString(&r->contextEngineID);
        if (setString(&r->securityName, user_p) != 0 || setString(&r->contextName, contextName_p) != 0)
            return SNMP_RC_INCORRECT_LENGTH;
        aid_switch = 1;
        return 0;
    }
    r->version = sec_proto_p != nullptr && ustrcmp(sec_proto_p, "v1") == 0 ? SNMP_VERSION_1 : SNMP_VERSION_2C;
    // On the wire SNMPv1 is version 0 and SNMPv2c version 1, while their security models are 1 and
    // 2.
    r->securityModel = r->version + 1;
    r->securityLevel = SNMP_SEC_LEVEL_NOAUTH;
    const char* community = s->community != nullptr ? s->community : kReadCommunity;
    size_t n = strlen(community);
    // The new copy is made before the old one is freed, so a request whose allocation fails still
    // has its former community.
    char* copy = static_cast<char*>(malloc(n + 1));
    if (copy == nullptr) return SNMP_RC_OUT_OF_MEMORY;
    memcpy(copy, community, n + 1);
    free(r->community);
    r->community = copy;
    r->community_len = static_cast<uint32_t>(n);
    if (debug) {
        printf("Using comm name %s\n", "****");  // a community is a password
        printf("generating packet\n");
    }
    return 0;
}

// Builds and sends the message. An error always leaves one line on standard output: the plain one
// when tracing is off, the one from traced otherwise.
int generate(snmp_request* r, int line) {
    if (tracing & kTraceAlways) {
        traceLine(line);
        printf("Going to send following request:\n");
        snmp_print_request(r);
    }
    int rc = snmp_generate_packet(r);
    if (rc != 0) {
        if (tracing == 0) printf("%s(%d) Error generating request\n", source(), line);
        traced(line, rc, "snmp_generate_packet");
        return rc;
    }
    traced(line, rc, "snmp_generate_packet");
    if (tracing & kTraceSend) {
        printf("Did (try to) send following request:\n");
        snmp_print_request_in(r);
    }
    return 0;
}

// Compares the request's address in memory, not its request-id, so it finds the very object that
// was sent.
snmp_request_node* nodeOf(snmp_session* s, const snmp_request* r) {
    for (snmp_request_node* n = s->requests; n != nullptr; n = n->next)
        if (n->request == r) return n;
    return nullptr;
}

// The session's requests that are still pending are given up: their entries
// and their unanswered nodes go.
void retirePending(snmp_session* s) REQUIRES(snmp_engine_mutex()) {
    // Starts again at the head of the pending list after each removal, since the entry it stood on
    // is gone. Nodes that already have a response stay in the session; snmp_request_synch collects
    // its answer from there afterwards.
    for (;;) {
        snmp_pending_entry* e = snmp_pending_first();
        while (e != nullptr && e->session != s) e = e->next;
        if (e == nullptr) return;
        // Looked up while the entry is still linked, because its request pointer is needed to find
        // the node.
        snmp_request_node* node = nodeOf(s, e->request);
        snmp_pending_unlink(e);
        if (node != nullptr && node->response == nullptr) {
            snmp_remove_session_request(s, node);
            snmp_free_request_node(node);
        }
    }
}

// Reads one datagram and hands it to the message handler; its result.
// (SNMP_RC_NOK while none is installed).
int receiveOne(int fd) REQUIRES(snmp_engine_mutex()) {
    struct sockaddr_in from;
    memset(&from, 0, sizeof from);
    socklen_t length = sizeof from;
    ssize_t n = recvfrom(fd, reinterpret_cast<char*>(receiveBuffer), sizeof receiveBuffer, 0,
                         reinterpret_cast<struct sockaddr*>(&from), &length);
    // A failed receive is reported and returned, but waitFor ignores the result: the wait goes on
    // until its own deadline.
    if (n < 0) {
        snmp_socket_perror("receive():");
        return SNMP_RC_NO_CONNECTION;
    }
    snmp_net_addr origin;
    snmp_net_addr_from_sockaddr(&from, &origin);
    if (tracing & kTraceSockets) {
        traceLine(__LINE__);
        printf("Received an SNMP packet on fd=%d from %s port %u\n", fd, inet_ntoa(from.sin_addr),
               static_cast<unsigned>(origin.u.ip.port));
    }
    if (debug)
        printf("Received an SNMP packet on fd=%d from %s port %u - %d bytes\n", fd, inet_ntoa(from.sin_addr),
               static_cast<unsigned>(origin.u.ip.port), static_cast<int>(n));
    if ((dolog & 1) || (tracing & kTraceDump)) log_bfr(receiveBuffer, static_cast<uint32_t>(n), "incoming");
    // The handler works on the shared receive buffer, which the next datagram overwrites. What it
    // learns reaches the waiting exchange through the session's nodes and the exchange record, not
    // through rc.
    int rc = datagramHandler != nullptr ? datagramHandler(&origin, receiveBuffer, static_cast<uint32_t>(n))
                                        : SNMP_RC_NOK;
    traced(__LINE__, rc, "snmp_process_message");
    // Only noted, and only when it came from the agent asked: a broken datagram from elsewhere
    // must not change the outcome, and a good answer may still follow.
    if (rc == SNMP_RC_DECODE_ERROR && exchange.peer != nullptr && snmp_same_udp_address(&origin, exchange.peer))
        exchange.undecodable = true;
    return rc;
}

// Handles what arrives until done() holds: 0; SNMP_RC_NOT_FOUND when the wait
// ran out, SNMP_RC_DECODE_ERROR when it ran out after the agent asked had
// sent something that could not be decoded; SNMP_RC_TIMEOUT when the time ran out that ends the whole exchange
// (endOf(), read anew at every turn; 0 for none); SNMP_RC_NO_CONNECTION
// without a socket to watch.
template <class Done, class End>
int waitFor(Done done, End endOf) REQUIRES(snmp_engine_mutex()) {
    // Used for the message alone: with resp_timeout 3 and max_retries 2 it reports 9 seconds. The
    // real limit is budget.
    int waits = max_retries >= 0 ? max_retries + 1 : 1;
    int64_t budget = snmp_wait_limit_ms();
    int64_t deadline = nowMs() + budget;
    for (;;) {
        // Tested before the clock, so an answer handled in the last turn counts even if the
        // deadline passed meanwhile.
        if (done()) return 0;
        // Each walk step earns a full new budget, so the deadline bounds the silence between two
        // rows and not the whole walk. Time granted by a Report is added after this, or the
        // restart would wipe it out.
        if (exchange.progress) {
            exchange.progress = false;
            exchange.undecodable = false;
            deadline = nowMs() + budget;
        }
        deadline += exchange.extraMs;
        exchange.extraMs = 0;
        int64_t now = nowMs();
        int64_t end = endOf();
        // The limit of the whole exchange is separate from the silence deadline and prints nothing
        // here; send_and_process_request words the message for a walk.
        if (end != 0 && now >= end) return SNMP_RC_TIMEOUT;
        int64_t left = deadline - now;
        if (left <= 0) {
            // An answer that could not be decoded is no silence.
            printf("No %sresponse within %d seconds and %d retries\n", exchange.undecodable ? "decodable " : "",
                   resp_timeout * waits, max_retries);
            fflush(stdout);
            return exchange.undecodable ? SNMP_RC_DECODE_ERROR : SNMP_RC_NOT_FOUND;
        }
        // Sleeps no longer than the nearer of the two limits. With 5000 ms of silence left but
        // 2000 ms to the end, select gets 2000.
        if (end != 0 && end - now < left) left = end - now;
        // The trap socket is watched too, so traps are handled while a response is awaited. A
        // negative descriptor is one that is not open. The set is rebuilt at each turn because
        // select overwrites it.
        int fds[2] = {snmp_request_socket, snmp_trap_socket};
        fd_set set;
        FD_ZERO(&set);
        int top = -1;
        for (int fd : fds) {
            if (fd < 0) continue;
            FD_SET(fd, &set);
            if (fd > top) top = fd;
        }
        if (top < 0) return SNMP_RC_NO_CONNECTION;
        if (debug) printf("select: nfds=%d, fd=%d, trap_fd=%d\n", top + 1, snmp_request_socket, snmp_trap_socket);
        struct timeval tv;
        // 2500 ms becomes 2 seconds and 500000 microseconds.
        tv.tv_sec = left / 1000;
        tv.tv_usec = left % 1000 * 1000;
        int ready = select(top + 1, &set, nullptr, nullptr, &tv);
        if (debug) printf("RC from select:%d\n", ready);
        if (ready < 0) {
            // A signal cut the sleep short. The deadline is an absolute time, so going round again
            // does not lengthen the wait.
            if (snmp_socket_interrupted()) continue;
            snmp_socket_perror("select():");
            return SNMP_RC_NO_CONNECTION;
        }
        if (ready == 0 && (tracing & kTraceSockets)) {
            traceLine(__LINE__);
            // Rounded up, so that a wait of 1 ms is reported as 1 second and not 0.
            printf("No response within %d seconds\n", static_cast<int>((left + 999) / 1000));
        }
        for (int fd : fds)
            if (fd >= 0 && FD_ISSET(fd, &set)) receiveOne(fd);
    }
}

// The form without an outer limit, used by discovery: an end of 0 switches that test off.
template <class Done>
int waitFor(Done done) REQUIRES(snmp_engine_mutex()) {
    return waitFor(done, [] { return static_cast<int64_t>(0); });
}

// An SNMPv3 agent met for the first time is asked for its engine ID and time
// with an unauthenticated request without varbinds; its Report teaches them.
int discover(snmp_session* s) REQUIRES(snmp_engine_mutex()) {
    // The probe is not entered as a pending request, so no response is matched to it. Success is
    // read from the engine table instead: the wait ends once the agent's address is found there.
    // The probe is freed whatever the outcome.
    snmp_request* probe = snmp_create_snmp_request(SNMP_VERSION_3, 0);
    if (probe == nullptr) return SNMP_RC_OUT_OF_MEMORY;
    probe->pdu_type = SNMP_PDU_GET;
    probe->request_id = takeRequestId();
    int rc = fillParameters(s, probe, true);
    if (rc == 0) rc = generate(probe, __LINE__);
    if (rc == 0) rc = waitFor([s] { return snmp_engineID_for_addr_known(s->destination) != 0; });
    snmp_free_snmp_request(probe);
    return rc;
}

// Keeps the exchange state of an outer exchange (a callback may run one).
class ExchangeScope {
public:
    // Saves the outer state before it installs a fresh one; the destructor puts it back on each
    // way out of the exchange.
    ExchangeScope() REQUIRES(snmp_engine_mutex()) : saved_(exchange) { exchange = Exchange(); }
    ~ExchangeScope() REQUIRES(snmp_engine_mutex()) { exchange = saved_; }

private:
    Exchange saved_;
};

}  // namespace

void snmp_manager_set_datagram_handler(snmp_datagram_handler handler) {
    SnmpEngineLock lock;
    datagramHandler = handler;
}

// ---------------------------------------------------------------- sessions

uint32_t lookup_hostaddr(const char* name) {
    uint8_t address[4] = {};
    if (name == nullptr || snmp_lookup_host(name, address) != 0) {
        if (tracing & kTraceSockets) {
            traceLine(__LINE__);
            printf("gethostbyname failed for %s\n", name != nullptr ? name : "");
        }
        return 0;
    }
    uint32_t result;
    memcpy(&result, address, 4);
    return result;
}

snmp_session* snmp_make_session(const char* host, long port, int version) {
    SnmpEngineLock lock;
    if (host == nullptr) {
        printf("null hostname passed to snmp_make_session\n");
        return nullptr;
    }
    if (port < 1 || port > 65535) return nullptr;
    // Process-wide, not kept per session: opening a session sets the timeout back to 3 seconds, so
    // a caller that wants another value sets it afterwards.
    resp_timeout = 3;
    uint32_t address = lookup_hostaddr(host);
    if (address == 0) return nullptr;
    snmp_session* s = static_cast<snmp_session*>(calloc(1, sizeof(snmp_session)));
    snmp_net_addr* destination = static_cast<snmp_net_addr*>(malloc(sizeof(snmp_net_addr)));
    char* community = strdup(kReadCommunity);
    // All three allocations are tried before the test; free accepts null, so one branch cleans up
    // whichever of them succeeded.
    if (s == nullptr || destination == nullptr || community == nullptr) {
        free(s);
        free(destination);
        free(community);
        return nullptr;
    }
    *destination = snmp_udp_address(reinterpret_cast<const uint8_t*>(&address), static_cast<uint16_t>(port));
    s->destination = destination;
    s->community = community;
    if (version == SNMP_VERSION_1 || version == SNMP_VERSION_2C || version == SNMP_VERSION_3) {
        s->version = static_cast<uint32_t>(version);
    } else {
        // An unknown version is reported but does not fail the call; the session is made as
        // SNMPv1.
        printf("Illegal version - %d\n", version);
        s->version = SNMP_VERSION_1;
    }
    if (debug) printAddr(destination);
    // Linked at the head, so find_session meets the newest session first when two have the same
    // address and port.
    s->next = sessions;
    sessions = s;
    return s;
}

int snmp_session_set_community_name(snmp_session* session, const char* text) {
    SnmpEngineLock lock;
    if (session == nullptr || text == nullptr) return SNMP_RC_NOK;
    // Copied before the old name is freed: a failed copy keeps the old one, and text may even be
    // the session's own string.
    char* copy = strdup(text);
    if (copy == nullptr) return SNMP_RC_OUT_OF_MEMORY;
    free(session->community);
    session->community = copy;
    return 0;
}

int set_initial_p(snmp_session* session, const char* text) {
    if (session == nullptr) return SNMP_RC_NOK;
    // The pointer is kept, not the text, so the string must live as long as the session uses it;
    // close_session does not free it.
    session->user = text;
    return 0;
}

int close_session(snmp_session* session) {
    SnmpEngineLock lock;
    if (session == nullptr) return 0;
    // The pending entries go first because they point to this session and its requests; the loop
    // below then frees the answered nodes that retirePending leaves. The session must not be used
    // after this call.
    retirePending(session);
    while (snmp_request_node* node = session->requests) {
        snmp_remove_session_request(session, node);
        snmp_free_request_node(node);
    }
    // Walks the links themselves rather than the sessions, so removing the head needs no case of
    // its own.
    for (snmp_session** at = &sessions; *at != nullptr; at = &(*at)->next) {
        if (*at != session) continue;
        *at = session->next;
        break;
    }
    free(session->community);
    free(session->destination);
    free(session);
    return 0;
}

snmp_session* find_session(const uint8_t ipv4[4], uint16_t port) {
    SnmpEngineLock lock;
    for (snmp_session* s = sessions; s != nullptr; s = s->next)
        if (memcmp(s->destination->u.ip.address, ipv4, 4) == 0 && s->destination->u.ip.port == port) return s;
    return nullptr;
}

void printAddr(const snmp_net_addr* a) {
    if (a == nullptr) return;
    uint32_t address;
    memcpy(&address, a->u.ip.address, 4);
    printf("destination - domain %d, %x, %d\n", static_cast<int>(a->domain), address, a->u.ip.port);
}

// ---------------------------------------------------------------- requests

snmp_request* snmp_build_request(snmp_session*, uint8_t pduType, uint32_t n) {
    SnmpEngineLock lock;
    // The version is provisional; fillParameters sets the real one when the request is sent.
    snmp_request* r = snmp_create_snmp_request(SNMP_VERSION_1, n);
    if (r == nullptr) {
        printf("ERROR - alloc failed for snmp_request\n");
        return nullptr;
    }
    r->request_id = takeRequestId();
    r->pdu_type = pduType;
    if (pduType == SNMP_PDU_GETBULK) {
        r->non_repeaters = non_repeaters;
        r->max_repetitions = max_repetitions;
    }
    return r;
}

int snmp_set_request_id(snmp_session*, snmp_request* request) {
    SnmpEngineLock lock;
    if (request == nullptr) return SNMP_RC_NOK;
    // For a request that is to be sent again: with a new id, a late answer to its former use no
    // longer carries the number awaited.
    request->request_id = takeRequestId();
    return 0;
}

// Sends first and records afterwards. That loses no answer, because the sockets are read later,
// under the same lock. On failure r stays the caller's; owned tells the node whether to free the
// request with itself.
int snmp_session_send(snmp_session* s, snmp_request* r, int owned, int walk) {
    SnmpEngineLock lock;
    int rc = fillParameters(s, r, false);
    if (rc == 0) rc = generate(r, __LINE__);
    if (rc != 0) return rc;
    snmp_request_node* node = snmp_add_session_request(s, r);
    if (node == nullptr) return SNMP_RC_OUT_OF_MEMORY;
    node->owned = owned != 0;
    node->walk = walk != 0;
    if (snmp_add_pending_request(s, r) != 0) {
        snmp_remove_session_request(s, node);
        node->owned = 0;  // the caller still has it
        snmp_free_request_node(node);
        return SNMP_RC_OUT_OF_MEMORY;
    }
    return 0;
}

int send_and_process_request(snmp_session* s, snmp_request* r, int mode) {
    SnmpEngineLock lock;
    if (s == nullptr || r == nullptr || s->destination == nullptr) return SNMP_RC_NULL_PTR;
    if (debug) {
        printf("send_and_process\n");
        snmp_print_request_in(r);
    }
    if (snmp_request_socket < 0) return SNMP_RC_NO_CONNECTION;
    ExchangeScope scope;
    exchange.peer = s->destination;
    bool walking = false;
    int64_t walkStart = 0;
    // A walk starts only if the session has none under way and the first varbind has a name to
    // serve as its base. Otherwise mode 1 is handled as a plain exchange that ends with the first
    // response.
    if (mode == 1 && s->walk_base == nullptr && s->walk_state != 2 && r->varbind_count > 0 &&
        r->varbinds[0].name != nullptr) {
        // Points into the request, with no copy made, so the request's first name has to stay
        // valid until snmp_end_walk clears this.
        s->walk_base = r->varbinds[0].name;
        s->walk_state = 2;
        s->walk_mode = 1;
        s->walk_result = 0;
        s->walk_error_status = s->walk_error_index = 0;
        s->walk_rows = 0;
        walking = true;
        walkStart = nowMs();
        if (debug) printf("walking table - - set base oid\n");
    }
    int rc = 0;
    if (user_p != nullptr && !snmp_engineID_for_addr_known(s->destination)) rc = discover(s);
    if (rc == 0) rc = snmp_session_send(s, r, 0, walking);
    if (rc != 0) {
        // Without this the session would stay in walk state 2 and refuse to start another walk.
        if (walking) snmp_end_walk(s, rc, 0, 0);
        return rc;
    }
    // The session's end, and a walk's own bound, which every row lengthens.
    auto walkEnd = [&] {
        // The earlier of the two limits wins, and 0 in end_ms means the session sets none: with a
        // walk bound of 70000, an end_ms of 50000 gives 50000 and one of 0 gives 70000. The bound
        // is worked out anew at each turn because walk_rows grows.
        int64_t end = s->end_ms;
        if (!walking) return end;
        int64_t bound = walkStart + snmp_walk_time_bound_ms(s->walk_rows);
        return end == 0 || bound < end ? bound : end;
    };
    bool resent = false;
    int outcome = 0;
    for (;;) {
        int waited = waitFor(
            [&]() REQUIRES(snmp_engine_mutex()) {
                // A refusal or a wanted resend ends the wait in both modes. Beyond that, a walk is
                // over when its state leaves 2, and a plain request when its node holds a
                // response.
                return exchange.failure != 0 || exchange.resend != nullptr ||
                       (walking ? s->walk_state != 2 : nodeOf(s, r) != nullptr && nodeOf(s, r)->response != nullptr);
            },
            walkEnd);
        if (waited == SNMP_RC_TIMEOUT && walking) {
            printf("Quit, the walk took longer than %ld seconds\n",
                   static_cast<long>(snmp_walk_time_bound_ms(s->walk_rows) / 1000));
            fflush(stdout);
        }
        if (waited == 0 && exchange.failure == 0 && exchange.resend != nullptr) {
            // One resend is allowed. An agent that answers the second attempt with the same kind
            // of Report ends the exchange with that Report's code, so the two sides cannot go on
            // for ever.
            if (!resent) {
                resent = true;
                snmp_request* again = exchange.resend;
                // Has to be cleared before the next wait, whose condition would otherwise hold at
                // once.
                exchange.resend = nullptr;
                outcome = generate(again, __LINE__);
                if (snmp_pending_entry* e = snmp_pending_of(again)) snmp_pending_note_engine(e);
                if (outcome == 0) continue;
                break;
            }
            outcome = exchange.resendCode;
            break;
        }
        // A failed wait outranks a Report's refusal, and that outranks the walk's own result.
        outcome = waited != 0 ? waited : exchange.failure != 0 ? exchange.failure : walking ? s->walk_result : 0;
        break;
    }
    // State 2 here means that the wait, not the response handler, ended the walk, so it is closed
    // with the code of the wait.
    if (walking && s->walk_state == 2) snmp_end_walk(s, outcome, 0, 0);
    retirePending(s);
    if (debug && outcome == 0 && !walking) printf("found req for rsp %d\n", static_cast<int>(r->request_id));
    return outcome;
}

snmp_request* snmp_request_synch(snmp_session* session, snmp_request* request) {
    SnmpEngineLock lock;
    // All failures come back as null; a caller that needs the code calls send_and_process_request
    // itself.
    if (send_and_process_request(session, request, 0) != 0) return nullptr;
    snmp_request_node* node = nodeOf(session, request);
    if (node == nullptr) return nullptr;
    snmp_request* response = node->response;
    // Detached before the node is freed, which hands the response to the caller, who has to free
    // it. The request was sent as not owned and stays the caller's as well.
    node->response = nullptr;
    snmp_remove_session_request(session, node);
    snmp_free_request_node(node);
    return response;
}

void snmp_end_walk(snmp_session* s, int result, int32_t errorStatus, int32_t errorIndex) {
    SnmpEngineLock lock;
    s->walk_state = 0;
    // Just forgotten, not freed: the name belongs to the request.
    s->walk_base = nullptr;
    s->walk_result = result;
    s->walk_error_status = errorStatus;
    s->walk_error_index = errorIndex;
    if (debug) printf("Found end of walk\n");
}

// ---------------------------------------------------------------- the exchange's reports

void snmp_exchange_progress(void) {
    SnmpEngineLock lock;  // held already by the handler that calls it
    exchange.progress = true;
}

void snmp_exchange_report(const snmp_request* report) {
    SnmpEngineLock lock;
    // Added for each Report, even a null one or one that matches no request: with resp_timeout 3
    // the wait grows by 3000 ms at its next turn, time for the message sent again.
    exchange.extraMs += static_cast<int64_t>(resp_timeout > 0 ? resp_timeout : 1) * 1000;
    if (report == nullptr) return;
    for (snmp_pending_entry* e = snmp_pending_first(); e != nullptr; e = e->next) {
        const snmp_request* r = e->request;
        // A Report is tied to its request by msgID and the agent's address; the first pending
        // SNMPv3 request that fits takes it, and one that fits none changes nothing but the
        // waiting time.
        if (r->version != SNMP_VERSION_3 || r->msgID != report->msgID ||
            !snmp_same_udp_address(r->address, report->address))
            continue;
        // usmStats (1.3.6.1.6.3.15.1.1.n.0), the MPD and context counters.
        static const struct {
            const char* oid;
            int code;
        } kReports[] = {{"1.3.6.1.6.3.15.1.1.1.0", SNMP_RC_USM_UNSUPPORTED_SECLEVEL},
                        {"1.3.6.1.6.3.15.1.1.2.0", SNMP_RC_USM_NOT_IN_WINDOW},
                        {"1.3.6.1.6.3.15.1.1.3.0", SNMP_RC_USM_UNKNOWN_USERNAME},
                        {"1.3.6.1.6.3.15.1.1.4.0", SNMP_RC_USM_UNKNOWN_ENGINEID},
                        {"1.3.6.1.6.3.15.1.1.5.0", SNMP_RC_USM_WRONG_DIGEST},
                        {"1.3.6.1.6.3.15.1.1.6.0", SNMP_RC_USM_DECRYPTION_ERROR},
                        {"1.3.6.1.6.3.11.2.1.1.0", SNMP_RC_MPD_UNKNOWN_SECMODEL},
                        {"1.3.6.1.6.3.11.2.1.2.0", SNMP_RC_MPD_INVALID_MESSAGE},
                        {"1.3.6.1.6.3.11.2.1.3.0", SNMP_RC_MPD_UNKNOWN_PDU_HANDLER},
                        {"1.3.6.1.6.3.12.1.4.0", SNMP_RC_APPL_UNAVAILABLE_CONTEXT},
                        {"1.3.6.1.6.3.12.1.5.0", SNMP_RC_APPL_UNKNOWN_CONTEXT}};
        // A Report refuses the request whatever it names: one naming a
        // counter not known here is a refusal all the same.
        int code = SNMP_RC_NOT_AUTHENTICATED;
        char* name = report->varbind_count > 0 ? snmp_oid_to_string(report->varbinds[0].name) : nullptr;
        for (const auto& k : kReports)
            if (name != nullptr && strcmp(name, k.oid) == 0) code = k.code;
        free(name);
        // These two can be cured: the agent's Report carries its engine ID and time, so the same
        // request may succeed when generated again. The other codes end the exchange.
        if (code == SNMP_RC_USM_UNKNOWN_ENGINEID || code == SNMP_RC_USM_NOT_IN_WINDOW) {
            exchange.resend = e->request;
            exchange.resendCode = code;
        } else {
            exchange.failure = code;
        }
        return;
    }
}

void snmp_exchange_undecodable(const snmp_request* response) {
    SnmpEngineLock lock;
    // Ends the exchange at once, since the message was matched to a pending request; the
    // undecodable flag of the exchange record merely changes the code returned when the wait runs
    // out.
    if (response != nullptr && snmp_pending_answered_by(response) != nullptr) exchange.failure = SNMP_RC_DECODE_ERROR;
}

// Compares without regard to case and returns the difference of the first unequal letters: "GET"
// and "get" give 0, "v1" and "v2c" give -1. Neither argument may be null. The casts keep octets
// above 127 from reaching tolower as negative numbers, for which it is undefined.
int ustrcmp(const char* a, const char* b) {
    for (;; a++, b++) {
        int x = tolower(static_cast<unsigned char>(*a)), y = tolower(static_cast<unsigned char>(*b));
        if (x != y || x == 0) return x - y;
    }
}
