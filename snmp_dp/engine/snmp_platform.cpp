/*
 * Puts the engine's socket and file steps on POSIX calls, with failures left in errno.
 */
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

bool snmp_write_to_disk(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // A write may be partial: if 60 of 100 octets go out, the next pass offers the last 40.
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    bool written = done == text.size() && fsync(fd) == 0;
    // close comes first so that && cannot skip it after a failed write; the caller must not close
    // fd again.
    return close(fd) == 0 && written;
}

bool snmp_rename_over(const char* from, const char* to) { return rename(from, to) == 0; }
