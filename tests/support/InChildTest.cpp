// inChild: the child's exit status, a child ended by a signal, its standard
// output in a file, and a change for the whole process that stays in it.
#include "tests/support/InChild.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include "tests/support/ReadFile.h"
#include "tests/support/TempDir.h"

namespace {

// The third body calls exit(3) itself, so inChild's own _exit is never reached, yet the parent
// still reads 3. SIGKILL leaves no exit status at all, which inChild turns into -1.
TEST(InChildTest, TheStatusIsWhatTheBodyReturnedOrMinusOneForASignal) {
    struct Case {
        const char* what;
        std::function<int()> body;
        int status;
    } cases[] = {
        {"a body that succeeds", [] { return 0; }, 0},
        {"a body that fails", [] { return 7; }, 7},
        {"a body that ends its process itself", [] { exit(3); return 0; }, 3},
        {"a body killed by a signal", [] { raise(SIGKILL); return 0; }, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(testsupport::inChild(c.body), c.status) << c.what;
}

TEST(InChildTest, TheChildsOutputGoesToTheFileAndTheParentsBufferIsNotRepeated) {
    TempDir dir("inchild");
    // Unless standard output is a terminal, this line is still buffered at the fork. Without the
    // flush in inChild the child would inherit it and write it to out.txt too.
    printf("the parent's line, buffered\n");
    std::string out = dir.file("out.txt");
    EXPECT_EQ(testsupport::inChild([] { return printf("the child's line\n") > 0 ? 0 : 1; }, out), 0);
    EXPECT_EQ(testsupport::readFile(out), "the child's line\n");
    // O_CREAT makes the file but not its directories, so the open fails and the child exits before
    // the body could return 0.
    EXPECT_EQ(testsupport::inChild([] { return 0; }, dir.file("no/such/dir/out.txt")), 126);
}

TEST(InChildTest, WhatTheChildChangesStaysInTheChild) {
    // Static, so the lambda sets it without a capture; the child writes to its own copy of the
    // memory.
    static int changed = 0;
    EXPECT_EQ(testsupport::inChild([] {
                  changed = 1;
                  return setenv("INCHILD_TEST_MARK", "1", 1) == 0 ? 0 : 1;
              }),
              0);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(getenv("INCHILD_TEST_MARK"), nullptr);
}

}  // namespace
