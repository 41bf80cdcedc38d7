// provagent's usage text: see Usage.h.
#include "agent/Usage.h"

#include <string.h>

#include <string>

namespace {

#ifdef _WIN32
const char kArguments[] =
    "usage: provagent [TEST | INSTANCE TEST]\n"
    "  (none)          runs as a service under the Service Control Manager; the\n"
    "                  instance is the text after \"agent_\" in the program's name,\n"
    "                  up to a '.' (provagent_SRV1.exe: SRV1), else Primary\n"
    "  TEST            runs in the console, instance Primary (_TEST_DATA too,\n"
    "                  either in any case)\n"
    "  INSTANCE TEST   runs instance INSTANCE in the console (TEST in capitals;\n"
    "                  before any other mode word the instance is Primary)\n";
const char kSocket[] = "  YMF_CONTROL_SOCKET  control pipe (default \\\\.\\pipe\\ymf-<instance>)\n";
const char kHost[] = "";
const char kSee[] = "See docs/windows.md and docs/operator-guide.md.\n";
#else
const char kArguments[] =
    "usage: provagent [INSTANCE TEST | HOST_INSTANCE]\n"
    "  INSTANCE TEST   runs instance INSTANCE (the mode word TEST keeps it whole)\n"
    "  HOST_INSTANCE   one argument: the instance is the text after QWEGN_HOSTNAME\n"
    "                  and one separator, else after the last '_'\n"
    "  (none)          the instance is the text after \"agent_\" in the program's\n"
    "                  name, up to a '.'; any other second word: no instance\n";
const char kSocket[] = "  YMF_CONTROL_SOCKET  control socket (default .ymf/<instance>.sock)\n";
const char kHost[] = "  QWEGN_HOSTNAME      host prefix of a single HOST_INSTANCE argument\n";
const char kSee[] = "See docs/operator-guide.md.\n";
#endif

}  // namespace

const char* agentUsage() {
    static const std::string text = std::string(kArguments) +
                                    "Settings read at start:\n"
                                    "  AGENT_REF_FILE      the configuration file (required)\n"
                                    "  UMX_BINPATH         working directory; clients are looked for here first\n" +
                                    kSocket + kHost + "  ZVW_TLG1, ZVW_TLG1_LOG  trace classes and trace file\n" + kSee;
    return text.c_str();
}

bool agentHelpAsked(int argc, char** argv) {
    return argc == 2 && argv != nullptr && argv[1] != nullptr &&
           (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0);
}
