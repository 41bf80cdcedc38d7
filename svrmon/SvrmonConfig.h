// svrmon's configuration: read once from the environment by main. A problem
// is recorded as a numeric code (return_code) that the request thread reports
// to the agent; only a missing product home stops the program.
#pragma once

#include <string>

#include "siebel/Settings.h"
#include "siebel/SrvrmgrCommand.h"

// The configuration error code (siebel::ConfigCode), 0 when usable. Written
// by main (and by the command building for 1011) before the threads start.
extern int return_code;
// First three parts of XSG_SIEBEL_VERSION (0 when absent).
extern int siebelNumVer;
extern int siebelNumRel;
extern int siebelNumMod;

// The rows of a srvrmgr listing read at most, by default: more than the
// tasks of the largest enterprise's server; and the most that may be asked.
enum { XSG_DEFAULT_MAX_ROWS = 100000, XSG_LARGEST_MAX_ROWS = 1000000 };
// The bytes of a srvrmgr listing kept on disk at most, by default: more than
// the largest enterprise's task listing (about 25 MB for 100,000 tasks); and
// the least and most that may be asked.
const long long XSG_DEFAULT_MAX_BYTES = 64LL * 1024 * 1024;
const long long XSG_SMALLEST_MAX_BYTES = 64LL * 1024;
const long long XSG_LARGEST_MAX_BYTES = 4LL * 1024 * 1024 * 1024;

// The Siebel settings (unset ones empty) and svrmon's own.
struct SvrmonConfig : siebel::Settings {
    std::string instanceName;   // XSG_INSTANCE_NAME
    std::string productHome;    // QUILLANHOME (Windows: QUILLAN_HOME or the registry)
    // XSG_SU_PROGRAM: the program that runs srvrmgr as its owner, default
    // "su" (found through PATH); test installations name a stand-in.
    std::string suProgram;
    int pollSeconds = 900;
    // XSG_SRVRMGR_MAX_ROWS: the rows of one srvrmgr listing that are read.
    int maxRows = XSG_DEFAULT_MAX_ROWS;
    // XSG_SRVRMGR_MAX_BYTES: the bytes of one srvrmgr listing that are kept.
    long long maxBytes = XSG_DEFAULT_MAX_BYTES;
};

// Reads the variables (unset ones, and values that could not be read, as
// empty text: siebel::settingText) and traces them as read, the password
// masked. False when the product home is unset or empty.
bool xsgReadConfiguration(SvrmonConfig* config);

// The configuration code of config (checks in table order, the last failing
// one wins; 1013 for a gateway-only configuration), with the traces of the
// monitoring mode. 0 when usable.
int xsgCheckConfiguration(const SvrmonConfig& config);

// Says once, in the trace and on standard error, when config names a
// server that its install root does not hold (siebel::missingServer): its
// log is never found and srvrmgr lists nothing of it. No code: the tables
// keep what srvrmgr answers. Nothing on Windows, where the server's files
// lie under the install root itself.
void xsgReportMissingServer(const SvrmonConfig& config);

// Poll interval in seconds from the XSG_SRVRMGR_POLL_MINUTES text (null or
// empty: 900; below 5 minutes or not a number: 900).
int xsgPollSeconds(const char* minutes);

// The rows of a listing read at most, from the XSG_SRVRMGR_MAX_ROWS text
// (null or empty: 100000; not a whole number from 1 to 1000000: 100000).
int xsgMaxRows(const char* rows);

// The bytes of a listing kept at most, from the XSG_SRVRMGR_MAX_BYTES text
// (null or empty: 67108864; not a whole number from 65536 to 4294967296:
// 67108864).
long long xsgMaxBytes(const char* bytes);

// Splits a version text such as "7.7.1" into version, release and (when
// numMod is given) modification numbers (siebel::splitVersion), traced; a
// part that is absent gives 0.
void xsgSplitVersion(const char* version, int* numVer, int* numRel, int* numMod = nullptr);

// Why no command could be built for query: the first setting whose value
// the command line or srvrmgr's input cannot carry by the quoting's rule
// ("XSG_SIEBEL_ADMINPASSWORD holds a control character ..."), else that it
// would pass 384 characters.
std::string xsgCommandProblem(const SvrmonConfig& config, const char* query, siebel::Quoting quoting);
