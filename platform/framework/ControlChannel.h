// ControlChannel: the transport of the framework's control channel, the one
// part of it that differs by platform. The server (ControlServer) and ymfctl
// speak through it; commands, replies, sessions and limits are shared.
//
// UNIX (ControlChannel.cpp): a Unix-domain socket of mode 0600 in a directory
// that passes the owner rule (OwnFile: no one but root and the agent's user
// may write it or any directory above it, so no one else can put a file in
// the socket's place or beside it); a connection is admitted when its peer
// runs as the agent's effective user or as root, and a client speaks only to
// a server that runs as root or as its own user. When the process has no descriptor left, a
// reserve one makes room to answer a client "too many open files".
// Windows (win/ControlChannel.cpp): a named pipe whose security descriptor
// grants access to the agent's user and the administrators only, that
// refuses remote clients and that must be the first instance of its name (a
// pipe another process made first is never joined); a client speaks only to
// a pipe whose server process runs as its own user or as LocalSystem.
//
// Depends on nothing but process/ (the owner rule): ymfctl links it alone.
#pragma once

#include <stddef.h>

#include <memory>
#include <string>

class ControlConnection {
public:
    virtual ~ControlConnection() = default;

    // Reads what arrives within timeoutMs (negative: no limit): the number of
    // bytes, 0 at the end of the connection, kTimedOut, or kFailed.
    static const int kTimedOut = -2;
    static const int kFailed = -1;
    virtual int Read(char* buffer, size_t size, long timeoutMs) = 0;
    // False when the text could not be sent whole within sendTimeoutMs (the
    // peer is gone or does not read).
    virtual bool SendAll(const std::string& text, long sendTimeoutMs) = 0;
    // Sends from data what the channel takes without waiting: the number of
    // bytes sent (0 when it takes none now; a failure is left to SendAll).
    // A pipe takes nothing here: its writes wait.
    virtual size_t SendReady(const char* data, size_t size) {
        (void)data;
        (void)size;
        return 0;
    }
    // Whether the channel takes bytes without waiting within timeoutMs. A
    // pipe is never waited for here (its writes wait): false at once.
    virtual bool WaitWritable(long timeoutMs) {
        (void)timeoutMs;
        return false;
    }
    // The client's "no more commands": its peer still gets the replies.
    // (A pipe has no half-close; there it does nothing.)
    virtual void FinishSending() = 0;
    // Whether the peer has closed its end (a peer that only finished sending
    // still reads).
    virtual bool PeerGone() = 0;
    // Makes a Read blocked on another thread return (at shutdown).
    virtual void StopReading() = 0;
};

class ControlListener {
public:
    ControlListener();
    // Closes the channel (and removes a socket file that is still ours).
    ~ControlListener();
    ControlListener(const ControlListener&) = delete;
    ControlListener& operator=(const ControlListener&) = delete;

    // Starts serving path (after Prepare, on UNIX). 0 on success; -1 with
    // *error set.
    int Open(const std::string& path, bool checkDirectory, std::string* error);
#ifndef _WIN32
    // What serving path needs before the socket is made: a path short enough
    // for a socket address, its directory (made 0700 when missing) passing
    // the owner rule. With checkDirectory the directory must also be the
    // caller's own and not open to others (a looser mode is narrowed to
    // 0700, said in *note). 0 when path can be served; -1 with *error set.
    static int Prepare(const std::string& path, bool checkDirectory, std::string* error, std::string* note);
#endif
    // Waits for the next connection: null when woken by Wake (or the channel
    // failed; then *error says why and the caller may retry after a pause).
    // *refused is set, with the peer named in *error, for a connection that
    // is not admitted: the caller answers it and lets it go. Several threads
    // may wait at once; a connection goes to one of them (UNIX: it wakes that
    // one only; Windows: they take turns waiting), Wake ends every wait.
    std::unique_ptr<ControlConnection> Accept(bool* refused, std::string* error);
    void Close();

    // The process's one wake-up of Accept: Wake makes a waiting Accept (or
    // the next one) return null, from any thread; ClearWake forgets wake-ups
    // already handled, making the wake-up on first use (false when it cannot
    // be made).
    static void Wake();
    static bool ClearWake();

    // Where an instance's channel is when none is chosen: under the working
    // directory (UNIX) or in the pipe namespace (Windows), named after the
    // instance as a file name.
    static std::string DefaultPath(const std::string& instanceFileName);

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Connects to the channel at path, retrying while it is missing or busy until
// waitSeconds have passed; null with *error set. A server that runs as
// another user than root or the caller's (Windows: than the caller's user or
// LocalSystem) is refused at once: it may have taken the path first.
std::unique_ptr<ControlConnection> ControlConnect(const std::string& path, double waitSeconds, std::string* error);
