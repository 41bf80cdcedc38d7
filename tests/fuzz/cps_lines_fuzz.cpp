// Fuzz target for the custom-provider server's receiving side: arbitrary
// bytes, cut into chunks as reads would bring them, go through the line
// reassembly and every message handler, and the rows of every event are
// built as the server builds a custom class's rows from a client's
// positional values (numbers, 64-bit numbers, local and UTF-8 texts).
// Beyond crashes and sanitizer reports it checks that
//   - chunked reassembly yields exactly the lines of the whole input;
//   - events parsed in parts as they arrive (parts of 64 bytes) hold
//     exactly what the same reads give when each line is parsed whole;
//   - every group, value and error text handed to the owner is a
//     terminated string;
//   - a row is built exactly when there are values for every raw column,
//     and a UTF-8 text column holds the client's bytes unchanged.
// The first input byte chooses the chunk sizes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "foundation/UTF8String.h"
#include "platform/baseservices/zvw.h"
#include "provider_server/CPCDataResponseXMLHandler.h"
#include "provider_server/CPS_Callbacks.h"
#include "provider_server/CPS_LineBuffer.h"
#include "provider_server/CPS_Socket.h"
#include "provider_server/CustomProviderServer.h"
#include "provider_server/CustomQueryClass.h"
#include "results/Metric.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"

namespace {

Metric* column(const char* name, RAW_METRIC_TYPE type) {
    Metric* m = new Metric();
    m->setVWRKName(name);
    m->setMetricName(name);
    m->setRawMetricType(type);
    m->setIsHidden(false);
    return m;
}

// A custom class of three raw columns and one derived one; never deleted,
// as a custom class ends the process's server when it goes.
CustomQueryClass* customClass(const char* dataFormat) {
    char app[] = "A";
    char group[] = "G";
    char client[] = "c";
    CustomQueryClass* queryClass = new CustomQueryClass(app, group, client, const_cast<char*>(dataFormat), group,
                                                        CustomProviderServer::provider());
    queryClass->addMetricObject(column("Name", STRING_DATA));
    queryClass->addMetricObject(column("Count", NUMERIC_DATA));
    queryClass->addMetricObject(column("Big", DELTA_DATA));
    Metric* sum = column("Sum", NUMERIC_DATA);
    sum->setArg1("Count");
    sum->setArg2("1");
    sum->setOp('+');
    queryClass->addMetricObject(sum);
    return queryClass;
}

void buildRows(instance* row) {
    static CustomQueryClass* utf8 = customClass("UTF-8");
    static CustomQueryClass* local = customClass("local");
    CustomProviderServer* server = CustomProviderServer::getCPS();
    if (server == nullptr) abort();
    bool complete = row->values.getCount() >= 3;
    for (CustomQueryClass* queryClass : {utf8, local}) {
        ResultInstance* result = server->buildResultInstance(row, queryClass);
        if ((result != nullptr) != complete) abort();
        if (result == nullptr) continue;
        ResultMetric* name = result->getMetric("Name");
        if (name == nullptr || !name->isUTF8String() || name->getUTF8StringData()->getUTF8Value() == nullptr) abort();
        if (queryClass == utf8 &&
            strcmp(name->getUTF8StringData()->getUTF8Value(), static_cast<const char*>(row->values.get(0))) != 0)
            abort();
        if (result->getMetric("Count") == nullptr || result->getMetric("Big") == nullptr) abort();
        delete result;
    }
}

class TouchingCallbacks : public CPS_Callbacks {
public:
    bool stopping() override { return false; }
    void attrGroupRegistered(char* group) override { sink_ += strlen(group); }
    void clientDisconnected(char* group) override { sink_ += strlen(group); }
    void setEventData(CPCDataResponseXMLHandler* event) override {
        std::string text;
        if (event->getAttrGroupName() != nullptr) text += event->getAttrGroupName();
        if (event->hasError()) text += std::string("!") + event->getErrorCode();
        const List& rows = event->getInstances();
        for (int i = 0; i < rows.getCount(); i++) {
            const instance* row = static_cast<const instance*>(rows.get(i));
            text += "\n";
            for (int v = 0; v < row->values.getCount(); v++)
                text += std::string(static_cast<const char*>(row->values.get(v))) + "|";
        }
        if (rows.getCount() > 0) buildRows(static_cast<instance*>(const_cast<void*>(rows.get(0))));
        events.push_back(text);
    }

    std::vector<std::string> events;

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
    UTL1_PutEnv("ZVW_TLG1=NONE >/dev/null");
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
    {
        CPS_Socket socket(&callbacks);
        socket.setMaxLineLength(4096);
        socket.setAnswerPartBytes(64);
        for (size_t at = 0; at < size; at += step) socket.receiveDetached(data + at, std::min(step, size - at));
    }
    // The same reads, each line parsed whole.
    TouchingCallbacks whole;
    {
        CPS_Socket socket(&whole);
        socket.setMaxLineLength(4096);
        socket.setAnswerPartBytes(CPS_LineBuffer::DEFAULT_MAX_LINE);
        for (size_t at = 0; at < size; at += step) socket.receiveDetached(data + at, std::min(step, size - at));
    }
    if (callbacks.events != whole.events) abort();
    return 0;
}
