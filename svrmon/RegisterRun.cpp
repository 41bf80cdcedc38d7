#include "svrmon/RegisterRun.h"

#include <pthread.h>
#include <stdio.h>

#include "client/cp.h"
#include "foundation/HashMap.h"
#include "platform/baseservices/zvw.h"
#include "siebel/Settings.h"
#include "svrmon/ListingLimit.h"
#include "svrmon/ListingScanner.h"
#include "svrmon/ServerLogFollower.h"
#include "svrmon/ServerLogScanner.h"
#include "svrmon/SrvrmgrQuery.h"
#include "svrmon/SvrmonConfig.h"
#include "svrmon/SvrmonShared.h"
#include "svrmon/SystemCalls.h"
#include "svrmon/XsgUtil.h"

namespace {

std::string valueAt(const t_smgrListRow* row, int index) {
    const char* text = row->text[index];
    return text == nullptr ? "" : text;
}

// Sends values as one row of request id.
void setRow(const std::vector<std::string>& values, const char* id) {
    std::vector<char*> pointers;
    for (const std::string& value : values) pointers.push_back(const_cast<char*>(value.c_str()));
    cp_SetAttributeValues(pointers.data(), (int)pointers.size(), id);
}

// What a listing of the latest run gives: rows, or no listing.
enum { LISTING_ROWS = 0, LISTING_NONE = 1, LISTING_CUT = 2 };

// Parses query's latest output under cond_mutex, handing each row to onRow
// as it is read (xsgEachRow: no list of the whole listing is built), so
// that the listing costs one row beside the answer. A listing cut at its
// bounds is not parsed (its rows would be a part given as the whole).
int parseLatest(t_smgrQuery* query, void (*onRow)(const t_smgrListRow*, void*), void* user) {
    TLG1_BLOCK("parseLatest");
    MutexLock hold(&cond_mutex);
    TLG1_TRACE(TLG1_DETAIL1, "Analyzing <%s>.\n", query->readFile == nullptr ? "(null)" : query->readFile);
    int result = LISTING_CUT;
    if (!query->readFileCut) result = xsgEachRow(query->readFile, onRow, user) == 0 ? LISTING_ROWS : LISTING_NONE;
    if (result == LISTING_CUT)
        TLG1_TRACE(TLG1_ERROR, "The listing <%s> was cut at %d rows or %lld bytes; it is not sent.\n", query->readFile,
                   query->maxRows, ListingLimit(query->maxRows, query->maxBytes).maxBytes());
    return result;
}

// The answer of a request whose listing gave no rows.
void sendNoListing(int result, const char* id) {
    cp_SendError(result == LISTING_CUT ? siebel::LISTING_CUT : CP_STATE_ERROR, id);
}

// One answer being built: each row of the listing goes into the client
// library's answer as it is read.
struct Answer {
    const XsgHandles* h;
    t_smgrQuery* query;
    const char* id;
    int runningTasks;
    int sent;
};

void addRow(const t_smgrListRow* row, void* user) {
    TLG1_BLOCK("answerListing");
    Answer* a = static_cast<Answer*>(user);
    if (a->query == a->h->comps)
        setRow(xsgCompDetailValues(row, siebelNumVer), a->id);
    else if (a->query == a->h->tasks)
        setRow(xsgTaskDetailValues(row, siebelNumVer, siebelNumRel), a->id);
    else
        setRow(xsgServerValues(row, a->runningTasks), a->id);
    TLG1_TRACE(TLG1_DETAIL1, "Set data for recordNumber %d\n", a->sent);
    a->sent++;
}

// Rows that make an answer large enough that its memory goes back to the
// system once it is sent (a task listing of a busy server).
const int kLargeAnswerRows = 1000;

void answerListing(const XsgHandles* h, t_smgrQuery* query, const char* id) {
    TLG1_BLOCK("answerListing");
    const char* label = query == h->comps ? "comps" : (query == h->tasks ? "tasks" : "servers");
    Answer answer = {h, query, id, 0, 0};
    if (query == h->servers) {
        // Only the running-task total of the components listing.
        num_server_active_tasks = 0;
        int result = parseLatest(h->comps, nullptr, nullptr);
        if (result != LISTING_ROWS) {
            TLG1_TRACE(TLG1_ERROR, "List Siebel comps detail failed.\n");
            sendNoListing(result, id);
            return;
        }
        answer.runningTasks = num_server_active_tasks;
    }
    int result = parseLatest(query, addRow, &answer);
    if (result != LISTING_ROWS) {
        TLG1_TRACE(TLG1_ERROR, "List Siebel %s detail failed.\n", label);
        // Drops whatever rows the answer holds.
        sendNoListing(result, id);
        return;
    }
    TLG1_TRACE(TLG1_DETAIL1, "Sending %d data records via cp_SendData.\n", answer.sent);
    num_server_active_tasks = 0;
    if (answer.sent > 0)
        cp_SendData(id);
    else
        cp_SendError(CP_STATE_ERROR, id);
    if (answer.sent >= kLargeAnswerRows) xsgReleaseFreeMemory();
}

void answerCompName(const char* id) {
    TLG1_BLOCK("answerCompName");
    int sent = 0;
    MutexLock hold(&comp_srvrlog_mutex);
    if (nameHashMap != nullptr) {
        TLG1_TRACE(TLG1_DETAIL1, "Component name hash table contains %d entries.\n", nameHashMap->getCount());
        HashMapIterator it = nameHashMap->iterator();
        while (it.hasNext()) {
            it.next();
            const srvrLogRec* record = static_cast<const srvrLogRec*>(it.getData());
            TLG1_TRACE(TLG1_DETAIL1, "Component Name: %s\n", record->compName);
            TLG1_TRACE(TLG1_DETAIL1, "PID: %s\n", record->pid);
            TLG1_TRACE(TLG1_DETAIL1, "Siebel taskID: %s\n", record->sblTaskID);
            setRow({record->compName == nullptr ? "" : record->compName, record->pid}, id);
            sent++;
        }
    }
    hold.unlock();
    if (sent > 0) {
        cp_SendData(id);
    } else {
        TLG1_TRACE(TLG1_DETAIL1, "Component name hash table is empty.\n");
        cp_SendError(CP_STATE_ERROR, id);
    }
}

}  // namespace

std::vector<std::string> xsgCompDetailValues(const t_smgrListRow* row, int numVer) {
    std::vector<std::string> values;
    for (int i = 0; i < 7; i++) values.push_back(valueAt(row, i));
    if (numVer == 6) values[3] = "N/A";
    return values;
}

std::vector<std::string> xsgTaskDetailValues(const t_smgrListRow* row, int numVer, int numRel) {
    std::vector<std::string> values;
    for (int i = 0; i < 11; i++) values.push_back(valueAt(row, i));
    // An empty TK_PID column comes as a blank.
    if (values[4].empty() || values[4][0] == ' ') values[4] = "-1";
    char key[XSG_BUFFER_SIZE] = "";
    xsgAppendAll(key, values[4].c_str());
    xsgAppendAll(key, ":");
    xsgAppendAll(key, values[1].c_str());
    xsgAppendAll(key, ":");
    xsgAppendAll(key, values[3].c_str());
    values[9] = key;
    if (numVer == 6) {
        values[6] = values[7] = values[8] = "N/A";
    } else if (numVer == 7 && numRel != 7 && numRel != 8) {
        values[8] = "N/A";
    }
    return values;
}

std::vector<std::string> xsgServerValues(const t_smgrListRow* row, int runningTasks) {
    std::vector<std::string> values;
    for (int i = 0; i < 7; i++) values.push_back(valueAt(row, i));
    values.push_back(std::to_string(runningTasks));
    values.push_back("");
    return values;
}

void* xsgRegisterRun(void* argument) {
    TLG1_ENTER("xsgRegisterRun");
    const XsgHandles* h = static_cast<const XsgHandles*>(argument);
    struct Group {
        const char* name;
        int version;
        void* handle;
    } groups[] = {{"Comp_Detail", 1, h->comps}, {"Task_Detail", 2, h->tasks}, {"Siebel_Server", 3, h->servers},
                  {"Comp_Name", 4, h->compName}};

    cp_OpenConnection();
    for (const Group& group : groups) {
        TLG1_TRACE(TLG1_DETAIL1, "cp_RegisterAttrGroup: attrgroup=%s handle=%p", group.name, group.handle);
        cp_RegisterAttrGroup(group.name, group.version, group.handle);
    }
    cp_RegistrationComplete();
    if (return_code != 0) {
        TLG1_TRACE(TLG1_ERROR, "Sending configuration Event ERROR for all workspaces: <%d>", return_code);
        for (const Group& group : groups) cp_SendEventError(return_code, group.handle);
    }
    xsgRegistrationDone();

    for (;;) {
        Request* request = nullptr;
        cp_WaitForRequest(&request);
        if (request == nullptr) {
            // No memory for a request record: nothing can be answered any more.
            xsgSignalShutdown();
            break;
        }
        if (request->type == CP_REQUEST_DATA) {
            if (return_code != 0) {
                TLG1_TRACE(TLG1_ERROR, "Sending ERROR to agent: <%d>", return_code);
                cp_SendError(return_code, request->id);
            } else if (request->handle == h->compName) {
                answerCompName(request->id);
            } else if (request->handle == h->comps || request->handle == h->tasks ||
                       request->handle == h->servers) {
                answerListing(h, static_cast<t_smgrQuery*>(request->handle), request->id);
            }
        } else if (request->type == CP_REQUEST_SHUTDOWN) {
            xsgSignalShutdown();
            TLG1_TRACE(TLG1_ERROR, "Custom DP client shutting down.\n");
            cp_FreeRequest(request);
            break;
        }
        cp_FreeRequest(request);
    }
    return nullptr;
}
