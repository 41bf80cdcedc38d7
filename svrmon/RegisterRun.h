// The registration and request thread of svrmon: declares the four attribute
// groups to the agent, reports a configuration code, and answers each data
// request from the latest srvrmgr listings and the component-process map.
#pragma once

#include <string>
#include <vector>

struct t_smgrListRow;
struct t_smgrQuery;

// The four group handles; the query records are owned by main.
struct XsgHandles {
    t_smgrQuery* comps;
    t_smgrQuery* tasks;
    t_smgrQuery* servers;
    void* compName;  // a distinct address of its own
};

// The thread function (argument: XsgHandles*); returns when the agent says
// shutdown or the connection is lost, after waking the other threads.
void* xsgRegisterRun(void* handles);

// Values of one row as sent, by the rules of each group.
std::vector<std::string> xsgCompDetailValues(const t_smgrListRow* row, int numVer);
std::vector<std::string> xsgTaskDetailValues(const t_smgrListRow* row, int numVer, int numRel);
std::vector<std::string> xsgServerValues(const t_smgrListRow* row, int runningTasks);
