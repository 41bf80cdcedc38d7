// The engine's platform calls on Windows: Winsock, sockets no child
// inherits (a Winsock socket is inheritable unless asked otherwise, and the
// agent starts take-action commands and client programs), and the boots
// file beside the program.
#include "snmp_dp/engine/snmp_platform.h"

#include <io.h>
#include <windows.h>

#include <stdio.h>

int snmp_sockets_start(void) {
    WSADATA data;
    int rc = WSAStartup(MAKEWORD(1, 1), &data);
    if (rc != 0) {
        fprintf(stderr, "WSAStartup(): error %d\n", rc);
        return -1;
    }
    return 0;
}

void snmp_sockets_stop(void) { WSACleanup(); }

int snmp_udp_socket(void) {
    SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}

void snmp_close_socket(int fd) { closesocket(static_cast<SOCKET>(fd)); }

void snmp_socket_perror(const char* text) { fprintf(stderr, "%s: error %d\n", text, WSAGetLastError()); }

bool snmp_socket_interrupted(void) { return WSAGetLastError() == WSAEINTR; }

std::string snmp_boots_file_path(const char* name) {
    char program[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, program, sizeof program);
    if (n == 0 || n >= sizeof program) return name;
    std::string path(program, n);
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string(name) : path.substr(0, slash + 1) + name;
}

bool snmp_write_to_disk(int fd, const std::string& text) {
    bool written = _write(fd, text.data(), static_cast<unsigned>(text.size())) == static_cast<int>(text.size()) &&
                   _commit(fd) == 0;
    return _close(fd) == 0 && written;
}

// rename() does not replace an existing file on Windows; MoveFileEx does, in
// one step.
bool snmp_rename_over(const char* from, const char* to) {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
