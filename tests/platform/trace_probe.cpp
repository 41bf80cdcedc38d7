// Writes one message of each class, so tests can see which reach the trace;
// with PROBE_RECONFIGURE set, takes the settings up a second time and writes
// one more.
#include <stdlib.h>

#include "platform/baseservices/zvw.h"

int main(int argc, char** argv) {
    UTL1_Main(&argc, argv, "probe");
    TLG1_ENTER("probe::main");
    TLG1_TRACE(TLG1_ERROR, "error message %d", 1);
    TLG1_TRACE(TLG1_DETAIL, "detail message %d", 2);
    TLG1_TRACE(TLG1_STATE, "state message %d", 3);
    TLG1_TRACE(TLG1_ERROR, "connecting with password=%s", "s3cret");
    if (getenv("PROBE_RECONFIGURE") != nullptr) {
        TLG1_Reconfigure();
        TLG1_TRACE(TLG1_ERROR, "error message %d", 4);
    }
    TLG1_Flush();
    return 0;
}
