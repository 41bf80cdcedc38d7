// bench_cpclient: a collector built on the client library for the
// benchmarks. It registers one group per argument GROUP:ROWS and answers
// every data request for a group with ROWS rows of 11 columns, shaped like
// a task listing; every task with 0. Ends on the agent's shutdown.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "client/cp.h"

namespace {

// pointers holds, row by row, the addresses of the characters in rows, so rows must stay unchanged
// once fill() has run.
struct Group {
    std::string name;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::vector<char*>> pointers;
};

void fill(Group* g, long count) {
    static const char* const comps[] = {"SCCObjMgr_enu", "EAIObjMgr_enu", "WfProcMgr", "SRBroker", "ServerMgr"};
    static const char* const states[] = {"Running", "Running", "Running", "Paused", "Completed"};
    for (long r = 0; r < count; r++) {
        // k picks component and state together, so each fifth row is ServerMgr, Completed and
        // Done. Row 1234 has k = 4, the numbers 2234 and 21234, and Session 257.
        int k = (int)(r % 5);
        g->rows.push_back({"task" + std::to_string(r), "SRV1", comps[k], std::to_string(1000 + r),
                           std::to_string(20000 + r), states[k], "Session " + std::to_string(r % 977),
                           std::to_string(r % 7), "2026-12-14 12:00:0" + std::to_string(r % 10),
                           std::to_string(r % 100), k == 4 ? "Done" : "Processing commands"});
    }
    // A second pass, because push_back may move the rows, and short strings keep their characters
    // inside the moved object.
    for (auto& row : g->rows) {
        std::vector<char*> p;
        for (std::string& v : row) p.push_back(&v[0]);
        g->pointers.push_back(p);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Sized once and never grown: the address of each Group is registered as its handle and comes
    // back in the requests.
    std::vector<Group> groups((size_t)(argc > 1 ? argc - 1 : 0));
    for (int i = 1; i < argc; i++) {
        const char* colon = strchr(argv[i], ':');
        if (colon == nullptr) {
            fprintf(stderr, "usage: bench_cpclient GROUP:ROWS...\n");
            return 2;
        }
        groups[i - 1].name.assign(argv[i], (size_t)(colon - argv[i]));
        // atol() gives 0 for text without digits, which makes a group with no rows.
        fill(&groups[i - 1], atol(colon + 1));
    }
    int rc = cp_OpenConnection();
    for (Group& g : groups)
        if (rc == 0) rc = cp_RegisterAttrGroup(g.name.c_str(), 1, &g);
    if (rc == 0) rc = cp_RegistrationComplete();
    if (rc != 0) {
        fprintf(stderr, "bench_cpclient: registration failed rc=%d\n", rc);
        cp_CloseConnection();
        return 1;
    }
    for (bool running = true; running;) {
        Request* request = nullptr;
        // A failed wait or a null request ends the loop like a shutdown, with exit status 0.
        if (cp_WaitForRequest(&request) != 0 || request == nullptr) break;
        if (request->type == CP_REQUEST_DATA) {
            Group* g = static_cast<Group*>(request->handle);
            if (g != nullptr)
                for (auto& p : g->pointers) cp_SetAttributeValues(p.data(), (int)p.size(), request->id);
            // Sent even when no row was added, so that a request for an empty group is answered
            // too.
            cp_SendData(request->id);
        } else if (request->type == CP_REQUEST_TASK) {
            cp_SendTaskRC(0, request->id);
        } else if (request->type == CP_REQUEST_SHUTDOWN) {
            // A flag and not a break, so that the shutdown request is still freed below.
            running = false;
        }
        cp_FreeRequest(request);
    }
    cp_CloseConnection();
    return 0;
}
