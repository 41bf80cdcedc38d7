/*
 * Starts a connection's record with its line limit and with lastRead equal to the accept time, on
 * a clock that wall-clock changes don't move.
 */
#include "provider_server/CPS_Connection.h"

namespace {

struct timespec monotonicNow() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

}  // namespace

CPS_Connection::CPS_Connection(int socket, unsigned number, size_t maxLine)
    : fd(socket), serial(number), accepted(monotonicNow()), lastRead(accepted) {
    lines.setMaxLine(maxLine);
}

CPS_Connection::~CPS_Connection() = default;
