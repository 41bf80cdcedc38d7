// Writes one message of each class, so tests can see which reach the trace.
#include "platform/baseservices/zvw.h"

int main(int argc, char** argv) {
    UTL1_Main(&argc, argv, "probe");
    TLG1_ENTER("probe::main");
    TLG1_TRACE(TLG1_ERROR, "error message %d", 1);
    TLG1_TRACE(TLG1_DETAIL, "detail message %d", 2);
    TLG1_TRACE(TLG1_STATE, "state message %d", 3);
    TLG1_TRACE(TLG1_ERROR, "connecting with password=%s", "s3cret");
    TLG1_Flush();
    return 0;
}
