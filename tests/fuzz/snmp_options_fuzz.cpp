// Fuzz target for the SNMP engine's command-line options and hex-text
// converter: the input's lines are the arguments (the first byte chooses the
// role), and the whole input is also read as hex text. Checks that the parser
// returns an index inside the arguments, 0 or -1, and that the converter
// never writes past the bytes it was asked for.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "snmp_dp/engine/snmp_config.h"
#include "snmp_dp/engine/snmp_dump.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

// The variables the parser sets point into the arguments: forget them.
void forget() {
    host_p = community_p = contextName_p = user_p = pass_p = cmd_p = nullptr;
    tracing = dolog = non_repeaters = 0;
    resp_timeout = 6;
    max_retries = 2;
    max_repetitions = 25;
    snmp_port = 161;
    do_traps = short_usage = 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = freopen("/dev/null", "w", stdout) != nullptr;
    check(quiet);
    if (size == 0 || size > 2048) return 0;
    int role = data[0] % 4;
    std::vector<std::string> words = {"probe"};
    std::string word;
    for (size_t i = 1; i < size; i++) {
        if (data[i] == '\n') {
            words.push_back(word);
            word.clear();
        } else if (data[i] != '\0') {
            word += static_cast<char>(data[i]);
        }
    }
    words.push_back(word);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    int rc = snmp_config_parse_options(role, argc, argv.data());
    check(rc == -1 || (rc >= 0 && rc < argc));
    check(snmp_port >= 1);
    if (rc == -1) snmp_config_usage_options(role);
    forget();

    std::string hexText(reinterpret_cast<const char*>(data), size);
    int count = data[0] % 40;
    std::vector<uint8_t> out(count + 1, 0xAA);
    int hex = convert_string_to_hex(out.data(), hexText.c_str(), count);
    check(hex >= -2 && hex <= 1);
    check(out[count] == 0xAA);
    return 0;
}
