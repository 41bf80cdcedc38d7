// What the engine asks of its operating system where UNIX and Windows
// differ: the socket library, which Windows must start before the first
// socket or name lookup and end after the last socket is closed; sockets
// that no child process inherits; and the boots file, which must be found
// again at the next start and is replaced whole (the writing itself, and the
// temporary file's name, are the engine configuration's).
//
// The UNIX bodies are in snmp_platform.cpp, the Windows bodies in
// win/snmp_platform.cpp. Sockets stay ints on both: a Winsock handle fits.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <string>

// Starts the socket library (Winsock 1.1; a failure is printed as
// "WSAStartup():" with its error): 0, or -1. Every success is matched by one
// snmp_sockets_stop. Nothing to do on UNIX.
int snmp_sockets_start(void);
void snmp_sockets_stop(void);

// A UDP socket over IPv4 that no child process inherits; -1 on failure.
int snmp_udp_socket(void);
void snmp_close_socket(int fd);
// Prints text and the last socket error, as perror does.
void snmp_socket_perror(const char* text);
// Whether the last socket call failed only because a signal interrupted it.
bool snmp_socket_interrupted(void);

// Where the file of that name lives that the engine finds again at its next
// start: the working directory on UNIX; on Windows the program's own
// directory, as a service starts in the system directory.
std::string snmp_boots_file_path(const char* name);
// Writes text to fd (a file opened for writing), flushes it to the disk and
// closes fd, whatever happens: true when every step succeeded.
bool snmp_write_to_disk(int fd, const std::string& text);
// Renames from to to, replacing a file at to in one step (a link at to is
// replaced, not followed): true, or false with nothing changed.
bool snmp_rename_over(const char* from, const char* to);
