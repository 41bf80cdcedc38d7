// CIMExchange: the one HTTP exchange every request of a CIM query class
// goes through, with the answer it leaves and the lock that serialises the
// class's requests.
//
// Connection settings (read for every request, CIMSettings.h): CIM_AUTH
// ("LOCAL", the default: the server's local authentication on localhost,
// the challenge answered with the file it names, CIMChallengeFile.h;
// anything else: Basic with CIM_USERID and CIM_PWD), CIM_HOSTNAME,
// CIM_PORT, CIM_SSL and CIM_SSL_PORT. Credentials never reach a trace.
//
// Locks: lock_ is held from a request until its answer is read (by the
// class's collection, or by its indication subscription's set-up and
// clean-up); it guards the answer and where the server was reached. The
// error code is atomic: the framework reads it while a request runs.
// Tests: tests/query_classes/cim/CIMQueryClassTest.cpp.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "foundation/XDPString.h"
#include "platform/http/wbs1.h"
#include "process/Mutex.h"

struct CIMSettings;

class CIMExchange {
public:
    // OBJECT_ACTIVE until a request sets another code.
    CIMExchange();
    CIMExchange(const CIMExchange&) = delete;
    CIMExchange& operator=(const CIMExchange&) = delete;

    Mutex& lock() const RETURN_CAPABILITY(lock_) { return lock_; }

    // Sends body as one CIM request for the intrinsic method on object (the
    // namespace path, "%2F"-joined). True when a response body arrived: it is
    // then the response text; a CIM error inside it is the caller's to read.
    // False sets the error code.
    bool makeRequest(const char* method, const char* object, const char* body) REQUIRES(lock_);
    XDP::String& responseText() REQUIRES(lock_) { return *responseText_; }
    // Lets the answer go once read: a huge one keeps no memory until the
    // next request.
    void releaseResponse() REQUIRES(lock_);
    // Where the last request reached the server (numeric address).
    const std::string& lastServerAddress() const REQUIRES(lock_) { return lastServerAddress_; }

    // The code of the class's state (a PERF_OBJECT_ERROR_CODE): the last
    // request's, or what its caller set after reading the answer.
    int errorCode() const { return errorCode_.load(); }
    void setErrorCode(int code) { errorCode_ = code; }

    // The next message ID of any CIM-XML message the agent builds (the first is 1).
    static int takeMessageId();
    // The whole body of an answer (client side) or a request (listener
    // side), as far as it could be read.
    static std::string entityText(WBS1_activity_t exchange);
    // Standard Base64 of text into out; false for an empty text.
    static bool encodeBase64(const char* text, size_t length, std::string* out);

private:
    bool authenticationValue(const CIMSettings& settings, std::string* value);

    mutable Mutex lock_;
    // Its own buffer for each answer (releaseResponse).
    std::unique_ptr<XDP::String> responseText_ GUARDED_BY(lock_);
    std::string lastServerAddress_ GUARDED_BY(lock_);
    std::atomic<int> errorCode_;
};
