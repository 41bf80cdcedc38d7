// The CIM test server (tests/fixtures/cim/cimserver.py) for the Windows
// tests. It runs on the host, under the host's python3, and the wine
// programs reach it over loopback.
//
// wine runs a host program when asked to start one, but hands back no
// process for it: so the server writes its port into a file, and ends when
// the test's lifeline connection to it closes (the object's end, or the
// test program's, however it ends). Paths the host program reads are
// converted with wine's own wine_get_unix_file_name. A test target that
// includes this defines FIXTURE_PYTHON, CIM_SERVER_PY, CIM_FIXTURE_DIR and
// MAKE_TEST_CERTS (host paths).
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/cim/CimMessages.h"
#include "tests/support/TempDir.h"
#include "tests/windows/HostProgram.h"

namespace hostcim {

using std::string;
using std::vector;

// One Winsock start-up for the life of the test program.
inline void startWinsock() {
    static bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

// Host and wine paths, and a file's first whole line, as the other host
// programs of the tests have them.
using host_program::hostPath;
using host_program::startHostProgram;
using host_program::waitForLine;
using host_program::winePath;


// The test certificates (make_test_certs.sh: ca.pem, other-ca.pem,
// server.pem/.key, wronghost.pem/.key), made once per test program.
inline const TempDir& certificates() {
    static TempDir dir("cimcerts");
    static bool made = [] {
        const string host = hostPath(dir.path());
        // sh reports the end with a file of its own, there being no process to wait for.
        if (!startHostProgram({"/bin/sh", "-c", string(MAKE_TEST_CERTS) + " " + host + " >/dev/null 2>&1 && echo done >" +
                                                    host + "/made"}))
            return false;
        return waitForLine(dir / "made", 120) == "done\n";
    }();
    (void)made;
    return dir;
}

// A connection to 127.0.0.1:port from the address source (another loopback
// address, such as 127.0.0.2, stands for another host); INVALID_SOCKET when
// it cannot be made.
inline SOCKET connectFrom(const string& source, int port) {
    startWinsock();
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    struct sockaddr_in from = {}, to = {};
    from.sin_family = to.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons((u_short)port);
    if (bind(s, reinterpret_cast<struct sockaddr*>(&from), sizeof from) != 0 ||
        connect(s, reinterpret_cast<struct sockaddr*>(&to), sizeof to) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    DWORD limit = 30000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
    return s;
}

// Sends a whole HTTP request from source to 127.0.0.1:port and returns the
// whole answer (every server here closes after its answer).
inline string exchange(const string& source, int port, const string& request) {
    SOCKET s = connectFrom(source, port);
    string reply;
    if (s != INVALID_SOCKET && send(s, request.data(), (int)request.size(), 0) == (int)request.size()) {
        char chunk[65536];
        int n;
        while ((n = recv(s, chunk, sizeof chunk, 0)) > 0) reply.append(chunk, (size_t)n);
    }
    if (s != INVALID_SOCKET) closesocket(s);
    return reply;
}

// The status of the answer to an export-like request from source, 0 when none came.
inline int requestFrom(const string& source, int port, const string& method, const string& path, const string& body) {
    string reply = exchange(source, port,
                            method + " " + path +
                                " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/xml\r\n"
                                "CIMExport: MethodRequest\r\nCIMExportMethod: ExportIndication\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    return reply.rfind("HTTP/1.1 ", 0) == 0 ? atoi(reply.c_str() + 9) : 0;
}

class HostCimServer {
public:
    // Starts "cimserver.py serve --instances instances.json <options...>" and
    // waits (generously: the host may be busy) for its port.
    explicit HostCimServer(const vector<string>& options, const string& instances = "") {
        const std::filesystem::path portFile = dir_ / "port";
        vector<string> argv = {FIXTURE_PYTHON, CIM_SERVER_PY, "serve", "--instances",
                               instances.empty() ? string(CIM_FIXTURE_DIR) + "/instances.json" : instances,
                               "--port-file", hostPath(portFile), "--lifeline", "300"};
        argv.insert(argv.end(), options.begin(), options.end());
        if (!startHostProgram(argv)) {
            failure_ = "python3 could not be started";
            return;
        }
        string line = waitForLine(portFile, 120);
        if (line.rfind("ERROR ", 0) == 0) {
            failure_ = line.substr(6);
            return;
        }
        if (line.empty()) {
            failure_ = "no port within 120 s";
            return;
        }
        port_ = atoi(line.c_str());
        lifeline_ = connectFrom("127.0.0.1", port_);
        const string request = "POST /fixture/lifeline HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n";
        char answer[256];
        if (lifeline_ == INVALID_SOCKET || send(lifeline_, request.data(), (int)request.size(), 0) <= 0 ||
            recv(lifeline_, answer, sizeof answer, 0) <= 0) {
            failure_ = "no lifeline";
            port_ = 0;
        }
    }
    ~HostCimServer() {
        if (lifeline_ != INVALID_SOCKET) closesocket(lifeline_);
    }
    HostCimServer(const HostCimServer&) = delete;
    HostCimServer& operator=(const HostCimServer&) = delete;

    // 0 when the server did not start (failure() says why).
    int port() const { return port_; }
    const string& failure() const { return failure_; }
    // Where it may write (its challenge files), as the host names it.
    string hostDirectory(const string& name) const { return hostPath(dir_ / name); }
    std::filesystem::path directory() const { return dir_.path(); }

    // POSTs body to /fixture/<command> and returns the answer's body.
    string control(const string& command, const string& body = "") const {
        string reply = exchange("127.0.0.1", port_,
                                "POST /fixture/" + command + " HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        size_t start = reply.find("\r\n\r\n");
        return start == string::npos ? "" : reply.substr(start + 4);
    }

    // The Destination of the first indication handler created, "" when none is.
    string destination() const {
        const string made = control("instances");
        const string key = "\"Destination\": \"";
        size_t at = made.find(key);
        if (at == string::npos) return "";
        at += key.size();
        return made.substr(at, made.find('"', at) - at);
    }

private:
    TempDir dir_{"cimserver"};
    int port_ = 0;
    string failure_;
    SOCKET lifeline_ = INVALID_SOCKET;
};

}  // namespace hostcim
