// tcp_relay.exe PORT_FILE TARGET_PORT: passes every connection to the port
// it writes into PORT_FILE on to 127.0.0.1:TARGET_PORT, both ways, until it
// is ended. It listens on 127.0.0.1, on a port of the system's choosing.
//
// For the tests of the owner of a connection's other end: the connection
// it makes to the target is another process's, as a peer's is.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <thread>

namespace {

// Copies from one socket to the other until either ends, then ends both.
void pump(SOCKET from, SOCKET to) {
    char chunk[16 * 1024];
    int n;
    while ((n = recv(from, chunk, sizeof chunk, 0)) > 0) {
        for (int sent = 0; sent < n;) {
            int m = send(to, chunk + sent, n - sent, 0);
            if (m <= 0) {
                n = -1;
                break;
            }
            sent += m;
        }
        if (n < 0) break;
    }
    shutdown(to, SD_SEND);
}

void relay(SOCKET client, int targetPort) {
    SOCKET server = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    struct sockaddr_in target = {};
    target.sin_family = AF_INET;
    target.sin_port = htons((u_short)targetPort);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(server, reinterpret_cast<struct sockaddr*>(&target), sizeof target) == 0) {
        std::thread back(pump, server, client);
        pump(client, server);
        back.join();
    }
    closesocket(server);
    closesocket(client);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: tcp_relay PORT_FILE TARGET_PORT\n");
        return 2;
    }
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (bind(listener, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(listener, reinterpret_cast<struct sockaddr*>(&address), &length) != 0 || listen(listener, 16) != 0)
        return 1;
    // Written whole under another name first: a reader never sees half of it.
    char temporary[MAX_PATH];
    snprintf(temporary, sizeof temporary, "%s.tmp", argv[1]);
    FILE* file = fopen(temporary, "w");
    if (file == nullptr) return 1;
    fprintf(file, "%d\n", ntohs(address.sin_port));
    fclose(file);
    if (!MoveFileExA(temporary, argv[1], MOVEFILE_REPLACE_EXISTING)) return 1;
    const int targetPort = atoi(argv[2]);
    for (;;) {
        SOCKET client = accept(listener, nullptr, nullptr);
        if (client == INVALID_SOCKET) continue;
        std::thread(relay, client, targetPort).detach();
    }
}
