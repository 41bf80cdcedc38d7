// Listing scan: svrmon's srvrmgr listing scanner over a task listing of
// --rows rows (11 columns, as svrmon asks for them), against awk cutting
// the same file into the same fields, with `wc -l` as the floor.
//
// Listing memory: svrmon's request thread (xsgRegisterRun, the client
// library) answering Task_Detail from a task listing of --answer-rows rows
// (99,995 as the demonstration's largest scenario) to a stand-in agent that
// reads and drops the answer: the resident memory it takes while it answers
// (its peak) and what it still holds after three answers, against the
// answer's own size, the one thing it must hold whole.
//
//   bench_listing [--rows=20000] [--runs=5] [--awk=awk] [--answer-rows=99995]
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "bench/BenchSupport.h"
#include "client/cp.h"
#include "svrmon/ListingScanner.h"
#include "svrmon/RegisterRun.h"
#include "svrmon/SrvrmgrQuery.h"
#include "svrmon/SvrmonConfig.h"
#include "svrmon/SvrmonShared.h"
#include "svrmon/SystemCalls.h"
#include "tests/support/Loopback.h"

namespace {

const char kCommand[] =
    "list tasks for server SRV1 show SV_NAME,CC_ALIAS,CG_ALIAS,TK_TASKID,TK_PID,TK_DISP_RUNSTATE,"
    "TK_LABEL,TK_PARENT_TASKNUM,TK_PING_TIME,TK_PARENT_TASKNUM,TK_STATUS";
const char* const kHeader[] = {"SV_NAME",      "CC_ALIAS",         "CG_ALIAS",          "TK_TASKID",
                               "TK_PID",       "TK_DISP_RUNSTATE", "TK_LABEL",          "TK_PARENT_TASKNUM",
                               "TK_PING_TIME", "TK_PARENT_TASKNUM", "TK_STATUS"};
const int kWidths[] = {12, 20, 16, 10, 10, 18, 20, 18, 20, 18, 30};
const int kColumns = 11;

std::string pad(const std::string& text, int width) {
    std::string cell = text.substr(0, (size_t)width);
    return cell + std::string((size_t)width - cell.size(), ' ') + "  ";
}

// What srvrmgr prints for the task listing of a busy server.
std::string listing(long rows) {
    static const char* const comps[] = {"SCCObjMgr_enu", "EAIObjMgr_enu", "WfProcMgr", "SRBroker", "ServerMgr"};
    static const char* const groups[] = {"CallCenter", "EAI", "Workflow", "System", "System"};
    static const char* const states[] = {"Running", "Running", "Running", "Paused", "Completed"};
    std::string text =
        "Siebel Server Manager, Version 8.1.1 [21112] LANG_INDEPENDENT\n\n"
        "Connected to 1 server(s) out of a total of 1 server(s) in the enterprise\n\n";
    text += std::string("srvrmgr:SRV1> ") + kCommand + "\n\n";
    for (int c = 0; c < kColumns; c++) text += pad(kHeader[c], kWidths[c]);
    text += "\n";
    for (int c = 0; c < kColumns; c++) text += std::string((size_t)kWidths[c], '-') + "  ";
    text += "\n";
    for (long r = 0; r < rows; r++) {
        int k = (int)(r % 5);
        std::string cells[kColumns] = {"SRV1",
                                       comps[k],
                                       groups[k],
                                       std::to_string(1000 + r),
                                       std::to_string(20000 + r),
                                       states[k],
                                       k == 1 ? "" : "Session " + std::to_string(r % 977),
                                       std::to_string(r % 7),
                                       "2026-12-14 12:" + std::to_string(10 + r % 50) + ":0" + std::to_string(r % 10),
                                       std::to_string(r % 7),
                                       k == 4 ? "Done" : "Processing commands"};
        for (int c = 0; c < kColumns; c++) text += pad(cells[c], kWidths[c]);
        text += "\n";
    }
    text += "\n" + std::to_string(rows) + " rows returned.\n\nsrvrmgr:SRV1> \nDisconnecting from SRV1.\n";
    return text;
}

// Runs argv with standard output to /dev/null; false unless it exits 0.
bool run(const std::vector<std::string>& args) {
    testsupport::Launch launch;
    launch.outputFile = "/dev/null";
    return testsupport::run(args, launch).status == 0;
}

// Resident memory of this process in kB: now, or at its peak since the last
// resetPeak.
long residentKb() { return bench::procStatus(getpid(), "VmRSS"); }
long peakKb() { return bench::procStatus(getpid(), "VmHWM"); }
void resetPeak() {
    FILE* f = fopen("/proc/self/clear_refs", "we");
    if (f != nullptr) {
        fputs("5", f);
        fclose(f);
    }
}

// Reads one line from fd and drops it: its length, the rows in it
// ("<in><al>" each); -1 when the connection ended first.
long long dropLine(int fd, long* rows) {
    static const char kRow[] = "<in><al>";
    const size_t n = sizeof kRow - 1;
    std::string tail;  // the last bytes of the previous chunk, for a row mark cut in two
    long long length = 0;
    *rows = 0;
    char chunk[65536];
    for (;;) {
        ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) return -1;
        std::string text = tail + std::string(chunk, (size_t)got);
        for (size_t at = text.find(kRow); at != std::string::npos; at = text.find(kRow, at + n)) ++*rows;
        const char* newline = static_cast<const char*>(memchr(chunk, '\n', (size_t)got));
        if (newline != nullptr) return length + (newline - chunk);
        length += got;
        tail = text.size() > n - 1 ? text.substr(text.size() - (n - 1)) : text;
    }
}

// The request thread answering Task_Detail three times from the listing at
// path of rows rows, then once from the listing at smallPath of smallRows
// rows: before, peak and held in kB (held after the third answer, and after
// the small one), the answer's length in bytes. False when a run failed.
bool answerMemory(const char* path, long rows, const char* smallPath, long smallRows, long* before, long* peak,
                  long* held, long* heldAfterSmall, long long* answer) {
    int port = 0;
    testsupport::LoopbackSocket listener = testsupport::listenLoopback(&port, 1);
    if (listener == testsupport::kNoSocket) return false;
    static t_smgrQuery queries[XSG_QUERY_COUNT];
    static XsgHandles handles = {&queries[0], &queries[1], &queries[2], &handles};
    siebelNumVer = 8;
    siebelNumRel = 1;
    return_code = 0;
    xsgSetUpMemory();  // as svrmon's main does
    xsgHoldEventErrors();
    {
        MutexLock hold(&cond_mutex);
        queries[XSG_QUERY_TASKS].readFile = path;
    }
    cp_setPort(port);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, xsgRegisterRun, &handles) != 0) return false;
    int fd = accept(listener, nullptr, nullptr);
    long seen = 0;
    bool ok = fd >= 0 && dropLine(fd, &seen) > 0;  // the registration
    auto ask = [&](const char* group, long* got) {
        std::string request = std::string("<dataRequest id=\"1\" requestStartedID=\"0\"><attrGroup name=\"") +
                              group + "\"/></dataRequest>\n";
        return send(fd, request.data(), request.size(), MSG_NOSIGNAL) == (ssize_t)request.size() ? dropLine(fd, got)
                                                                                                  : -1;
    };
    // Comp_Name answers at once (no map: an error): its answer shows that
    // the thread is done with the request before it.
    long none = 0;
    ok = ok && ask("Comp_Name", &none) > 0;
    xsgReleaseFreeMemory();  // what the scan figures above left in the heap
    *before = residentKb();
    resetPeak();
    for (int i = 0; ok && i < 3; i++) {
        *answer = ask("Task_Detail", &seen);
        ok = *answer > 0 && seen == rows && ask("Comp_Name", &none) > 0;
    }
    *peak = peakKb();
    *held = residentKb();
    {
        MutexLock hold(&cond_mutex);
        queries[XSG_QUERY_TASKS].readFile = smallPath;
    }
    ok = ok && ask("Task_Detail", &seen) > 0 && seen == smallRows && ask("Comp_Name", &none) > 0;
    *heldAfterSmall = residentKb();
    if (fd >= 0) close(fd);
    pthread_join(thread, nullptr);
    cp_CloseConnection();
    testsupport::closeSocket(listener);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    long rows = bench::option(argc, argv, "rows", 20000);
    int runs = (int)bench::option(argc, argv, "runs", 5);
    long answerRows = bench::option(argc, argv, "answer-rows", 99995);
    std::string awk = bench::textOption(argc, argv, "awk", "awk");

    char path[] = "/tmp/bench_listing.XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return 2;
    std::string text = listing(rows);
    if (write(fd, text.data(), text.size()) != (ssize_t)text.size()) return 2;
    close(fd);

    // The scanner, checked once for the right rows and columns.
    t_smgrListRow* list = nullptr;
    long seen = 0;
    if (build_rows(path, &list) != 0) {
        fprintf(stderr, "bench_listing: the scanner refused the listing\n");
        unlink(path);
        return 1;
    }
    for (t_smgrListRow* r = list; r != nullptr; r = r->next, seen++)
        if (r->text[kColumns - 1] == nullptr || strcmp(r->text[0], "SRV1") != 0) {
            fprintf(stderr, "bench_listing: row %ld lost its columns\n", seen);
            return 1;
        }
    xsgFreeLists(list);
    if (seen != rows) {
        fprintf(stderr, "bench_listing: %ld rows scanned of %ld\n", seen, rows);
        return 1;
    }

    // awk cuts every row line after the dash line into the same 11 fields
    // at the same widths and trims their trailing blanks, as the scanner does.
    std::string starts, widths;
    for (int c = 0, at = 1; c < kColumns; at += kWidths[c] + 2, c++) {
        starts += (c ? "," : "") + std::to_string(at);
        widths += (c ? "," : "") + std::to_string(kWidths[c]);
    }
    std::string program =
        "BEGIN { split(\"" + starts + "\", s, \",\"); split(\"" + widths + "\", w, \",\") }\n"
        "rows && /^$/ { rows = 0; next }\n"
        "rows { for (i = 1; i <= 11; i++) { v = substr($0, s[i], w[i]); sub(/ +$/, \"\", v); f[i] = v }; n++; next }\n"
        "/^-+ / { rows = 1 }\n"
        "END { print n }\n";
    bool ok = true;
    auto scanner = [&] {
        t_smgrListRow* l = nullptr;
        ok = build_rows(path, &l) == 0 && ok;
        xsgFreeLists(l);
    };
    auto awkRun = [&] { ok = run({awk, program, path}) && ok; };
    auto wcRun = [&] { ok = run({"wc", "-l", path}) && ok; };

    double scan = 0, byAwk = 0, byWc = 0;
    bench::medianPair(runs, scanner, awkRun, &scan, &byAwk);
    double scanAgain = 0;
    bench::medianPair(runs, scanner, wcRun, &scanAgain, &byWc);
    unlink(path);
    if (!ok) {
        fprintf(stderr, "bench_listing: a run failed (is %s installed?)\n", awk.c_str());
        return 1;
    }

    double mb = (double)text.size() / 1e6;
    std::string size = bench::format("listing scan, %ld rows (%.1f MB)", rows, mb);
    bench::row(size + " vs awk", bench::format("%.0f MB/s (%s)", mb / scan, bench::ms(scan).c_str()),
               bench::format("awk %.0f MB/s (%s)", mb / byAwk, bench::ms(byAwk).c_str()),
               bench::format("%.1fx", byAwk / scan), ">= 3x awk", bench::verdict(byAwk / scan >= 3));
    bench::row(size + " vs wc -l", bench::format("%.0f MB/s (%s)", mb / scanAgain, bench::ms(scanAgain).c_str()),
               bench::format("wc -l %.0f MB/s (%s)", mb / byWc, bench::ms(byWc).c_str()),
               bench::format("%.2fx", byWc / scanAgain), "floor (report)", "-");

    if (answerRows > 0) {
        // The listing of answerRows rows, then one of 5 (back to a few rows).
        const long kSmallRows = 5;
        char answerPath[] = "/tmp/bench_listing.XXXXXX";
        char smallPath[] = "/tmp/bench_listing.XXXXXX";
        for (auto [at, count] : {std::make_pair(answerPath, answerRows), std::make_pair(smallPath, kSmallRows)}) {
            fd = mkstemp(at);
            if (fd < 0) return 2;
            std::string tasks = listing(count);
            if (write(fd, tasks.data(), tasks.size()) != (ssize_t)tasks.size()) return 2;
            close(fd);
        }
        long before = 0, peak = 0, held = 0, heldAfterSmall = 0;
        long long answer = 0;
        bool answered = answerMemory(answerPath, answerRows, smallPath, kSmallRows, &before, &peak, &held,
                                     &heldAfterSmall, &answer);
        unlink(answerPath);
        unlink(smallPath);
        if (!answered) {
            fprintf(stderr, "bench_listing: svrmon's request thread did not answer the listing\n");
            return 1;
        }
        // What it must hold: the answer, built whole before it is sent.
        double mustHold = (double)answer / 1e6;
        double peakMb = (double)(peak - before) / 1024, heldMb = (double)(held - before) / 1024;
        double heldAfterSmallMb = (double)(heldAfterSmall - before) / 1024;
        std::string name = bench::format("svrmon answering Task_Detail, %ld task rows", answerRows);
        bench::row(name + ", peak", bench::format("+%.1f MB", peakMb), bench::format("answer %.1f MB", mustHold),
                   bench::format("%.2fx", peakMb / mustHold), "<= 1.25x the answer",
                   bench::verdict(peakMb <= 1.25 * mustHold));
        // Between large answers the answer's buffer is kept for the next;
        // once the listing is back to a few rows it is given back.
        bench::row(name + ", held after 3 answers", bench::format("+%.1f MB", heldMb),
                   bench::format("answer %.1f MB", mustHold), bench::format("%.2fx", heldMb / mustHold),
                   "<= 1.25x the answer", bench::verdict(heldMb <= 1.25 * mustHold));
        bench::row(name + ", held once the listing is back to 5 rows", bench::format("+%.1f MB", heldAfterSmallMb),
                   bench::format("answer %.1f MB", mustHold), bench::format("%.2fx", heldAfterSmallMb / mustHold),
                   "<= 1 MB", bench::verdict(heldAfterSmallMb <= 1));
    }
    return 0;
}
