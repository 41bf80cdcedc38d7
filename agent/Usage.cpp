// provagent's usage text: see Usage.h.
#include "agent/Usage.h"

#include <string.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <string>

// Set by the build (agent/CMakeLists.txt).
#ifndef PRODUCT_NAME
#define PRODUCT_NAME "siebelwatch"
#endif
#ifndef PRODUCT_VERSION
// Has to be a string literal, as agentVersionText joins it to its neighbours at compile time.
#define PRODUCT_VERSION "unknown"
#endif
#ifndef INSTALLED_DOCS
// Relative, without a leading slash: seeTheGuide puts the installation prefix and a "/" before it.
#define INSTALLED_DOCS "share/doc/" PRODUCT_NAME
#endif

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
    "                  before any other mode word the instance is Primary)\n"
    "  --version       prints the version\n";
const char kSocket[] = "  YMF_CONTROL_SOCKET  control pipe (default \\\\.\\pipe\\ymf-<instance>)\n";
// Empty, so that agentUsage can join the same pieces on both platforms.
const char kHost[] = "";

std::string seeTheGuide() { return "See docs/windows.md and docs/operator-guide.md.\n"; }
#else
const char kArguments[] =
    "usage: provagent [INSTANCE TEST | HOST_INSTANCE]\n"
    "  INSTANCE TEST   runs instance INSTANCE (the mode word TEST keeps it whole)\n"
    "  HOST_INSTANCE   one argument: the instance is the text after QWEGN_HOSTNAME\n"
    "                  and one separator, else after the last '_'\n"
    "  (none)          the instance is the text after \"agent_\" in the program's\n"
    "                  name, up to a '.'; any other second word: no instance\n"
    "  --version       prints the version\n";
const char kSocket[] = "  YMF_CONTROL_SOCKET  control socket (default .ymf/<instance>.sock)\n";
const char kHost[] = "  QWEGN_HOSTNAME      host prefix of a single HOST_INSTANCE argument\n";

// The installed guide of an installed agent (PREFIX/bin/provagent: the
// guide in PREFIX/share/doc/<project>); the sources' docs/ otherwise.
std::string seeTheGuide() {
    char program[4096];
    // readlink writes no terminating null, so the string is built from the returned length. On
    // failure that is -1, dir stays empty and the text falls back to the sources' guide.
    ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    std::string dir = length > 0 ? std::string(program, (size_t)length) : std::string();
    size_t slash = dir.find_last_of('/');
    // Drops the program's name: /opt/p/bin/provagent becomes /opt/p/bin. Without a slash
    // everything is erased.
    dir.erase(slash == std::string::npos ? 0 : slash);
    const std::string bin = "/bin";
    // The size test keeps the subtraction from wrapping and demands a non-empty prefix, so a
    // program directly in /bin does not match. The slash in the suffix keeps /opt/sbin from
    // matching.
    if (dir.size() > bin.size() && dir.compare(dir.size() - bin.size(), bin.size(), bin) == 0) {
        std::string docs = dir.substr(0, dir.size() - bin.size()) + "/" INSTALLED_DOCS;
        // The installed path is named only when this process can read the guide there; otherwise
        // the relative path is given.
        if (access((docs + "/operator-guide.md").c_str(), R_OK) == 0)
            return "See " + docs + "/operator-guide.md (and the other guides there).\n";
    }
    return "See docs/operator-guide.md.\n";
}
#endif

bool oneArgument(int argc, char** argv, const char* option) {
    // The count must be exactly two: "--help" followed by another word is no option here, and the
    // agent goes on to start.
    return argc == 2 && argv != nullptr && argv[1] != nullptr && strcmp(argv[1], option) == 0;
}

}  // namespace

const char* agentUsage() {
    // Built on the first call and kept for the process, so the returned pointer stays valid and
    // later calls give the same text. Starting from a std::string makes each + a string join, as
    // two character arrays cannot be added.
    static const std::string text = std::string(kArguments) +
                                    "Settings read at start:\n"
                                    "  AGENT_REF_FILE      the configuration file (required)\n"
                                    "  UMX_BINPATH         working directory; clients are looked for here first\n" +
                                    kSocket + kHost + "  ZVW_TLG1, ZVW_TLG1_LOG  trace classes and trace file\n" +
                                    seeTheGuide();
    return text.c_str();
}

const char* agentVersionText() { return "provagent (" PRODUCT_NAME ") " PRODUCT_VERSION "\n"; }

// The caller prints the answer and must not free it, as both texts have static lifetime. Null
// means start normally, also for an unknown option such as "-x", which main then refuses when no
// instance can be derived from it.
const char* agentOptionAnswer(int argc, char** argv) {
    if (oneArgument(argc, argv, "--help") || oneArgument(argc, argv, "-h")) return agentUsage();
    if (oneArgument(argc, argv, "--version")) return agentVersionText();
    return nullptr;
}
