// cp_rows_client: a client program built on the client interface library for
// the end-to-end tests. It registers one group and answers every data request
// for it with the rows of its command line, every task with 0, and ends on
// the agent's shutdown or a lost connection. A request start or stop is
// echoed as an event row: "start", the requestStartedID and each
// "name=value" pair; or "stop", the requestStartedID and the shutting-down
// flag.
//
//   cp_rows_client GROUP VERSION [ROW]...     ROW: values separated by '|'
//
// An argument @FILE stands for the rows of FILE, one a line.
//
// Exit status: 0 after a shutdown, 1 when it cannot connect or register.
// Built for UNIX and Windows.
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "client/cp.h"

namespace {

std::vector<std::string> split(const std::string& row) {
    std::vector<std::string> values;
    size_t at = 0;
    for (;;) {
        size_t bar = row.find('|', at);
        values.push_back(row.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
        if (bar == std::string::npos) return values;
        at = bar + 1;
    }
}

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

void sendEvent(std::vector<std::string> row, void* handle) {
    std::vector<char*> values;
    for (std::string& v : row) values.push_back(&v[0]);
    cp_SendEventData(values.data(), (int)values.size(), handle);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: cp_rows_client GROUP VERSION [ROW]...\n");
        return 2;
    }
    static char handle;
    std::vector<std::vector<std::string>> rows;
    for (int i = 3; i < argc; i++) {
        if (argv[i][0] != '@') {
            rows.push_back(split(argv[i]));
            continue;
        }
        std::ifstream file(argv[i] + 1);
        if (!file) {
            fprintf(stderr, "cp_rows_client: cannot read %s\n", argv[i] + 1);
            return 1;
        }
        for (std::string line; std::getline(file, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            rows.push_back(split(line));
        }
    }

    int rc = cp_OpenConnection();
    if (rc == 0) rc = cp_RegisterAttrGroup(argv[1], atoi(argv[2]), &handle);
    if (rc == 0) rc = cp_RegistrationComplete();
    if (rc != 0) {
        fprintf(stderr, "cp_rows_client: registration failed rc=%d\n", rc);
        cp_CloseConnection();
        return 1;
    }

    for (bool running = true; running;) {
        Request* request = nullptr;
        if (cp_WaitForRequest(&request) != 0 || request == nullptr) break;
        switch (request->type) {
        case CP_REQUEST_DATA:
            for (std::vector<std::string>& row : rows) {
                std::vector<char*> values;
                for (std::string& v : row) values.push_back(&v[0]);
                cp_SetAttributeValues(values.data(), (int)values.size(), request->id);
            }
            cp_SendData(request->id);
            break;
        case CP_REQUEST_TASK:
            cp_SendTaskRC(0, request->id);
            break;
        case CP_REQUEST_STARTED: {
            std::vector<std::string> echo = {"start", orEmpty(request->requestStartedID)};
            for (RequestInfo* i = request->requestInfo; i != nullptr; i = i->next)
                echo.push_back(std::string(orEmpty(i->name)) + "=" + orEmpty(i->value));
            sendEvent(echo, &handle);
            break;
        }
        case CP_REQUEST_STOPPED:
            sendEvent({"stop", orEmpty(request->requestStartedID), request->shuttingDown ? "true" : "false"}, &handle);
            break;
        case CP_REQUEST_SHUTDOWN:
            running = false;
            break;
        default:
            break;
        }
        cp_FreeRequest(request);
    }
    cp_CloseConnection();
    return 0;
}
