// The pieces of a command-line manager built on the engine: its usage text,
// its value-type keywords and its response printer. Kept apart so that only
// a program that uses them links them.
#include <stdio.h>
#include <stdlib.h>

#include "snmp_dp/engine/snmp_config.h"
#include "snmp_dp/engine/snmp_container.h"
#include "snmp_dp/engine/snmp_manager.h"
#include "snmp_dp/engine/snmp_print.h"
#include "snmp_dp/engine/snmp_response.h"

namespace {

const char kModule[] = "snmp_manager";

}  // namespace

// Does not return: the short and the long form both end the process with exit code 1. A null
// program name prints as empty text.
void usage(const char* program) {
    static const char* const kVersions[][2] = {
        {"v1", "SNMPv1  community based"},         {"v2", "SNMPv2  community based"},
        {"v3", "SNMPv3  noAuth/Nopriv (default)"}, {"noauth", "SNMPv3  noAuth/Nopriv"},
        {"auth", "SNMPv3  HMAC-SHA/Nopriv"},       {"HMACMD5", "SNMPv3  HMAC-MD5/Nopriv"},
        {"HMACSHA", "SNMPv3  HMAC-SHA/Nopriv"},    {"des", "SNMPv3  HMAC-SHA/DES"},
        {"DESMD5", "SNMPv3  HMAC-MD5/DES"},        {"DESSHA", "SNMPv3  HMAC-SHA/DES"}};
    printf("\nUsage: %s ", program != nullptr ? program : "");
    printf("[options] [version] function [variable [[type] value]]\n\n");
    printf("Where:  options   - one or more valid options (see below)\n");
    printf("\tversion   - specify which SNMP version to use:\n");
    // The keyword is padded to eight columns so that the descriptions line up: "v1" gets six
    // blanks, "HMACMD5" one.
    for (const auto& v : kVersions) printf("\t            %-8s- %s\n", v[0], v[1]);
    printf("\tfunction  - get, getnext, getbulk, walk, set or trap\n");
    printf("\tvariable  - MIB variable name or OID\n");
    printf("\ttype      - valuetype (for SET function)\n");
    printf("\tvalue     - value to set (for SET function); use\n");
    printf("\t            double quotes (\") to imbed white space\n");
    printf("\n");
    // The short form stops after the synopsis and says how to get the rest; exit ends the process
    // here, so the notes, the value types and the options below belong to the long form alone.
    if (short_usage) {
        printf("For more details issue: %s ?\n", program != nullptr ? program : "");
        exit(1);
    }
    printf(" - This command is an SNMPv1/v2/v3 entity, manager role\n");
    printf(" - If no version keyword is specified, SNMPv1 is used\n");
    printf(" - This command only handles one variable per invocation.\n");
    printf(" - For GET, GETNEXT, SET the request is sent to the agent.\n");
    printf("   Then we wait for a response, or a timeout.\n");
    printf(" - We use specified/default community name for requests.\n");
    printf("   Or we use the specified/default userName for requests.\n");
    printf(" - For WALK, we issue a GETNEXT for the specified prefix.\n");
    printf("   Then we keep issuing GETNEXT requests as long as we\n");
    printf("   find variables that have the same prefix as specified.\n");
    printf(" - For TRAP, we wait for traps forever.\n");
    printf("   We accept traps from any agent with any community.\n");
    printf("\nValid value-types are:\n");
    printf(" integer         display\n");
    printf(" integer32       object\n");
    printf(" unsigned32      string\n");
    printf(" counter32       ipaddress\n");
    printf(" gauge32         timeticks\n");
    printf(" counter64       NULL\n\n");
    snmp_config_usage_options(SNMP_ROLE_MANAGER);
    printf("%s - %s\n", kModule, snmp_get_ptr_to_version());
    snmp_print_version(nullptr);
    exit(1);
}

// Looks the keyword up from the top of the table and returns the tag of the first match. Several
// keywords share a tag: "number", "integer" and "integer32" all give ASN_INTEGER, and "unsigned32"
// gives the tag of "gauge32". A null or unknown keyword gives 0, which the caller has to test
// before it builds a value.
uint8_t get_var_type(const char* text) {
    static const struct {
        const char* keyword;
        uint8_t tag;
    } kTypes[] = {{"number", ASN_INTEGER},       {"integer", ASN_INTEGER},      {"integer32", ASN_INTEGER},
                  {"display", ASN_OCTET_STRING}, {"string", ASN_OCTET_STRING},  {"octet_string", ASN_OCTET_STRING},
                  {"object", ASN_OBJECT_ID},     {"object_identifier", ASN_OBJECT_ID},
                  {"internet", ASN_IPADDRESS},   {"IpAddress", ASN_IPADDRESS},  {"counter", ASN_COUNTER32},
                  {"counter32", ASN_COUNTER32},  {"gauge", ASN_GAUGE32},        {"gauge32", ASN_GAUGE32},
                  {"unsigned32", ASN_GAUGE32},   {"ticks", ASN_TIMETICKS},      {"TimeTicks", ASN_TIMETICKS},
                  {"Opaque", ASN_OPAQUE},        {"counter64", ASN_COUNTER64},  {"NULL", ASN_NULL}};
    // Has to come first, since ustrcmp reads through its arguments without a null test.
    if (text == nullptr) return 0;
    // Case does not matter but the whole word does: "IPADDRESS" finds "IpAddress", while "int"
    // finds nothing.
    for (const auto& t : kTypes)
        if (ustrcmp(text, t.keyword) == 0) return t.tag;
    return 0;
}

// Prints one "name : value" line for each varbind of a successful response. For a failed one it
// prints the error, or nothing at all when showErrors is 0. The response stays the caller's.
void do_print_response(const snmp_request* response, int showErrors) {
    if (response == nullptr) return;
    // This dump comes in addition to the normal lines below, not in their place.
    if (tracing & 0x02) {
        printf("\nDisplay of SNMP response:\n");
        snmp_print_request(response);
        printf("\n");
    }
    if (response->error_status == 0) {
        for (uint32_t i = 0; i < response->varbind_count; i++) {
            // Both texts are heap memory that this loop has to free. Either may be null: a missing
            // name is left out, a missing value prints as ** NONE **, and free accepts null.
            char* name = snmp_oid_to_string(response->varbinds[i].name);
            char* value = snmp_value_to_string_format(response->varbinds[i].value, 0);
            if (name != nullptr) printf("%s : ", name);
            printf("%s\n", value != nullptr ? value : "** NONE **");
            free(name);
            free(value);
        }
    } else if (showErrors) {
        // SNMP counts the error index from 1, so 1 means the first varbind of the request and 0
        // names none.
        printf("Variable index %d caused error-status: %s (%d)\n", static_cast<int>(response->error_index),
               snmp_get_ptr_to_error_text(response->error_status), static_cast<int>(response->error_status));
    }
    // Pushes the lines out now; with standard output on a pipe or a file they would otherwise wait
    // in the buffer while the program goes on.
    fflush(stdout);
}
