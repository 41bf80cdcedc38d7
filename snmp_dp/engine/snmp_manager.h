// The engine as a manager: its start-up (snmp_manager_init.h) configures the
// manager role and opens the request socket; here are the sessions that name
// an agent, and one synchronous exchange that sends a request and waits for its response. While it waits,
// every datagram that arrives goes through the message handler, which hands
// responses to the response handler (snmp_response.h); the exchange ends
// when the response to its request is attached to the request's node.
//
// A request that was sent has a node on its session (found by request-id)
// and, until it is answered, an entry on the engine's pending list. Both are
// retired when the exchange gives up, the pending entry also when the
// response comes and every node of a session when the session is closed:
// nothing of the engine refers to a request record once its exchange has
// returned, except the node the caller finds and removes.
//
// Every entry point takes the engine lock (snmp_lock.h); an exchange holds
// it for its whole wait, so exchanges of several threads run one at a time.
#pragma once

#include <stdint.h>

#include "snmp_dp/engine/snmp_bounds.h"
#include "snmp_dp/engine/snmp_pending.h"
#include "snmp_dp/engine/snmp_records.h"
#include "snmp_dp/engine/snmp_lock.h"

// One request sent on a session, and its response record once it came.
struct snmp_request_node {
    snmp_request* request;
    snmp_request* response;  // NULL until the response arrives
    snmp_request_node* next;
    snmp_request_node* prev;
    uint8_t owned;  // the engine made the request (a walk's follow-up): it goes with the node
    uint8_t walk;   // the node belongs to the session's walk
};

typedef int (*snmp_response_callback)(snmp_request* response, void* data);
// Called with each row of a walk as it comes (the response record, borrowed
// for the call); nonzero ends the walk with that result.
typedef int (*snmp_walk_row_handler)(const snmp_request* response, void* data);

struct snmp_session {
    uint32_t version;          // 0, 1 or 3, as made
    char* community;           // zero-terminated copy
    snmp_net_addr* destination;
    snmp_response_callback callback;  // for responses on a session that does not walk
    void* callback_data;
    snmp_session* next;        // the engine's session list, newest first
    snmp_request_node* requests;  // newest first
    const snmp_container* walk_base;  // borrowed: the first OID of the request that walks
    int walk_mode;             // 1 once a walk was started here
    int walk_state;            // 2 while a walk is in progress
    int walk_result;           // how the last walk ended (snmp_walk_table_synch)
    int32_t walk_error_status; // the error status that ended it, if one did
    int32_t walk_error_index;
    uint32_t walk_rows;        // rows of the walk in progress
    snmp_walk_row_handler walk_handler;  // set: each row is handed on and its nodes freed
    void* walk_handler_data;
    int64_t end_ms;            // set (snmp_now_ms): no exchange on the session waits past it (SNMP_RC_TIMEOUT)
    const char* user;          // set_initial_p; not used by the exchange
};

// A session towards host (name or dotted address) and port 1..65535 for
// version 0 (SNMPv1), 1 (SNMPv2c) or 3; any other version is taken as 0. It
// starts with the well-known read community and sets resp_timeout to 3. NULL
// for no host, a port out of range or a host that does not resolve.
snmp_session* snmp_make_session(const char* host, long port, int version);
// The session keeps a copy of the text: 0; SNMP_RC_NOK for no text.
int snmp_session_set_community_name(snmp_session* session, const char* text);
int set_initial_p(snmp_session* session, const char* text);
// Retires the session's pending entries, frees its nodes (with their
// response records and the requests the engine made) and the session.
int close_session(snmp_session* session);
snmp_session* find_session(const uint8_t ipv4[4], uint16_t port);
// The IPv4 address of a name or dotted text in network order; 0 when it does
// not resolve.
uint32_t lookup_hostaddr(const char* name);
void printAddr(const snmp_net_addr* address);

// A new request record of the PDU type with n varbind slots and a new
// request-id (snmp_ids.h; GetBulk: non_repeaters and max_repetitions); NULL on
// no memory.
snmp_request* snmp_build_request(snmp_session* session, uint8_t pduType, uint32_t n);
// The request takes a new request-id.
int snmp_set_request_id(snmp_session* session, snmp_request* request);

// Sends the request on the session and waits for its response. The request
// gets its message parameters from the engine's rule (user_p set: SNMPv3 as
// that user; sec_proto_p "v1" in any case: SNMPv1; else SNMPv2c), its own
// copies of the session's community and destination (replacing earlier
// copies; snmp_free_snmp_request frees them). An SNMPv3 request to an engine
// not known yet first discovers it. The wait lasts up to resp_timeout x
// (max_retries + 1) seconds; a Report on an SNMPv3 request lengthens it by
// one resp_timeout. Mode 1 on a session that has no walk base walks the
// subtree of the request's first OID inside this one call (snmp_walk.h).
//
// 0: the response is attached to the request's node (find_request);
// SNMP_RC_NOT_FOUND: no response in time, and nothing of the request stays
// registered; SNMP_RC_DECODE_ERROR: the same, but the agent asked sent
// something that could not be decoded meanwhile, or, at once, its answer
// had more varbinds than a message holds; SNMP_RC_TIMEOUT: the session's
// end_ms (or a walk's time bound) came first; a walk's own codes (snmp_walk_table_synch); SNMPv3 security
// refusals reported by the agent (SNMP_RC_USM_UNKNOWN_USERNAME to
// SNMP_RC_USM_DECRYPTION_ERROR, the MPD and context codes, and
// SNMP_RC_NOT_AUTHENTICATED for a Report that names a counter not known
// here); any other code: nothing was sent.
int send_and_process_request(snmp_session* session, snmp_request* request, int mode);
// The exchange with mode 0; on success the response record, which the
// caller then owns (the node is removed), else NULL.
snmp_request* snmp_request_synch(snmp_session* session, snmp_request* request);

// Nodes of a session's request list.
snmp_request_node* snmp_add_session_request(snmp_session* session, snmp_request* request);
// The newest node whose request has the request-id, or NULL.
snmp_request_node* find_request(snmp_session* session, int32_t requestId);
// Unlinks and frees the newest node with the request-id. The response record
// stays with the caller; a request the engine made goes with the node.
int remove_request(snmp_session* session, int32_t requestId);
void snmp_remove_session_request(snmp_session* session, snmp_request_node* node);
// Frees a node (unlinked) with its response record and, when the engine
// made it, its request.
void snmp_free_request_node(snmp_request_node* node);
// Frees a list of nodes as snmp_walk_table_synch returns it.
void snmp_free_request_list(snmp_request_node* list);

// Report handling: on while an SNMPv3 exchange may take reports; reports
// counted while it was on, for the life of the process.
extern int aid_switch GUARDED_BY(snmp_engine_mutex());
extern uint32_t reports GUARDED_BY(snmp_engine_mutex());

// The message handler, which takes every datagram the exchange receives
// while it waits (its result is traced only). snmp_init_message_handler
// installs snmp_process_message; until then a datagram is read and dropped.
typedef int (*snmp_datagram_handler)(const snmp_net_addr* origin, const uint8_t* data, uint32_t length);
void snmp_manager_set_datagram_handler(snmp_datagram_handler handler);

// Texts compared without regard to letter case: 0 when equal.
int ustrcmp(const char* a, const char* b);

// ---------------------------------------------------------------- between the exchange and the response handler

// Sends a request on the session as the exchange does and registers it (a
// node and a pending entry); owned: the node frees the request; walk: the
// node belongs to the session's walk. 0, or the failing step's code with
// nothing registered.
int snmp_session_send(snmp_session* session, snmp_request* request, int owned, int walk);
// Ends the session's walk with its result.
void snmp_end_walk(snmp_session* session, int result, int32_t errorStatus, int32_t errorIndex);
// A walk step was taken: the exchange's wait starts again.
void snmp_exchange_progress(void);
// An SNMPv3 Report came during an exchange: one more wait; when it answers a
// pending request, its refusal ends the exchange, or, when it taught us the
// agent's engine or time, the request is sent once more.
void snmp_exchange_report(const snmp_request* report);
// A Response that answers a pending request (its ids, its origin and, for
// SNMPv3, its security) came but could not be decoded whole: the exchange
// ends with SNMP_RC_DECODE_ERROR at once, as no other answer will come.
void snmp_exchange_undecodable(const snmp_request* response);
