// The return-code row: application return code as atoi reads it, type names
// matched case-insensitively and whole.
#include <gtest/gtest.h>
#include <string.h>

#include "agent/ReturnCodeListElement.h"

namespace {

// The number and the type are converted independently: "abc" gives 0 and still maps to OK, while "
// OK" gives UNKNOWN_TYPE next to a good 0. Digits count up to the first other character, so "3x"
// gives 3, and leading blanks are skipped, so " 7" gives 7.
TEST(ReturnCodeListElementTest, MapsRcTextAndTypeName) {
    struct Case {
        const char* rc;
        const char* type;
        int applicationRc;
        RETURN_CODE mapped;
    } cases[] = {
        {"3", "ALREADY_RUNNING", 3, ALREADY_RUNNING},
        {"0", "ok", 0, OK},
        {"0", "Timed_Out", 0, TIMED_OUT},
        {"0", "GENERAL_ERROR", 0, GENERAL_ERROR},
        {"0", "warning", 0, WARNING},
        {"0", "NOT_RUNNING", 0, NOT_RUNNING},
        {"0", "DEPENDENT_NOT_RUNNING", 0, DEPENDENT_NOT_RUNNING},
        {"0", "PREREQ_NOT_RUNNING", 0, PREREQ_NOT_RUNNING},
        {"0", "DOESNT_EXIST", 0, DOESNT_EXIST},
        {"0", "DEPENDENT_STILL_RUNNING", 0, DEPENDENT_STILL_RUNNING},
        {"0", "INSUFFICIENT_USER_AUTHORITY", 0, INSUFFICIENT_USER_AUTHORITY},
        // No type text selects NOT_MAPPED or UNKNOWN_TYPE; the whole text must match.
        {"0", "NOT_MAPPED", 0, UNKNOWN_TYPE},
        {"0", "UNKNOWN_TYPE", 0, UNKNOWN_TYPE},
        {"0", " OK", 0, UNKNOWN_TYPE},
        {"0", "OK ", 0, UNKNOWN_TYPE},
        {"0", "", 0, UNKNOWN_TYPE},
        {"abc", "OK", 0, OK},
        {"-1", "OK", -1, OK},
        {"3x", "OK", 3, OK},
        {" 7", "OK", 7, OK},
        {"", "OK", 0, OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rc) + " / " + c.type);
        ReturnCodeListElement row(c.rc, "message", c.type);
        EXPECT_EQ(row.getApplicationReturnCode(), c.applicationRc);
        EXPECT_EQ(row.getMappedReturnCode(), c.mapped);
    }
}

TEST(ReturnCodeListElementTest, KeepsItsOwnCopyOfTheMessage) {
    // A writable array rather than a pointer to the literal, because the text is overwritten once
    // the row exists.
    char message[] = "Already running";
    ReturnCodeListElement row("3", message, "ALREADY_RUNNING");
    // "changed" and its end byte take 8 of the array's 16 bytes. A row that had kept the caller's
    // pointer would now return the new text.
    strcpy(message, "changed");
    EXPECT_STREQ(row.getMessage(), "Already running");
}

}  // namespace
