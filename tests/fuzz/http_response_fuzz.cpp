// Fuzz target for the HTTP client's response reader: see http_message_fuzz.h.
#include "tests/fuzz/http_message_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checkMessage(wbs1::HttpReader::kResponse, data, size);
    return 0;
}
