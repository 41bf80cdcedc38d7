// The client interface library (CPCI): the client side of the agent's
// custom-provider protocol, for svrmon and diskwatch.
//
// One connection per process, driven in this order: cp_OpenConnection, one
// cp_RegisterAttrGroup per group, cp_RegistrationComplete, then a loop of
// cp_WaitForRequest answering each data request (cp_SetAttributeValues per row
// and cp_SendData, or cp_SendError) and each task request (cp_SendTaskRC).
// Events (cp_SendEventData, cp_SendEventError) may be sent from other threads
// once registration is complete. Every function returns a result code below.
//
// The request record and cp_FreeRequest are in cp_request.h.
//
// Tests: tests/client/CpTest.cpp.
#pragma once

#include "client/cp_request.h"

#ifdef __cplusplus
extern "C" {
#endif

// Connection states.
#define OPEN_SOCKET_STATE 1   /* connected; groups may be registered */
#define REG_COMPLETE_STATE 2  /* registered; requests, answers and events */

// Result codes: 0 success; -1 CP_PORT not in the environment; -2 no
// connection; -4 wrong state (also no memory for a group); -5 the message
// could not be written; -8 handle never registered; -9 id not outstanding;
// -10 out of memory for the message.
// Collectors answer a failed data request with this code.
#define CP_STATE_ERROR (-4)

// Sets the agent's port instead of CP_PORT; returns it. -1 forgets it.
int cp_setPort(int port);
// Connects to the agent on the loopback address (state 1); -1 without a port,
// -2 when no connection could be made after four attempts, or the listener on
// the port belongs to another user (left before anything is sent).
int cp_OpenConnection(void);
// Declares one group (state 1 only). handle is only compared by identity.
int cp_RegisterAttrGroup(const char* name, int version, void* handle);
// Sends the registration of every declared group; state 2 from then on, also
// when the write fails (-5).
int cp_RegistrationComplete(void);
// Blocks for the next request and always stores a new record in *request
// (unless out of memory, -10 with null), which the caller frees with
// cp_FreeRequest. A lost connection gives a type-0 request and 0.
int cp_WaitForRequest(Request** request);
// Adds one row of count values (null ones sent empty) to the answer of data
// request id.
int cp_SetAttributeValues(char** values, int count, const char* id);
// Sends the answer of data request id with the rows added; id is forgotten.
int cp_SendData(const char* id);
// Answers data request id with rc; rows added for it are dropped.
int cp_SendError(int rc, const char* id);
// Sends one unsolicited row for the group of handle.
int cp_SendEventData(char** values, int count, void* handle);
// Sends an unsolicited error event for the group of handle.
int cp_SendEventError(int rc, void* handle);
// Answers task request id with rc; id is forgotten.
int cp_SendTaskRC(int rc, const char* id);
// Closes the connection and forgets groups and outstanding ids (state 3);
// returns 0. Must not run while another thread is in the library.
int cp_CloseConnection(void);

#ifdef __cplusplus
}
#endif
