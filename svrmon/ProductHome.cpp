// ProductHome on UNIX: QUILLANHOME.
#include "svrmon/ProductHome.h"

#include "platform/baseservices/zvw.h"
#include "svrmon/PasswordMask.h"

std::string xsgProductHome() {
    TLG1_BLOCK("xsgProductHome");
    const char* value = UTL1_GetEnv("QUILLANHOME", "");
    TLG1_ALWAYS("%s=<%s>\n", "QUILLANHOME", xsgMaskPassword(value).c_str());
    // Copied into the returned string, so the caller keeps no pointer into what UTL1_GetEnv
    // returned.
    return value;
}
