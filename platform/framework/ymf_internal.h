// Framework-internal calls shared by the process functions, the request
// objects and the control socket. Nothing here is part of the agent's view.
#pragma once

#include <stdint.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <string>
#include <vector>

#include "platform/framework/ControlChannel.h"
#include "platform/framework/ymf.h"

namespace ymf {

// Version text the framework reports (fits the agent's 9-byte buffer).
extern const char kVersion[];

// Lines "NAME value" describing the running framework (STATUS).
void StatusLines(std::vector<std::string>* lines);

// True once EGN_Shutdown has been called in this run of ymfmain.
bool ShutdownRequested();

// Whether YMF_CONTROL_SOCKET chooses the control socket's path; the default
// one's directory is the framework's own to make and narrow.
bool ControlSocketChosen();

// Callback registered for a take-action text, or null; *anyRegistered tells
// whether any callback is registered at all.
long (*FindCommandCallback(const char* text, bool* anyRegistered))(QwegnAutomationCapsule*);

// Registered tables in registration order. The managers belong to the agent;
// they are valid while registered.
std::vector<TableManager*> RegisteredTables();
// A table manager that ends leaves the registry.
void UnregisterTable(TableManager* manager);

// The request registered under a handle, or null.
qwegn* FindRequest(long handle);

// Forgets every open subscription of a manager that is going away.
void ForgetManager(TableManager* manager);

// Closes every open subscription (at the end of a run).
void CloseAllSubscriptions();

// Deletes take-action capsules that were given up on and have since finished.
void SweepAbandonedActions(bool atExit);

// The length of a row's text field up to its first NUL, without the
// trailing blanks that pad it to its column. Sixteen bytes at a time where
// SSE2 is there (every printed text column passes here), else the NUL by
// strnlen and the blanks skipped eight at a time.
inline size_t TrimmedLength(const char* data, size_t length) {
#if defined(__SSE2__)
    const __m128i blanks = _mm_set1_epi8(' ');
    const __m128i nuls = _mm_setzero_si128();
    size_t end = 0;  // one past the last byte that is no blank
    size_t i = 0;
    for (; i + 16 <= length; i += 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        unsigned nul = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, nuls));
        unsigned text = ~(unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, blanks)) & 0xFFFFu;
        if (nul != 0) text &= (nul & (0u - nul)) - 1;  // only the bytes before the NUL
        if (text != 0) end = i + 32 - (size_t)__builtin_clz(text);
        if (nul != 0) return end;
    }
    for (; i < length && data[i] != '\0'; i++)
        if (data[i] != ' ') end = i + 1;
    return end;
#else
    size_t n = strnlen(data, length);
    static const uint64_t kBlanks = 0x2020202020202020ull;
    while (n >= 8) {
        uint64_t word;
        memcpy(&word, data + n - 8, sizeof word);
        if (word != kBlanks) break;
        n -= 8;
    }
    while (n > 0 && data[n - 1] == ' ') n--;
    return n;
#endif
}

// The integer of a row's field of width bytes (1, 2 or 8; any other width
// is read as 4).
inline int64_t ReadInteger(const char* data, int width) {
    switch (width) {
        case 1: return (int8_t)data[0];
        case 2: { int16_t v; memcpy(&v, data, sizeof v); return v; }
        case 8: { int64_t v; memcpy(&v, data, sizeof v); return v; }
        default: { int32_t v; memcpy(&v, data, sizeof v); return v; }
    }
}

// One connection to the control channel. The event subscriptions it opens
// belong to it: only it reads or closes them, and they end with it.
struct Session {
    ControlConnection* connection = nullptr;  // the connection; null for none
    std::vector<long> subscriptions;  // ids opened here and still open
    bool sendFailed = false;          // part of a reply could not be sent
};

// Runs one command line of session and appends the reply lines (the last
// one "END ..."). Returns true when the framework must shut down once the
// reply is sent.
bool RunCommand(Session* session, const std::string& line, std::string* reply);

// Sends the reply text produced so far to session's connection and empties
// it, so that a long reply goes out while it is written. After a failed
// send the rest of the reply is dropped and the session ends. Without a
// connection the text stays.
void SendReply(Session* session, std::string* reply);

// Closes every subscription session still holds (its connection has ended).
void EndSession(Session* session);

}  // namespace ymf
