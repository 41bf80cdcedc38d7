// Fuzz target for the CIM export listener's reading of a request: the body
// of a request that reached the listener (the HTTP framing is the
// http_request target's) from the CIM server's address, on the listener's
// path, goes through the CIM query class's service routine, as the listener
// calls it, into an event. Beyond crashes and sanitizer reports it checks
// that
//   - every request is answered: 200 with an ExportIndication response of
//     the declared length, or 400 with the CIM error of a request that is
//     not well-formed or not a whole export request;
//   - a request yields at most one event, never one when it is refused, and
//     an event has one value per column.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "foundation/ListElement.h"
#include "platform/baseservices/zvw.h"
#include "platform/http/wbs1_internal.h"
#include "query_classes/cim/CIMQueryClass.h"
#include "results/Metric.h"
#include "results/ResultInstance.h"

namespace {

// An indication class whose events are counted instead of sent.
class Catcher : public CIMQueryClass {
public:
    Catcher() : CIMQueryClass("KZYAGENT", "Alerts", "root/cimv2", "Test_Alert") {
        setIndicationFilter("SELECT * FROM Test_Alert");
        const char* names[] = {"Message", "Severity", "Source"};
        const RAW_METRIC_TYPE types[] = {STRING_DATA, NUMERIC_DATA, STRING_DATA};
        for (int i = 0; i < 3; i++) {
            Metric* m = new Metric();
            m->setVWRKName(names[i]);
            m->setMetricName(names[i]);
            m->setRawMetricType(types[i]);
            m->setIsKey(i == 2);
            addMetricObject(m);
        }
    }
    bool sendEventDataToEGN(ResultInstance* row) override {
        if (row->getActualMetricCount() != getMetricCount()) abort();
        events++;
        delete row;
        return true;
    }
    int events = 0;
};

Catcher* catcher() {
    static Catcher* made = [] {
        Catcher* c = new Catcher();
        c->indications().gate().open("host", "CIMListener-1", false);
        c->indications().gate().setServer("127.0.0.1");
        return c;
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    UTL1_PutEnv("ZVW_TLG1=NONE >/dev/null");  // refused requests are the normal case here
    TLG1_Reconfigure();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Catcher* queryClass = catcher();
    WBS1_exchange_rec request;
    request.listenerSide = true;
    request.inBody.assign(reinterpret_cast<const char*>(data), size);
    static const std::string path = "///" + queryClass->indications().gate().path();
    WBS1_request_struct call = {&request, queryClass, "POST", path.c_str(), request.inHeaders.view(), "127.0.0.1", 0};
    int before = queryClass->events;
    CIMQueryClass::indication_service(&call);
    int events = queryClass->events - before;
    if (!request.responded || events > 1) abort();
    if (request.responseStatus == 400) {
        if (events != 0 || (request.responseHeaders != "CIMError: request-not-well-formed\r\n" &&
                            request.responseHeaders != "CIMError: request-not-valid\r\n"))
            abort();
    } else if (request.responseStatus == 200) {
        if (!request.entityDeclared || request.entityLength != request.outBody.size() ||
            request.outBody.find("<EXPMETHODRESPONSE NAME=\"ExportIndication\">") == std::string::npos)
            abort();
    } else {
        abort();
    }
    return 0;
}
