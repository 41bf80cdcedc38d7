// CIM table: one collection of a CIM table of N instances (EnumerateInstances
// sent, the CIM-XML answer parsed into rows) from the CIM test server,
// against the same request bytes sent over a plain socket and the same
// answer bytes read, unparsed, from the same server.
//
//   bench_cim [--instances=1000] [--runs=5]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/BenchSupport.h"
#include "platform/baseservices/zvw.h"
#include "query_classes/cim/CIMQueryClass.h"
#include "results/Metric.h"
#include "tests/fixtures/cim/CimServerProcess.h"

namespace {

// Builds the data file the CIM test server is started with: one class and count instances, whose
// Handle runs from 1 to count so that no two rows share a key. The other values derive from i: for
// i = 100, Threads is 36, Memory 409600 and the last argument server4. The last instance gets no
// comma, because JSON allows none before the closing bracket.
std::string instancesJson(long count) {
    std::string json =
        "{\"classes\": [{\"namespace\": \"root/cimv2\", \"class\": \"Test_Process\", \"keys\": [\"Handle\"],\n"
        " \"properties\": {\"Handle\": \"string\", \"Name\": \"string\", \"Threads\": \"uint32\", \"Memory\": "
        "\"uint64\", \"Running\": \"boolean\", \"Started\": \"datetime\", \"Arguments\": \"string[]\"},\n"
        " \"instances\": [\n";
    for (long i = 1; i <= count; i++) {
        json += bench::format(
            "  {\"Handle\": \"%ld\", \"Name\": \"siebmtshmw%ld\", \"Threads\": %ld, \"Memory\": %ld, "
            "\"Running\": true, \"Started\": \"20240131123045.000000+000\", "
            "\"Arguments\": [\"-s\", \"server%ld\"]}%s\n",
            i, i, i % 64, i * 4096, i % 8, i < count ? "," : "");
    }
    return json + " ]}]}\n";
}

// The column names must match the properties written by instancesJson(). The boolean is collected
// as a number, the datetime and the string array as strings. The caller owns the returned table;
// main() puts both of its tables into a unique_ptr.
CIMQueryClass* processTable() {
    CIMQueryClass* table = new CIMQueryClass("KZYAGENT", "Procs", "root/cimv2", "Test_Process");
    const struct {
        const char* name;
        RAW_METRIC_TYPE type;
    } columns[] = {{"Handle", STRING_DATA},   {"Name", STRING_DATA},     {"Threads", NUMERIC_DATA},
                   {"Memory", NUMERIC_DATA},  {"Running", NUMERIC_DATA}, {"Started", STRING_DATA},
                   {"Arguments", STRING_DATA}};
    for (const auto& c : columns) {
        Metric* m = new Metric();
        m->setVWRKName(c.name);
        m->setMetricName(c.name);
        m->setRawMetricType(c.type);
        // Handle is the single key here, as in the "keys" list of the JSON.
        m->setIsKey(c.type == STRING_DATA && std::string(c.name) == "Handle");
        table->addMetricObject(m);
    }
    return table;
}

// The first HTTP request a client sends to a loopback port of our own while
// run() runs; empty when none came within 20 s.
std::string captureRequest(const std::function<void()>& run) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still 0 from the initialiser, so the kernel picks a free one and getsockname()
    // reads it back. Listening before the client starts lets its connection queue until accept4()
    // is reached.
    if (bind(listener, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 || listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<struct sockaddr*>(&address), &length) != 0) {
        close(listener);
        return "";
    }
    // Must precede the thread, so that run() finds this port in the environment and not an earlier
    // one.
    UTL1_PutEnv(("CIM_PORT=" + std::to_string(ntohs(address.sin_port))).c_str());
    // run() needs a thread of its own: it sends the request and then waits for an answer, while
    // this thread has to accept and read.
    std::thread client(run);
    std::string request;
    struct pollfd waiting = {listener, POLLIN, 0};
    if (poll(&waiting, 1, 20000) == 1) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        char chunk[65536];
        // npos is the largest size_t, so the loop keeps reading until the header has told the real
        // length.
        size_t wanted = std::string::npos;
        while (fd >= 0 && request.size() < wanted) {
            struct pollfd reading = {fd, POLLIN, 0};
            if (poll(&reading, 1, 20000) != 1) break;
            ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            request.append(chunk, (size_t)n);
            size_t head = request.find("\r\n\r\n");
            size_t field = request.find("Content-Length:");
            // The field counts only if it lies before the blank line, so body text cannot be taken
            // for it. With the blank line at offset 200 and a length of 350, wanted is 200 + 4 +
            // 350 = 554; the 15 skips "Content-Length:" itself.
            if (head != std::string::npos && field != std::string::npos && field < head)
                wanted = head + 4 + strtoul(request.c_str() + field + 15, nullptr, 10);
        }
        // No answer is ever sent. Closing the connection ends the client's wait for one, so this
        // has to come before join().
        if (fd >= 0) close(fd);
    }
    client.join();
    close(listener);
    return request;
}

}  // namespace

int main(int argc, char** argv) {
    const long count = bench::option(argc, argv, "instances", 1000);
    const int runs = (int)bench::option(argc, argv, "runs", 5);
    const std::string figure = bench::format("CIM EnumerateInstances, %ld instances x 7 properties", count);
    char tmpl[] = "/tmp/benchcim.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    std::filesystem::path dir = tmpl;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the server is given its path.
    std::ofstream(dir / "instances.json") << instancesJson(count);
    int status = 1;
    {
        // The inner block destroys the server and the table before the directory is removed below.
        cimfixture::CimServerProcess server((dir / "instances.json").string(), {});
        UTL1_PutEnv("CIM_AUTH=BASIC");
        UTL1_PutEnv("CIM_USERID=bench");
        UTL1_PutEnv("CIM_PWD=bench");
        UTL1_PutEnv("CIM_HOSTNAME=127.0.0.1");
        std::string request;
        {
            // A separate table serves the capture, since its collection gets no answer; the
            // measured table starts without that failed attempt.
            std::unique_ptr<CIMQueryClass> probe(processTable());
            request = captureRequest([&] {
                MutexLock sample(&probe->sampleLock());
                probe->collectData(nullptr);
            });
        }
        // captureRequest() left CIM_PORT on its own listener, now closed, so it is pointed at the
        // real server before the measured collections.
        UTL1_PutEnv(("CIM_PORT=" + std::to_string(server.port())).c_str());
        std::unique_ptr<CIMQueryClass> table(processTable());
        int collected = 0;
        size_t bytes = 0, instances = 0;
        double ours = 0, theirs = 0;
        bench::medianPair(
            runs,
            [&] {
                MutexLock sample(&table->sampleLock());
                // Empties the rows of the previous run, so that the count below stands for a
                // single collection.
                table->clearResultSet();
                table->collectData(nullptr);
                collected = table->getResultInstanceCount();
            },
            [&] {
                std::string reply = server.exchange(request);
                bytes = reply.size();
                instances = 0;
                // The blank after INSTANCE keeps <INSTANCENAME elements out of the count.
                for (size_t at = reply.find("<INSTANCE "); at != std::string::npos;
                     at = reply.find("<INSTANCE ", at + 1))
                    instances++;
            },
            &ours, &theirs);
        // Both counts are overwritten on each run, so this checks the last one. A mismatch prints
        // FAILED in place of times and leaves status at 1.
        if (server.port() == 0 || request.empty() || collected != count || instances != (size_t)count) {
            bench::row(figure,
                       bench::format("%d rows collected, %zu instances over HTTP (request %zu bytes)", collected,
                                     instances, request.size()),
                       "-", "-", "-", "FAILED");
        } else {
            bench::row(figure, bench::ms(ours), bench::format("same bytes over HTTP: %s", bench::ms(theirs).c_str()),
                       bench::format("%.2fx", ours / theirs), "-", "-");
            // The times are in seconds: 0.030 against 0.010 for 1000 instances gives 20 us per
            // instance.
            bench::note(
                bench::format("CIM: an answer of %zu bytes; the server's own time to write it is in both "
                              "figures, the difference is the parsing into rows (%.1f us per instance)",
                              bytes, (ours - theirs) * 1e6 / count));
            status = 0;
        }
    }
    std::filesystem::remove_all(dir);
    return status;
}
