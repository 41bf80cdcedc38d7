// Command-line options of the engine's front ends and their usage text.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "snmp_dp/engine/snmp_config.h"
#include "snmp_dp/engine/snmp_print.h"

namespace {

const char kModule[] = "snmp_config";
// Repeats the constant of the same name in snmp_config.cpp, which stands in there when community_p
// is null; keep the two equal.
const char kReadCommunity[] = "public";

// A whole decimal number; false for anything else.
bool number(const char* text, long* value) {
    // The null test lets -l pass a missing next argument straight in. The empty test is needed
    // because strtol would stop at once on the terminator and yield 0 as if it were a number.
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    // An overflowing number comes back as LONG_MAX or LONG_MIN, which ranged() then turns down by
    // its bounds.
    long v = strtol(text, &end, 10);
    // Text left over refuses the whole argument: "12x" stops at the x, and *value keeps what the
    // caller had.
    if (*end != '\0') return false;
    *value = v;
    return true;
}

// A number within [min, max], else fallback after the option's message.
long ranged(const char* text, long min, long max, long fallback, const char* message) {
    long v = 0;
    if (number(text, &v) && v >= min && v <= max) return v;
    // message is the format string itself, so it must hold a %s and then a %d, in that order.
    printf(message, text, static_cast<int>(fallback));
    return fallback;
}

void printTracing(int role) {
    printf("\n%s - %s\n", kModule, snmp_get_ptr_to_version());
    snmp_print_version(nullptr);
    printf("Tracing set to %d\n", tracing);
    struct Bit {
        int bit;
        const char* text;
        bool agentOnly;
    } bits[] = {{1, " %3d Requests\n", false},       {2, " %3d Responses\n", false},
                {4, " %3d Traps/Informs\n", false},  {8, " %3d DPI-lvl1\n", true},
                {16, " %3d DPI-lvl2\n", true},       {32, " %3d Internal-lvl1\n", false},
                {64, " %3d Internal-lvl2\n", false}, {128, " %3d Internal-lvl3\n", false}};
    // With tracing 31 an agent lists 1, 2, 4, 8 and 16, while a manager lists only 1, 2 and 4.
    // Each text is a format that takes its own bit.
    for (const Bit& b : bits)
        if ((tracing & b.bit) && (!b.agentOnly || role == SNMP_ROLE_AGENT)) printf(b.text, b.bit);
}

}  // namespace

int tracing_default(int role) {
    // 31 is 1+2+4+8+16 in printTracing's table, 7 is requests, responses and traps, and 4 is traps
    // alone.
    return role == SNMP_ROLE_AGENT ? 31 : role == SNMP_ROLE_MANAGER ? 7 : role == SNMP_ROLE_TRAP_RECEIVER ? 4 : 0;
}

// The string settings point into argv, so argv must outlive their use. An early error return keeps
// the options already stored but skips the defaults at the end.
int snmp_config_parse_options(int role, int argc, char** argv) {
    if (argc > 0) cmd_p = argv[0];
    int result = 0;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        long v = 0;
        // Tested before the dash check, since "?" has no dash and would otherwise end the loop as
        // the first plain argument.
        if (strcmp(a, "-help") == 0 || strcmp(a, "?") == 0) {
            short_usage = 0;
            return -1;
        }
        if (a[0] != '-') {
            result = i;
            break;
        }
        if (strcmp(a, "-d") == 0) {
            // The level is optional, so the next argument is consumed only if it is short and
            // starts with a digit: "-d 31 x" sets 31, while "-d x" takes the role's default and
            // leaves x for the next turn.
            if (next != nullptr && strlen(next) <= 3 && isdigit(static_cast<unsigned char>(next[0]))) {
                tracing = atoi(next);
                i++;
            } else {
                tracing = tracing_default(role);
            }
            printTracing(role);
        } else if (strcmp(a, "-h") == 0) {
            // The comma operator drops printf's result and returns -1.
            if (next == nullptr) return printf("Need hostname\n\n"), -1;
            host_p = argv[++i];
        } else if (strcmp(a, "-c") == 0) {
            if (next == nullptr) return printf("Need communityName\n\n"), -1;
            community_p = argv[++i];
            // Only this flag lets configureCommunityVersion grant the community write access; the
            // fallback community set after the loop leaves it alone.
            community_configured = 1;
        } else if (strcmp(a, "-context") == 0) {
            if (next == nullptr) return printf("Need contextName\n\n"), -1;
            contextName_p = argv[++i];
        } else if (strcmp(a, "-u") == 0) {
            if (next == nullptr || i + 2 >= argc) return printf("Need userName and password\n\n"), -1;
            // Checked before either variable is set, so a refused pair changes neither.
            // configure_v3_default holds the default password to the same minimum.
            if (strlen(argv[i + 2]) < 8) return printf("\nPassword must be at least 8 characters long\n"), -1;
            user_p = argv[i + 1];
            pass_p = argv[i + 2];
            i += 2;
        } else if (strcmp(a, "-t") == 0) {
            if (next == nullptr) return printf("Need timeout value\n\n"), -1;
            i++;
            // A bad value is not fatal: it is reported, 6 is used, and the argument still counts
            // as consumed.
            resp_timeout = static_cast<int>(ranged(next, 1, 86400, 6, "%s is an invalid timeout value, using %d\n"));
        } else if (strcmp(a, "-r") == 0) {
            if (next == nullptr) return printf("Need max retry value\n\n"), -1;
            i++;
            max_retries = static_cast<int>(ranged(next, 1, 1000, 2, "%s is an invalid max retry value, using %d\n"));
        } else if (strcmp(a, "-n") == 0) {
            if (next == nullptr) return printf("Need non_repeaters value\n\n"), -1;
            non_repeaters = atoi(argv[++i]);
        } else if (strcmp(a, "-m") == 0) {
            if (next == nullptr) return printf("Need max_repetitions value\n\n"), -1;
            max_repetitions = atoi(argv[++i]);
        } else if (strcmp(a, "-l") == 0) {
            // A trailing -l, or one followed by text that is no number, gets 63, and that text is
            // left for the next turn.
            if (number(next, &v) && v != 0) {
                dolog = static_cast<int>(v);
                i++;
            } else {
                dolog = 63;
            }
        } else if (strcmp(a, "-p") == 0) {
            if (next == nullptr) return printf("%s(%d) Need port value\n\n", kModule, __LINE__), -1;
            i++;
            // The bounds keep the value within 16 bits, so the cast loses nothing.
            snmp_port = static_cast<uint16_t>(ranged(next, 1, 65535, 161, "%s is an invalid port number, using %d\n"));
        } else if (strcmp(a, "-nt") == 0) {
            // add_notification_destination then returns 0 without adding any row.
            do_traps = 0;
        } else {
            return -1;
        }
    }
    if (host_p == nullptr) host_p = "localhost";
    if (community_p == nullptr) community_p = kReadCommunity;
    if (contextName_p == nullptr) contextName_p = "";
    return result;
}

void snmp_config_usage_options(int role) {
    printf("\nValid options for %s are:\n\n", cmd_p != nullptr ? cmd_p : "");
    printf(" -d [level]   - debug level; if level omitted: level=%d\n", tracing_default(role));
    if (role == SNMP_ROLE_AGENT) {
        printf(" -h hostname  - bind SNMP port to this hostname\n");
        printf(" -p port      - listen for SNMP packets on this port\n");
    } else if (role == SNMP_ROLE_MANAGER) {
        printf(" -h host      - send SNMP request to this hostname\n");
        printf(" -p port      - send SNMP request to this port\n");
        printf(" -t nn        - timeout in seconds to wait for a response\n");
        printf(" -r nn        - max number of retries before giving up\n");
        printf(" -n non_rep   - number of non_repeaters (BULK function)\n");
        printf(" -m max_rep   - max repetitions (BULK function)\n");
    } else if (role == SNMP_ROLE_TRAP_RECEIVER) {
        printf(" -h hostname  - bind SNMP TRAP port to this hostname\n");
        printf(" -p port      - listen for SNMP TRAPs on this port\n");
    }
    printf(" -c community - send/accept requests with this community name\n");
    printf(" -l [level]   - hex log/capture incoming/outgoing packets\n");
    printf("\nDefaults used if option is not specified:\n");
    printf(" -d  %d\n", 0);
    printf(" -h  %s\n", "localhost");
    printf(" -c  %s\n", kReadCommunity);
    // The password itself is a secret: the usage names where it comes from.
    printf(" -u  initial <password from SNMP_DEFAULT_PASSWORD>\n");
    // 162 is also the port to which the default notification destinations are sent.
    printf(" -p  %hu\n", static_cast<unsigned short>(role == SNMP_ROLE_TRAP_RECEIVER ? 162 : 161));
    if (role == SNMP_ROLE_MANAGER) {
        // These two repeat the fallbacks given to ranged() for -t and -r; change them together.
        printf(" -t  %d\n", 6);
        printf(" -r  %d\n", 2);
        printf(" -n  %d\n", 0);
        printf(" -m  %d\n", 25);
    }
    printf(" -l  0\n");
    printf("\n%s - %s\n", kModule, snmp_get_ptr_to_version());
}
