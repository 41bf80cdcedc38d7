// The program's entry: arguments text, debug switch, verb dispatch, usage.
#include "cmdexec/Actions.h"
#include "cmdexec/Messages.h"
#include "cmdexec/Runtime.h"
#include "cmdexec/SystemCalls.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

namespace cmdexec {

namespace {

// "-d" and "-debug" on UNIX, "/d" and "/debug" on Windows.
const std::string DEBUG_SWITCH = std::string(1, SWITCH_PREFIX) + "d";
const std::string DEBUG_SWITCH_LONG = std::string(1, SWITCH_PREFIX) + "debug";
// The usage asked for: printed once, exit 0.
const char* const HELP_SWITCH = "--help";

// Verbs, subcommands and debug switches are compared through this, so their case does not matter:
// "SERVER Start" works like "server start".
bool same(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// A word with a control character: a line feed in an operand would become a
// second srvrmgr command on its standard input.
bool hasControlCharacter(const char* word) {
    // Read as unsigned because char may be signed: a UTF-8 byte such as 0xC3 would then be
    // negative, fall below 0x20 and be refused as a control character. Tabs are refused too.
    for (const unsigned char* c = (const unsigned char*)word; *c != '\0'; c++)
        if (*c < 0x20 || *c == 0x7f) return true;
    return false;
}

// Echoes the command line and the syntax to standard output, and writes the same text without the
// examples to the file TASKLOGNAME names, if it is set. It sets no exit code; callers choose it.
void usage(int argc, char** argv) {
    std::string words;
    for (int i = 0; i < argc; ++i) words += std::string(argv[i]) + " ";
    std::string c(1, SWITCH_PREFIX);
    std::string lines[] = {
        "cmdexec [ " + c + "debug ] gateway { start | stop }\n",
        "cmdexec [ " + c + "debug ] server  { start | stop }\n",
        "cmdexec [ " + c + "debug ] comp { startup | shutdown } <component_alias>\n",
        "cmdexec [ " + c + "debug ] compgrp { online | offline } <component_alias>\n",
        "cmdexec [ " + c + "debug ] task    start <component_name> [ <task_parms> ]\n",
        "cmdexec [ " + c + "debug ] task    { pause | resume | stop } <task_ID>\n",
        "cmdexec [ " + c + "debug ] broker  { start | stop }\n",
        "cmdexec [ " + c + "debug ] archivedLog delete { <logToDelete> | * }\n",
        "cmdexec [ " + c + "debug ] srvrmgr <parameters>\n",
        "cmdexec Help\n",
    };
    std::string out = words + "\n\nCommand usage:\n\n";
    for (const std::string& line : lines) out += line;
    // Copied before the examples are added, so the task log does not get them.
    std::string log = out;
    out += "\nExample: cmdexec server start          [Starts the application server.]\n";
    out += "Example: cmdexec archivedLog delete *  [Deletes all archived log directories.]\n";
    out += "Example: cmdexec /d srvrmgr \"/s OtherServer /q /c \\\"offline compgrp eChannel\\\"\"\n";
    // The text begins with the words of the command line, which may hold a password, so both
    // copies are masked before they are written.
    std::string masked = maskSecrets(out);
    fputs(masked.c_str(), stdout);
    fflush(stdout);
    const char* taskLog = getenv("TASKLOGNAME");
    if (taskLog && *taskLog) {
        FILE* f = openWrittenFile(taskLog, "w");
        if (f) {
            fputs(maskSecrets(log).c_str(), f);
            fclose(f);
        }
    }
}

}  // namespace

int cmdexecMain(int argc, char** argv) {
    // The command line is joined with single blanks, for example "cmdexec server start". It is
    // copied out and buffer emptied because the actions use that shared string themselves.
    buffer.clear();
    for (int i = 0; i < argc; ++i) {
        if (i) buffer += ' ';
        buffer += argv[i];
    }
    const std::string arguments = buffer;
    buffer.clear();

    // Has to come before the switch handling: where the prefix is "-", --help would count as an
    // unknown switch and end with RC_USAGE. The match is exact in case, and no other word may
    // follow.
    if (argc == 2 && strcmp(argv[1], HELP_SWITCH) == 0) {
        usage(argc, argv);
        return RC_OK;
    }

    // Covers every operand before any action runs. The program's own name is left out.
    for (int i = 1; i < argc; ++i) {
        if (hasControlCharacter(argv[i])) {
            usage(argc, argv);
            return RC_USAGE;
        }
    }

    // n is 1 when a debug switch was given, else 0, and shifts every index below. For "cmdexec -d
    // server start" argc is 4 and n is 1, so the verb is argv[2], the subcommand argv[3], and argc
    // equals n + 3.
    int n = 0;
    int result = 0;
    if (argc >= 2 && argv[1][0] == SWITCH_PREFIX) {
        if (same(argv[1], DEBUG_SWITCH.c_str()) || same(argv[1], DEBUG_SWITCH_LONG.c_str())) {
            debug = 1;
            std::string echo;
            for (int i = 0; i < argc; ++i) echo += std::string(" ") + argv[i];
            fputs(maskSecrets(echo + "\n").c_str(), stdout);
            n = 1;
        } else {
            usage(argc, argv);
            result = RC_USAGE;
        }
    }
    // Guarantees that argv[n + 1] exists before it is read as the verb.
    if (argc < n + 2) {
        usage(argc, argv);
        return RC_USAGE;
    }
    const char* verb = argv[n + 1];
    // Empty and not null when absent, because same passes it to strcasecmp; an empty word matches
    // no subcommand.
    const char* sub = argc > n + 2 ? argv[n + 2] : "";
    auto bad = [&]() {
        usage(argc, argv);
        return RC_USAGE;
    };
    // Logs the exit code unless that was done already or no trace file has been named, then passes
    // the code through.
    auto done = [&](int rc) {
        if (!rcLogged() && !traceFileName.empty()) logRc(rc);
        return rc;
    };

    if (same(verb, "Gateway")) {
        // The count must match exactly, so surplus words bring up the usage and are not ignored.
        if (argc != n + 3) return bad();
        if (same(sub, "Start")) {
            StartGateway(arguments);
        } else if (same(sub, "Stop")) {
            StopGateway(arguments);
        } else {
            return bad();
        }
        return done(result);
    }
    if (same(verb, "Server")) {
        if (argc != n + 3) return bad();
        if (same(sub, "Start")) return done(StartServer(arguments));
        if (same(sub, "Stop")) return done(StopServer(arguments));
        return bad();
    }
    if (same(verb, "Comp")) {
        if (argc != n + 4) return bad();
        if (same(sub, "Startup")) return done(StartupComp(argv[n + 3], arguments));
        if (same(sub, "Shutdown")) return done(ShutdownComp(argv[n + 3], arguments));
        return bad();
    }
    if (same(verb, "CompGrp")) {
        if (argc != n + 4) return bad();
        if (same(sub, "Online")) return done(OnlineCompGrp(argv[n + 3], arguments));
        if (same(sub, "Offline")) return done(OfflineCompGrp(argv[n + 3], arguments));
        return bad();
    }
    if (same(verb, "Task")) {
        // Start is tried ahead of the general count check because it alone takes an optional fifth
        // word, the task parameters; nullptr stands for none.
        if (same(sub, "Start") && argc == n + 4) return done(StartTask(argv[n + 3], nullptr, arguments));
        if (same(sub, "Start") && argc == n + 5) return done(StartTask(argv[n + 3], argv[n + 4], arguments));
        if (argc != n + 4) return bad();
        if (same(sub, "Pause")) return done(PauseTask(argv[n + 3], arguments));
        if (same(sub, "Resume")) return done(ResumeTask(argv[n + 3], arguments));
        if (same(sub, "Stop")) return done(StopTask(argv[n + 3], arguments));
        return bad();
    }
    if (same(verb, "Broker")) {
        if (argc != n + 3) return bad();
        if (same(sub, "Start")) {
            // The return value can be dropped: StartBroker and StopBroker return only 0 and leave
            // through finish otherwise, and result is still 0 here.
            StartBroker(arguments);
        } else if (same(sub, "Stop")) {
            StopBroker(arguments);
        } else {
            return bad();
        }
        return done(result);
    }
    if (same(verb, "ArchivedLog")) {
        // The count is tested first so that argv[n + 3] exists when the operand is checked on the
        // next line.
        if (argc < n + 4 || !same(sub, "Delete")) return bad();
        if (!archiveOperandAcceptable(argv[n + 3])) return bad();
        if (argc == n + 4) return done(DeleteArchivedLog(argv[n + 3], nullptr, arguments));
        if (argc == n + 5) return done(DeleteArchivedLog(argv[n + 3], argv[n + 4], arguments));
        return bad();
    }
    if (same(verb, "Srvrmgr")) {
        // Length of everything in arguments before the srvrmgr parameters, one blank after each
        // word included. For "cmdexec -d srvrmgr /c x" it is 8 + 3 + 8 = 19, which leaves "/c x".
        size_t skip = std::string(argv[0]).size() + 1 + (n ? std::string(argv[1]).size() + 1 : 0) +
                      std::string(verb).size() + 1;
        // Without parameters skip is one past the end ("cmdexec srvrmgr" has 15 characters and
        // skip is 16), where substr would throw; the test yields an empty string instead.
        std::string rest = skip < arguments.size() ? arguments.substr(skip) : std::string();
        return done(Srvrmgr(rest));
    }
    return bad();
}

}  // namespace cmdexec
