/*
 * Resets a forked child's signal dispositions before emptying its mask, so that a signal held back
 * until then meets the default action and not a handler of the parent.
 */
#include "foundation/ChildProcess.h"

#include <signal.h>
#include <stddef.h>

namespace ChildProcess {

void restoreDefaultsInChild() {
    struct sigaction dfl;
    dfl.sa_handler = SIG_DFL;
    dfl.sa_flags = 0;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; sig++) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        sigaction(sig, &dfl, nullptr);  // fails harmlessly for numbers the kernel reserves
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace ChildProcess
