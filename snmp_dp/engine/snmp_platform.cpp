#include "snmp_dp/engine/snmp_platform.h"

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

int snmp_sockets_start(void) { return 0; }

void snmp_sockets_stop(void) {}

int snmp_udp_socket(void) { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

void snmp_close_socket(int fd) { close(fd); }

void snmp_socket_perror(const char* text) { perror(text); }

bool snmp_socket_interrupted(void) { return errno == EINTR; }

std::string snmp_boots_file_path(const char* name) { return name; }

bool snmp_replace_file(const char* path, const std::string& text) {
    std::string temporary = std::string(path) + ".tmp";
    FILE* out = fopen(temporary.c_str(), "we");
    bool written = out != nullptr && fwrite(text.data(), 1, text.size(), out) == text.size();
    if (out != nullptr) {
        written = fflush(out) == 0 && fsync(fileno(out)) == 0 && written;
        written = fclose(out) == 0 && written;
    }
    if (!written || rename(temporary.c_str(), path) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}
