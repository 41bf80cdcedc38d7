// The control channel on Windows: a named pipe. See ControlChannel.h.
//
// A take-action text can run a command, so the pipe is opened only to the
// agent's own user and the administrators: its DACL holds exactly those two
// entries (no Everyone, no anonymous), remote clients are refused, and the
// first instance is made with FILE_FLAG_FIRST_PIPE_INSTANCE, so that a pipe of
// the same name made earlier by another process (which could read the
// commands) makes the start fail instead of being shared. Every pending
// instance after the first keeps the name ours between two clients. Clients
// connect at identification level only: a server cannot act as them.
//
// All handles are overlapped, so that a read or a write can be given up after
// a time and a blocked read can be ended from another thread.
#include "platform/framework/ControlChannel.h"

#include <windows.h>
#include <sddl.h>

#include <chrono>
#include <vector>

#include "process/Mutex.h"
#include "process/win/WideText.h"

namespace {

const char kPipePrefix[] = "\\\\.\\pipe\\";
const DWORD kPipeBuffer = 4096;
// A server end that is done waits this long for its client to read the last
// reply and let go, so that closing it loses nothing the client has not read.
const DWORD kLingerMs = 2000;

std::string systemText(DWORD code) {
    std::string text = WideText::systemMessage(code);
    return "error " + std::to_string(code) + (text.empty() ? "" : " (" + text + ")");
}

HANDLE newEvent(bool manualReset) { return CreateEventW(nullptr, manualReset ? TRUE : FALSE, FALSE, nullptr); }

class PipeConnection : public ControlConnection {
public:
    PipeConnection(HANDLE pipe, bool serverEnd)
        : pipe_(pipe), serverEnd_(serverEnd), io_(newEvent(true)), stop_(newEvent(true)) {}

    ~PipeConnection() override {
        if (serverEnd_ && !PeerGone()) {
            // Wait for the client to take the last reply and close: a
            // disconnect throws away what it has not read yet. The stop that
            // ended the session's reads (at shutdown, the SHUTDOWN reply's
            // own) must not cut this wait short.
            if (stop_ != nullptr) ResetEvent(stop_);
            char discard[256];
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLingerMs);
            for (;;) {
                long left = (long)std::chrono::duration_cast<std::chrono::milliseconds>(
                                until - std::chrono::steady_clock::now()).count();
                if (left <= 0 || Read(discard, sizeof discard, left) <= 0) break;
            }
            DisconnectNamedPipe(pipe_);
        }
        CloseHandle(pipe_);
        CloseHandle(io_);
        CloseHandle(stop_);
    }

    int Read(char* buffer, size_t size, long timeoutMs) override {
        if (io_ == nullptr || stop_ == nullptr) return kFailed;
        if (WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0) return kFailed;
        OVERLAPPED overlapped = {};
        overlapped.hEvent = io_;
        ResetEvent(io_);
        DWORD got = 0;
        DWORD ask = size > 65536 ? 65536 : (DWORD)size;
        if (ReadFile(pipe_, buffer, ask, &got, &overlapped)) return (int)got;
        DWORD error = GetLastError();
        if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) return 0;
        if (error != ERROR_IO_PENDING) return kFailed;
        HANDLE waits[2] = {io_, stop_};
        DWORD waited = WaitForMultipleObjects(2, waits, FALSE, timeoutMs < 0 ? INFINITE : (DWORD)timeoutMs);
        if (waited != WAIT_OBJECT_0) CancelIoEx(pipe_, &overlapped);
        // After a cancel the read may still have completed: its bytes count.
        if (GetOverlappedResult(pipe_, &overlapped, &got, TRUE)) return (int)got;
        error = GetLastError();
        if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) return 0;
        if (error == ERROR_OPERATION_ABORTED && waited == WAIT_TIMEOUT) return kTimedOut;
        return kFailed;
    }

    bool SendAll(const std::string& text, long sendTimeoutMs) override {
        if (io_ == nullptr) return false;
        size_t done = 0;
        while (done < text.size()) {
            OVERLAPPED overlapped = {};
            overlapped.hEvent = io_;
            ResetEvent(io_);
            DWORD put = 0;
            size_t left = text.size() - done;
            DWORD ask = left > 65536 ? 65536 : (DWORD)left;
            if (!WriteFile(pipe_, text.data() + done, ask, &put, &overlapped)) {
                if (GetLastError() != ERROR_IO_PENDING) return false;
                if (WaitForSingleObject(io_, (DWORD)sendTimeoutMs) != WAIT_OBJECT_0) CancelIoEx(pipe_, &overlapped);
                if (!GetOverlappedResult(pipe_, &overlapped, &put, TRUE)) return false;
            }
            if (put == 0) return false;
            done += put;
        }
        return true;
    }

    void FinishSending() override {}

    bool PeerGone() override {
        DWORD available = 0;
        if (PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr)) return false;
        DWORD error = GetLastError();
        return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA;
    }

    void StopReading() override { SetEvent(stop_); }

private:
    HANDLE pipe_;
    bool serverEnd_;
    HANDLE io_;
    HANDLE stop_;
};

// The process's one wake-up of Accept: a manual-reset event.
Mutex wakeMutex;
HANDLE wakeEvent GUARDED_BY(wakeMutex) = nullptr;

HANDLE wakeHandle() {
    MutexLock hold(&wakeMutex);
    if (wakeEvent == nullptr) wakeEvent = newEvent(true);
    return wakeEvent;
}

// The SID of the user a process runs as, in a block of its own.
bool processUserSid(HANDLE process, std::vector<BYTE>* sid, DWORD* error) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) {
        *error = GetLastError();
        return false;
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size > 0 ? size : 1);
    bool ok = GetTokenInformation(token, TokenUser, user.data(), size, &size) != 0;
    *error = ok ? 0 : GetLastError();
    CloseHandle(token);
    if (!ok) return false;
    PSID userSid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    DWORD length = GetLengthSid(userSid);
    sid->assign(length, 0);
    if (CopySid(length, sid->data(), userSid)) return true;
    *error = GetLastError();
    return false;
}

std::string sidText(std::vector<BYTE>& sid) {
    char* text = nullptr;
    if (!ConvertSidToStringSidA(sid.data(), &text)) return "an unknown user";
    std::string result = text;
    LocalFree(text);
    return result;
}

// Whether the pipe's server process runs as this process's user or as
// LocalSystem (the agent as a service). Another user may have made a pipe of
// the name first: such a server would read the commands and could answer
// them with forged replies, so nothing is sent to it. When not, why in *error.
bool trustedServer(HANDLE pipe, std::string* error) {
    ULONG serverId = 0;
    if (!GetNamedPipeServerProcessId(pipe, &serverId)) {
        *error = "cannot learn the pipe server's process: " + systemText(GetLastError());
        return false;
    }
    std::string server = "the server (pid " + std::to_string(serverId) + ")";
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, serverId);
    if (process == nullptr) {
        *error = "cannot read the user of " + server + ": " + systemText(GetLastError());
        return false;
    }
    std::vector<BYTE> serverSid;
    std::vector<BYTE> ownSid;
    DWORD code = 0;
    bool read = processUserSid(process, &serverSid, &code);
    CloseHandle(process);
    if (!read) {
        *error = "cannot read the user of " + server + ": " + systemText(code);
        return false;
    }
    if (!processUserSid(GetCurrentProcess(), &ownSid, &code)) {
        *error = "cannot read the process's user: " + systemText(code);
        return false;
    }
    if (EqualSid(serverSid.data(), ownSid.data()) || IsWellKnownSid(serverSid.data(), WinLocalSystemSid)) return true;
    *error = server + " runs as " + sidText(serverSid) + ", neither this user nor LocalSystem: refused";
    return false;
}

}  // namespace

struct ControlListener::State {
    // Threads that wait for a connection at once take turns here: one
    // instance waits for a client at a time. Open and Close hold it too,
    // though no Accept runs then.
    Mutex accepting;
    std::wstring name;
    // The security descriptor every instance is made with, and what it points to.
    std::vector<BYTE> userSid;
    std::vector<BYTE> adminSid;
    std::vector<BYTE> acl;
    SECURITY_DESCRIPTOR descriptor;
    SECURITY_ATTRIBUTES attributes;
    // The instance the next client connects to, its connect in progress.
    HANDLE pending GUARDED_BY(accepting) = INVALID_HANDLE_VALUE;
    HANDLE connected = nullptr;
    OVERLAPPED connect GUARDED_BY(accepting) = {};
    bool connecting GUARDED_BY(accepting) = false;       // a connect is under way (or done at once)
    bool connectedAtOnce GUARDED_BY(accepting) = false;  // it needed no overlapped wait

    HANDLE NewInstance(bool first) {
        DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
        DWORD pipeMode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
        return CreateNamedPipeW(name.c_str(), openMode, pipeMode, PIPE_UNLIMITED_INSTANCES, kPipeBuffer, kPipeBuffer,
                                0, &attributes);
    }
};

ControlListener::ControlListener() : state_(new State) {}

ControlListener::~ControlListener() { Close(); }

int ControlListener::Open(const std::string& path, bool checkDirectory, std::string* error) {
    (void)checkDirectory;  // a pipe has no directory
    error->clear();
    if (path.compare(0, sizeof kPipePrefix - 1, kPipePrefix) != 0 || path.size() == sizeof kPipePrefix - 1 ||
        path.find('\\', sizeof kPipePrefix - 1) != std::string::npos) {
        *error = "not a local pipe name (" + std::string(kPipePrefix) + "<name>): " + path;
        return -1;
    }
    State& state = *state_;
    state.name = WideText::wide(path);

    DWORD code = 0;
    if (!processUserSid(GetCurrentProcess(), &state.userSid, &code)) {
        *error = "cannot read the process's user: " + systemText(code);
        return -1;
    }
    DWORD adminLength = SECURITY_MAX_SID_SIZE;
    state.adminSid.assign(adminLength, 0);
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, state.adminSid.data(), &adminLength)) {
        *error = "cannot make the administrators' SID: " + systemText(GetLastError());
        return -1;
    }
    DWORD aclSize = sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) +
                    GetLengthSid(state.userSid.data()) + GetLengthSid(state.adminSid.data());
    state.acl.assign(aclSize, 0);
    PACL acl = reinterpret_cast<PACL>(state.acl.data());
    if (!InitializeAcl(acl, aclSize, ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, state.userSid.data()) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, state.adminSid.data()) ||
        !InitializeSecurityDescriptor(&state.descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&state.descriptor, TRUE, acl, FALSE)) {
        *error = "cannot make the pipe's security descriptor: " + systemText(GetLastError());
        return -1;
    }
    state.attributes.nLength = sizeof state.attributes;
    state.attributes.lpSecurityDescriptor = &state.descriptor;
    state.attributes.bInheritHandle = FALSE;

    MutexLock turn(&state.accepting);
    state.connect.hEvent = newEvent(true);
    if (state.connect.hEvent == nullptr || wakeHandle() == nullptr) {
        *error = "cannot make an event: " + systemText(GetLastError());
        return -1;
    }
    // Some systems (wine) do not enforce the first-instance flag: a pipe of
    // the name that exists already is refused here too.
    if (WaitNamedPipeW(state.name.c_str(), 1) || GetLastError() != ERROR_FILE_NOT_FOUND) {
        *error = "another process serves " + path;
        return -1;
    }
    state.pending = state.NewInstance(true);
    if (state.pending == INVALID_HANDLE_VALUE) {
        DWORD why = GetLastError();
        *error = why == ERROR_ACCESS_DENIED ? "another process serves " + path : path + ": " + systemText(why);
        return -1;
    }
    return 0;
}

std::unique_ptr<ControlConnection> ControlListener::Accept(bool* refused, std::string* error) {
    *refused = false;
    error->clear();
    State& state = *state_;
    MutexLock turn(&state.accepting);
    if (state.pending == INVALID_HANDLE_VALUE) {
        // The instance after the last client could not be made: try again.
        state.pending = state.NewInstance(false);
        if (state.pending == INVALID_HANDLE_VALUE) {
            *error = "cannot make a pipe instance: " + systemText(GetLastError());
            WaitForSingleObject(wakeHandle(), 100);
            return nullptr;
        }
    }
    if (!state.connecting) {
        ResetEvent(state.connect.hEvent);
        state.connectedAtOnce = false;
        if (ConnectNamedPipe(state.pending, &state.connect)) {
            state.connectedAtOnce = true;
        } else {
            DWORD why = GetLastError();
            if (why == ERROR_PIPE_CONNECTED) {
                // The client came between the instance's making and now.
                state.connectedAtOnce = true;
            } else if (why != ERROR_IO_PENDING) {
                // A client that came and went: start over.
                *error = "connect failed: " + systemText(why);
                DisconnectNamedPipe(state.pending);
                return nullptr;
            }
        }
        if (state.connectedAtOnce) SetEvent(state.connect.hEvent);
        state.connecting = true;
    }
    HANDLE waits[2] = {state.connect.hEvent, wakeHandle()};
    DWORD waited = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (waited != WAIT_OBJECT_0) {
        if (waited != WAIT_OBJECT_0 + 1) *error = "wait failed: " + systemText(GetLastError());
        return nullptr;
    }
    state.connecting = false;
    DWORD ignored = 0;
    if (!state.connectedAtOnce && !GetOverlappedResult(state.pending, &state.connect, &ignored, FALSE)) {
        *error = "connect failed: " + systemText(GetLastError());
        DisconnectNamedPipe(state.pending);
        return nullptr;
    }
    std::unique_ptr<ControlConnection> connection(new PipeConnection(state.pending, true));
    // The next client's instance, made at once so that the name stays ours.
    state.pending = state.NewInstance(false);
    return connection;
}

void ControlListener::Close() {
    State& state = *state_;
    MutexLock turn(&state.accepting);
    if (state.pending != INVALID_HANDLE_VALUE) {
        if (state.connecting && !state.connectedAtOnce) {
            CancelIoEx(state.pending, &state.connect);
            DWORD ignored = 0;
            GetOverlappedResult(state.pending, &state.connect, &ignored, TRUE);
            state.connecting = false;
        }
        CloseHandle(state.pending);
        state.pending = INVALID_HANDLE_VALUE;
    }
    if (state.connect.hEvent != nullptr) {
        CloseHandle(state.connect.hEvent);
        state.connect.hEvent = nullptr;
    }
}

void ControlListener::Wake() {
    HANDLE wake = wakeHandle();
    if (wake != nullptr) SetEvent(wake);
}

bool ControlListener::ClearWake() {
    HANDLE wake = wakeHandle();
    return wake != nullptr && ResetEvent(wake);
}

std::string ControlListener::DefaultPath(const std::string& instanceFileName) {
    return std::string(kPipePrefix) + "ymf-" + instanceFileName;
}

std::unique_ptr<ControlConnection> ControlConnect(const std::string& path, double waitSeconds, std::string* error) {
    std::wstring name = WideText::wide(path);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(waitSeconds);
    for (;;) {
        HANDLE pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            std::unique_ptr<ControlConnection> connection(new PipeConnection(pipe, false));
            if (!trustedServer(pipe, error)) return nullptr;
            return connection;
        }
        DWORD why = GetLastError();
        bool retry = why == ERROR_FILE_NOT_FOUND || why == ERROR_PIPE_BUSY;
        if (!retry || std::chrono::steady_clock::now() >= deadline) {
            *error = systemText(why);
            return nullptr;
        }
        if (why == ERROR_PIPE_BUSY) {
            WaitNamedPipeW(name.c_str(), 100);
        } else {
            Sleep(100);
        }
    }
}
