// Fuzz target for the custom-provider server's receiving side: arbitrary
// bytes, cut into chunks as reads would bring them, go through the line
// reassembly and every message handler. Beyond crashes and sanitizer
// reports it checks that
//   - chunked reassembly yields exactly the lines of the whole input;
//   - every group, value and error text handed to the owner is a
//     terminated string.
// The first input byte chooses the chunk sizes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/baseservices/zvw.h"
#include "provider_server/CPCDataResponseXMLHandler.h"
#include "provider_server/CPS_Callbacks.h"
#include "provider_server/CPS_LineBuffer.h"
#include "provider_server/CPS_Socket.h"

namespace {

class TouchingCallbacks : public CPS_Callbacks {
public:
    bool stopping() override { return false; }
    void attrGroupRegistered(char* group) override { sink_ += strlen(group); }
    void clientDisconnected(char* group) override { sink_ += strlen(group); }
    void setEventData(CPCDataResponseXMLHandler* event) override {
        if (event->getAttrGroupName() != nullptr) sink_ += strlen(event->getAttrGroupName());
        if (event->hasError()) sink_ += strlen(event->getErrorCode());
        const List& rows = event->getInstances();
        for (int i = 0; i < rows.getCount(); i++) {
            const instance* row = static_cast<const instance*>(rows.get(i));
            for (int v = 0; v < row->values.getCount(); v++) sink_ += strlen(static_cast<const char*>(row->values.get(v)));
        }
    }

private:
    size_t sink_ = 0;
};

std::vector<std::string> wholeLines(const char* data, size_t size) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < size; i++) {
        if (data[i] != '\n') continue;
        lines.emplace_back(data + start, i - start);
        start = i + 1;
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Errors about bad messages are expected here by the million.
    UTL1_PutEnv("ZVW_TLG1=NONE");
    TLG1_Reconfigure();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size == 0) return 0;
    size_t step = (size_t)(input[0] % 64) + 1;
    const char* data = reinterpret_cast<const char*>(input + 1);
    size -= 1;

    CPS_LineBuffer buffer(1 << 20);
    std::vector<std::string> lines;
    for (size_t at = 0; at < size; at += step) {
        if (!buffer.append(data + at, std::min(step, size - at))) abort();
        std::string line;
        while (buffer.nextLine(&line)) lines.push_back(line);
    }
    if (lines != wholeLines(data, size)) abort();

    TouchingCallbacks callbacks;
    CPS_Socket socket(&callbacks);
    socket.setMaxLineLength(4096);
    for (size_t at = 0; at < size; at += step) socket.receiveDetached(data + at, std::min(step, size - at));
    return 0;
}
