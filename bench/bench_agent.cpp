// The agent end to end: the real provagent with bench_cpclient (a collector
// on the client library) as its custom-provider client, driven through the
// control socket.
//
//   custom-table sample   SAMPLE of tables of N rows x 11 columns, each
//                         against a plain TCP client receiving the same bytes
//                         over loopback
//   sample floor          what the wire protocol itself costs for the same
//                         sample, measured in the same runs: the client's
//                         answer over loopback TCP, the project's parser
//                         reading it into rows, the reply over loopback TCP;
//                         the sample's ratio to their sum
//   hops floor            the same sample's three processes and two agent
//                         threads passing the client's prepared answer and
//                         the prepared reply with nothing done on the way
//                         (HopsFloor.h), one sample a second, alternating
//                         with the real one run by run
//   take action           ACTION of a task running `true`, against `sh -c true`
//   load                  --clients threads sampling the 1,000-row table for
//                         --load-seconds: failed or partial samples, samples
//                         per second, memory before and after
//   memory                provagent's resident memory after each sample size
//                         and after the load, against its idle size
//   memory in any order   (--order-memory=1, instead of all the above)
//                         provagent's resident memory after every sample of
//                         the --order-sizes in order, then of each size twice
//                         in an order shuffled from --seed, each in an agent
//                         of its own, against its idle size
//
//   bench_agent [--sizes=100,1000,20000] [--runs=5] [--clients=16]
//               [--load-rows=1000] [--load-seconds=60] [--delta=0] [--formula=0]
//               [--action=1] [--provagent=PATH]
//   bench_agent --order-memory=1 [--order-sizes=1000,5000,20000,50000,100000]
//               [--seed=20261216]
//
// --connections=N notes provagent's CPU per control connection over N
// connections running TABLES, --connection-pause ms apart (default 5).
// --delta=1 makes the Count column a delta, so that every sample also
// matches each row to its previous values. --formula=1 adds a twelfth
// column, Task, a formula over two others (as the demo's Task_Detail), so
// that every sample also calculates it for each row. --action=0 leaves the
// take-action figure out. --provagent runs another build's provagent (a
// "before" beside this one's).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "bench/AgentBench.h"
#include "bench/BenchSupport.h"
#include "bench/HopsFloor.h"
#include "foundation/Parser.h"
#include "provider_server/CPCDataResponseXMLHandler.h"
#include "tests/e2e/AgentProcess.h"
#include "tests/support/Loopback.h"
#include "tests/support/TestProcess.h"

namespace {

const char* const kColumns[] = {"Name",   "Server",  "Component", "Task_ID",  "Process_ID", "Run_State",
                                "Label",  "Parent",  "Ping_Time", "Count",    "Status"};
const bool kText[] = {true, true, true, false, false, true, true, false, true, false, true};

// Count is a delta column (--delta=1).
bool countIsDelta = false;
// Task is a formula column (--formula=1).
bool taskFormula = false;
std::string provagentPath = PROVAGENT;

// What the samples compute over their rows, for the figures' names.
std::string computed() {
    return std::string(countIsDelta ? ", Count a delta" : "") + (taskFormula ? ", Task a formula" : "");
}

std::string group(long rows) { return "Bench_" + std::to_string(rows); }
std::string table(long rows) { return "KZYB" + std::to_string(rows); }

std::string configuration(const std::set<long>& sizes) {
    std::string text =
        "<agent>\n"
        "<appl name=\"KZYAGENT\" nodeType=\"KZY\" hostType=\"UNIX\" affinity=\"%000800000000000000000000000000000000000\""
        " agentVersion=\"06.20.00\" version=\"06.20.00\" service=\"kzyagent\" internalAgentVersion=\"6\"/>\n"
        "<task name=\"Run true\" key=\"RunTrue\" command=\"true\"><rc rc=\"0\" msg=\"Done\" type=\"OK\"/></task>\n"
        "<metadata>\n";
    for (long n : sizes) {
        text += " <ag name=\"" + group(n) + "\" table=\"" + table(n) + "\">\n  <attr name=\"Timestamp\" type=\"1\" size=\"16\"/>\n";
        for (int c = 0; c < 11; c++)
            text += std::string("  <attr name=\"") + kColumns[c] + "\" type=\"" + (kText[c] ? "1\" size=\"64\"" : "0\" size=\"4\"") +
                    "/>\n";
        if (taskFormula) text += "  <attr name=\"Task\" type=\"1\" size=\"64\"/>\n";
        text += " </ag>\n";
    }
    text += "</metadata>\n<custom_provider_client_list><custom_provider_client name=\"benchclient\">"
            "<executable value=\"benchclient\"/></custom_provider_client></custom_provider_client_list>\n";
    for (long n : sizes) {
        text += "<custom app=\"KZYAGENT\" ag=\"" + group(n) + "\" client_name=\"benchclient\" data_format=\"UTF-8\">\n";
        for (int c = 0; c < 11; c++)
            text += std::string(" <metric name=\"") + kColumns[c] + "\" metricName=\"" + kColumns[c] + "\"" +
                    (kText[c] ? " type=\"STRING_DATA\" size=\"64\"" : "") + (c == 0 ? " key=\"true\"" : "") +
                    (countIsDelta && std::string(kColumns[c]) == "Count" ? " type=\"DELTA_DATA\"" : "") +
                    " visible=\"true\"/>\n";
        if (taskFormula)
            text += " <metric name=\"Task\" metricName=\"Task\" type=\"STRING_DATA\" size=\"64\" visible=\"true\""
                    " formula=\"Component + &quot; #&quot; + itoa(Task_ID)\"/>\n";
        text += "</custom>\n";
    }
    return text + "</agent>\n";
}

// A loopback TCP server that answers every connection with payload after
// reading its request line: the reference for moving the same bytes.
class TcpServer {
public:
    explicit TcpServer(const std::string& payload) : payload_(payload) {
        listener_ = testsupport::listenLoopback(&port_, 16);
        if (listener_ >= 0) thread_ = std::thread([this] { serve(); });
    }
    ~TcpServer() {
        stop_ = true;
        if (listener_ >= 0) {
            shutdown(listener_, SHUT_RDWR);  // ends the accept
            thread_.join();
            close(listener_);
        }
    }
    // One exchange as a client: connect, send a line, read to the end.
    size_t receive() {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in address;
        memset(&address, 0, sizeof address);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port_);
        size_t total = 0;
        if (connect(fd, (struct sockaddr*)&address, sizeof address) == 0) {
            send(fd, "SAMPLE\n", 7, MSG_NOSIGNAL);
            shutdown(fd, SHUT_WR);
            char chunk[65536];
            for (ssize_t n; (n = recv(fd, chunk, sizeof chunk, 0)) > 0;) total += (size_t)n;
        }
        close(fd);
        return total;
    }

private:
    void serve() {
        for (;;) {
            int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) {
                if (stop_) return;
                continue;
            }
            char line[64];
            while (recv(fd, line, sizeof line, 0) > 0) {
            }
            size_t done = 0;
            while (done < payload_.size()) {
                ssize_t n = send(fd, payload_.data() + done, payload_.size() - done, MSG_NOSIGNAL);
                if (n <= 0) break;
                done += (size_t)n;
            }
            close(fd);
        }
    }
    std::string payload_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Waits until the whole-second clock has passed since, so that the agent's
// one-second cache of a table has expired.
void afterCacheExpiry(time_t since) {
    while (time(nullptr) <= since) pauseMs(20);
    pauseMs(20);
}

// The Timestamp of a reply's first row.
std::string firstStamp(const std::string& reply) {
    size_t line = reply.find('\n');
    if (line == std::string::npos) return "";
    size_t tab = reply.find('\t', line + 1);
    size_t end = tab == std::string::npos ? std::string::npos : reply.find('\t', tab + 1);
    return end == std::string::npos ? "" : reply.substr(tab + 1, end - tab - 1);
}

// Reads fd up to the next newline (kept in *pending beyond it) within 60 s;
// false when the peer ends or is silent first.
bool readLine(int fd, std::string* pending, std::string* line) {
    char chunk[65536];
    for (;;) {
        size_t newline = pending->find('\n');
        if (newline != std::string::npos) {
            line->assign(*pending, 0, newline);
            pending->erase(0, newline + 1);
            return true;
        }
        struct pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, 60000) <= 0) return false;
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        pending->append(chunk, (size_t)n);
    }
}

// The data request the agent sends the client for a sample of the table.
std::string dataRequest(long rows) {
    return "<dataRequest id=\"1\" requestStartedID=\"\"><attrGroup name=\"" + group(rows) + "\"/></dataRequest>\n";
}

// The answer bench_cpclient gives to a data request for a table of rows
// rows, as the agent reads it (one line, without its newline): the client is
// run against a listener standing in for the agent. "" when it could not be had.
std::string clientAnswer(long rows) {
    int port = 0;
    int listener = testsupport::listenLoopback(&port, 1);
    if (listener < 0) return "";
    testsupport::Launch launch;
    launch.environment = testsupport::environmentWith({{"CP_PORT", std::to_string(port)}});
    testsupport::TestProcess client;
    if (!client.start({BENCH_CPCLIENT, group(rows) + ":" + std::to_string(rows)}, launch)) {
        close(listener);
        return "";
    }
    std::string answer, pending, registration;
    struct pollfd ready = {listener, POLLIN, 0};
    int fd = poll(&ready, 1, 60000) > 0 ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    if (fd >= 0) {
        std::string request = dataRequest(rows);
        if (!readLine(fd, &pending, &registration) ||
            send(fd, request.data(), request.size(), MSG_NOSIGNAL) != (ssize_t)request.size() ||
            !readLine(fd, &pending, &answer))
            answer.clear();
        send(fd, "<shutdown/>\n", 12, MSG_NOSIGNAL);
        close(fd);
    }
    close(listener);
    client.waitExit(120000);
    return answer;
}

// Reads answer into rows as the agent does (the handler adopts the line and
// cuts the values out in place); false unless it held rows rows.
bool parseAnswer(std::string answer, long rows) {
    CPCDataResponseXMLHandler handler;
    {
        Parser parser(&handler);
        if (!parser.parse(handler.adoptLine(&answer))) return false;
    }
    return handler.getInstances().getCount() == rows;
}

bool sampleFigure(const std::string& socket, pid_t agent, pid_t client, const std::string& dir, long rows, int runs) {
    std::string command = "SAMPLE KZYAGENT " + table(rows);
    // The first sample also starts the client's collection path.
    std::string reply;
    for (int i = 0; i < 300; i++) {
        reply = bench::control(socket, command);
        if (bench::replyOk(reply) && bench::dataLines(reply) == rows) break;
        pauseMs(100);
    }
    if (!bench::replyOk(reply) || bench::dataLines(reply) != rows) {
        fprintf(stderr, "bench_agent: SAMPLE of %ld rows gave %ld rows: %.300s\n", rows, bench::dataLines(reply),
                reply.c_str());
        return false;
    }
    std::string answer = clientAnswer(rows);
    if (answer.empty() || !parseAnswer(answer, rows)) {
        fprintf(stderr, "bench_agent: no answer of %ld rows from the client for the floor\n", rows);
        return false;
    }
    TcpServer tcp(reply), answerTcp(answer + "\n");
    hops::Floor hopsFloor;
    std::string hopsDir = dir + "/hops" + std::to_string(rows);
    mkdir(hopsDir.c_str(), 0700);
    if (!hopsFloor.start(hopsDir, dataRequest(rows), answer + "\n", reply)) {
        fprintf(stderr, "bench_agent: the hops floor's processes did not start\n");
        return false;
    }
    std::vector<double> sample, plain, answerPlain, parse, hopsTimes, agentCpu, clientCpu, hopsCpu;
    std::vector<double> agentSleeps, hopsSleeps;
    // Both replies are read into rooms kept from run to run, as the floor's
    // reply is read into one buffer: the sample is the agent's, not the time
    // this program takes to fault in fresh pages for 15 MB.
    std::string fresh, hopsReply;
    std::string stamp = firstStamp(reply);
    long long agentTicks = 0, clientTicks = 0, agentFaults = 0;
    for (int i = 0; i <= runs; i++) {  // run 0 warms up
        afterCacheExpiry(time(nullptr));
        // The hops floor takes its sample before the real one every other run.
        double hopsTook = 0;
        auto hopsSample = [&] {
            long long before = bench::runNanos(hopsFloor.agentPid()) + bench::runNanos(hopsFloor.clientPid());
            long long sleptBefore = bench::sleeps(hopsFloor.agentPid());
            double start = bench::now();
            hopsFloor.sample(command, &hopsReply);
            hopsTook = bench::now() - start;
            if (i > 0) {
                hopsCpu.push_back((double)(bench::runNanos(hopsFloor.agentPid()) + bench::runNanos(hopsFloor.clientPid()) - before));
                hopsSleeps.push_back((double)(bench::sleeps(hopsFloor.agentPid()) - sleptBefore));
            }
            if (hopsReply == reply) return true;
            fprintf(stderr, "bench_agent: the hops floor gave %zu bytes of %zu\n", hopsReply.size(), reply.size());
            return false;
        };
        if (i % 2 == 1 && !hopsSample()) return false;
        long long agentBefore = bench::cpuTicks(agent), clientBefore = bench::cpuTicks(client);
        long long faultsBefore = bench::minorFaults(agent);
        long long agentRun = bench::runNanos(agent), clientRun = bench::runNanos(client), agentSlept = bench::sleeps(agent);
        double start = bench::now();
        bench::control(socket, command, &fresh);
        double took = bench::now() - start;
        if (i > 0) {
            agentTicks += bench::cpuTicks(agent) - agentBefore;
            clientTicks += bench::cpuTicks(client) - clientBefore;
            agentFaults += bench::minorFaults(agent) - faultsBefore;
            agentCpu.push_back((double)(bench::runNanos(agent) - agentRun));
            clientCpu.push_back((double)(bench::runNanos(client) - clientRun));
            agentSleeps.push_back((double)(bench::sleeps(agent) - agentSlept));
        }
        if (!bench::replyOk(fresh) || bench::dataLines(fresh) != rows || fresh.size() != reply.size()) {
            fprintf(stderr, "bench_agent: a SAMPLE of %ld rows failed: %.300s\n", rows, fresh.c_str());
            return false;
        }
        if (i % 2 == 0 && !hopsSample()) return false;
        std::string newStamp = firstStamp(fresh);
        if (newStamp == stamp) fprintf(stderr, "bench_agent: sample %d came from the cache\n", i);
        stamp = newStamp;
        start = bench::now();
        size_t got = tcp.receive();
        double tcpTook = bench::now() - start;
        if (got != reply.size()) {
            fprintf(stderr, "bench_agent: the TCP reference moved %zu bytes of %zu\n", got, reply.size());
            return false;
        }
        start = bench::now();
        got = answerTcp.receive();
        double answerTook = bench::now() - start;
        if (got != answer.size() + 1) {
            fprintf(stderr, "bench_agent: the TCP reference moved %zu bytes of the answer's %zu\n", got,
                    answer.size() + 1);
            return false;
        }
        std::string text = answer;
        start = bench::now();
        bool parsed = parseAnswer(std::move(text), rows);
        double parseTook = bench::now() - start;
        if (!parsed) return false;
        if (i > 0) {
            sample.push_back(took);
            plain.push_back(tcpTook);
            answerPlain.push_back(answerTook);
            parse.push_back(parseTook);
            hopsTimes.push_back(hopsTook);
        }
    }
    double s = bench::median(sample), t = bench::median(plain);
    double tick = 1.0 / (double)sysconf(_SC_CLK_TCK);
    bench::note(bench::format("sample of %ld rows: CPU per sample %.0f ms in provagent, %.0f ms in the client "
                              "(mean of %d, clock ticks of %.0f ms); by the scheduler's count (median) %.3f ms in "
                              "provagent, %.3f ms in the client, %.3f ms in the hops floor's two processes; "
                              "threads put to sleep per sample (median) %.0f in provagent, %.0f in the hops floor's "
                              "agent; provagent's minor page faults per sample %lld",
                              rows, (double)agentTicks * tick * 1e3 / runs, (double)clientTicks * tick * 1e3 / runs,
                              runs, tick * 1e3, bench::median(agentCpu) / 1e6, bench::median(clientCpu) / 1e6,
                              bench::median(hopsCpu) / 1e6, bench::median(agentSleeps), bench::median(hopsSleeps),
                              agentFaults / runs));
    // Small samples are mostly the round trip to the client, so they get more room.
    int ratio = rows <= 100 ? 8 : rows <= 1000 ? 5 : 25;
    bench::row(bench::format("custom-table sample, %ld rows x 11%s (%.2f MB)", rows, computed().c_str(),
                             (double)reply.size() / 1e6),
               bench::ms(s), "TCP loopback " + bench::ms(t), bench::format("%.1fx", s / t),
               bench::format("<= %dx TCP", ratio), bench::verdict(s <= ratio * t));
    double a = bench::median(answerPlain), p = bench::median(parse), floor = a + p + t;
    bool large = rows >= 20000;
    bench::row(bench::format("sample floor, %ld rows%s", rows, computed().c_str()),
               bench::format("%.3f ms (answer %.2f MB over TCP %.3f + parse %.3f + reply over TCP %.3f)", floor * 1e3,
                             (double)answer.size() / 1e6, a * 1e3, p * 1e3, t * 1e3),
               "sample " + bench::ms(s), bench::format("%.1fx", s / floor),
               large ? "sample <= 3x floor (goal 2x)" : "report", large ? bench::verdict(s <= 3 * floor) : "-");
    // The same three processes and hops with nothing done on the way.
    double h = bench::median(hopsTimes);
    bool judged = rows == 100 || rows == 1000;
    bench::row(bench::format("hops floor, %ld rows%s", rows, computed().c_str()),
               bench::format("%.3f ms (the sample's 3 processes and 2 agent threads passing the prepared answer "
                             "and reply, one sample a second)",
                             h * 1e3),
               "sample " + bench::ms(s), bench::format("%.1fx", s / h),
               judged ? "sample <= 2x hops floor" : "report", judged ? bench::verdict(s <= 2 * h) : "-");
    return true;
}

// provagent's CPU and sleeps per control connection that runs a command
// doing almost nothing (TABLES), connections pauseMs apart: the control
// server's own cost, averaged over many.
bool connectionNote(const std::string& socket, pid_t agent, int connections, long pause) {
    long long run = bench::runNanos(agent), slept = bench::sleeps(agent);
    for (int i = 0; i < connections; i++) {
        if (!bench::replyOk(bench::control(socket, "TABLES"))) {
            fprintf(stderr, "bench_agent: TABLES failed\n");
            return false;
        }
        pauseMs(pause);
    }
    bench::note(bench::format("control connections running TABLES, %d of them %ld ms apart: provagent's CPU %.3f ms "
                              "and its threads put to sleep %.2f times per connection",
                              connections, pause, (double)(bench::runNanos(agent) - run) / 1e6 / connections,
                              (double)(bench::sleeps(agent) - slept) / connections));
    return true;
}

bool actionFigure(const std::string& socket, int runs) {
    bool ok = true;
    auto action = [&] {
        std::string reply = bench::control(socket, "ACTION RunTrue []");
        if (reply.compare(0, 5, "RC 0\n") != 0 || !bench::replyOk(reply)) {
            if (ok) fprintf(stderr, "bench_agent: ACTION answered %s\n", reply.c_str());
            ok = false;
        }
    };
    auto shell = [&] {
        if (testsupport::run({"/bin/sh", "-c", "true"}).status != 0) ok = false;
    };
    double a = 0, s = 0;
    bench::medianPair(runs, action, shell, &a, &s);
    if (!ok) return false;
    bench::row("take action, task running `true`", bench::ms(a), "sh -c true " + bench::ms(s),
               bench::format("%.1fx", a / s), "<= 3x sh -c true", bench::verdict(a <= 3 * s));
    return true;
}

bool loadFigure(const std::string& socket, pid_t agent, pid_t client, long rows, int clients, long seconds) {
    std::string command = "SAMPLE KZYAGENT " + table(rows);
    long agentBefore = bench::procStatus(agent, "VmRSS"), clientBefore = bench::procStatus(client, "VmRSS");
    std::atomic<long> good{0}, failed{0}, partial{0};
    double end = bench::now() + (double)seconds;
    std::vector<std::thread> threads;
    std::string firstFailure;
    std::mutex failureLock;
    for (int c = 0; c < clients; c++)
        threads.emplace_back([&] {
            while (bench::now() < end) {
                std::string reply = bench::control(socket, command);
                if (!bench::replyOk(reply)) {
                    failed++;
                } else if (bench::dataLines(reply) != rows) {
                    partial++;
                } else {
                    good++;
                    continue;
                }
                std::lock_guard<std::mutex> hold(failureLock);
                if (firstFailure.empty()) firstFailure = reply.substr(0, 300);
            }
        });
    double start = bench::now();
    for (std::thread& t : threads) t.join();
    double took = bench::now() - start;
    long agentAfter = bench::procStatus(agent, "VmRSS"), clientAfter = bench::procStatus(client, "VmRSS");
    if (!firstFailure.empty()) fprintf(stderr, "bench_agent: first failed sample: %s\n", firstFailure.c_str());
    bench::row(bench::format("load, %d clients x %lds sampling %ld rows", clients, seconds, rows),
               bench::format("%.0f samples/s, %ld failed, %ld partial", (double)good / took, (long)failed,
                             (long)partial),
               bench::format("RSS agent %ld -> %ld kB, client %ld -> %ld kB", agentBefore, agentAfter, clientBefore,
                             clientAfter),
               "-", "no failed or partial sample", bench::verdict(failed == 0 && partial == 0 && good > 0));
    return true;
}

// The agent's resident memory a moment after a phase, against its idle size
// before the first sample.
// rows: the largest sample taken so far (it sets the bound).
void memoryFigure(const std::string& when, pid_t agent, long idle, long rows) {
    pauseMs(500);
    long now = bench::procStatus(agent, "VmRSS");
    // Past 20,000 rows a sample's working memory passes the spare-memory
    // bound (16 MB), and idle + 24 MB is the rule whatever came before.
    long bound = rows > 20000 ? 24 : 16;
    bench::row("provagent resident " + when + computed(), bench::format("%ld kB", now), bench::format("idle %ld kB", idle),
               bench::format("+%.1f MB", (double)(now - idle) / 1024), bench::format("<= idle + %ld MB", bound),
               bench::verdict(now - idle <= bound * 1024));
}

std::vector<long> sizesOption(const std::string& text) {
    std::vector<long> sizes;
    size_t at = 0;
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        long n = atol(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at).c_str());
        if (n > 0) sizes.push_back(n);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return sizes;
}


// Starts provagent with bench_cpclient serving a table of each size; the
// client's pid in *client.
bool startAgent(bench::Agent* agent, const std::set<long>& sizes, pid_t* client) {
    std::string arguments;
    for (long n : sizes) arguments += " " + group(n) + ":" + std::to_string(n);
    std::string program = agent->write("benchclient", "#!/bin/sh\necho $$ > benchclient.pid\nexec " +
                                                          std::string(BENCH_CPCLIENT) + arguments + "\n");
    chmod(program.c_str(), 0755);
    agent->setEnv("AGENT_REF_FILE", agent->write("agent.xml", configuration(sizes)));
    agent->setEnv("UMX_DP_CACHE_TTL", "1");
    if (!agent->start(provagentPath, {"inst1", "TEST"}) || !agent->waitLoaded()) {
        fprintf(stderr, "bench_agent: the agent did not start: %s\n", agent->err().c_str());
        return false;
    }
    *client = -1;
    for (int i = 0; i < 1500 && *client <= 0; i++, pauseMs(20))
        *client = bench::pidFromFile((agent->dir() / "benchclient.pid").string());
    return true;
}

// provagent's resident memory half a second after every sample of a run of
// samples of the sizes in order, in an agent of its own, against its idle
// size before the first: the largest, and each in a note.
bool orderMemoryFigure(const std::string& name, const std::vector<long>& order) {
    bench::Agent agent;
    pid_t client = -1;
    if (!startAgent(&agent, std::set<long>(order.begin(), order.end()), &client)) return false;
    pauseMs(1000);
    long idle = bench::procStatus(agent.pid(), "VmRSS"), worst = idle;
    size_t worstAt = 0;
    std::string each;
    bool ok = true;
    for (size_t k = 0; k < order.size() && ok; k++) {
        std::string command = "SAMPLE KZYAGENT " + table(order[k]);
        afterCacheExpiry(time(nullptr));
        // A table's first sample also starts the client's collection path.
        std::string reply;
        for (int i = 0; i < 300; i++, pauseMs(100)) {
            reply = bench::control(agent.socket(), command);
            if (bench::replyOk(reply) && bench::dataLines(reply) == order[k]) break;
        }
        if (!bench::replyOk(reply) || bench::dataLines(reply) != order[k]) {
            fprintf(stderr, "bench_agent: SAMPLE of %ld rows failed: %.300s\n", order[k], reply.c_str());
            ok = false;
        }
        pauseMs(500);
        long now = bench::procStatus(agent.pid(), "VmRSS");
        each += bench::format("%s%ld rows %+.1f MB", k > 0 ? ", " : "", order[k], (double)(now - idle) / 1024);
        if (now > worst) {
            worst = now;
            worstAt = k;
        }
    }
    bench::control(agent.socket(), "SHUTDOWN");
    agent.waitExit(10000);
    if (!ok) return false;
    bench::note("provagent resident, " + name + ", after each sample against idle: " + each);
    bench::row("provagent resident after every sample, " + name,
               bench::format("%ld kB at most (after sample %zu of %zu, %ld rows)", worst, worstAt + 1, order.size(),
                             order[worstAt]),
               bench::format("idle %ld kB", idle), bench::format("+%.1f MB", (double)(worst - idle) / 1024),
               "<= idle + 24 MB after every sample", bench::verdict(worst - idle <= 24 * 1024));
    return true;
}

// The sizes in order, then each size twice in an order shuffled from seed.
bool orderMemoryFigures(const std::vector<long>& sizes, unsigned seed) {
    std::string listed;
    for (long n : sizes) listed += (listed.empty() ? "" : ", ") + std::to_string(n);
    if (!orderMemoryFigure("sizes in order (" + listed + ")", sizes)) return false;
    std::vector<long> shuffled = sizes;
    shuffled.insert(shuffled.end(), sizes.begin(), sizes.end());
    std::mt19937 random(seed);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    listed.clear();
    for (long n : shuffled) listed += (listed.empty() ? "" : ", ") + std::to_string(n);
    return orderMemoryFigure(bench::format("each size twice, shuffled (seed %u: ", seed) + listed + ")", shuffled);
}

}  // namespace

int main(int argc, char** argv) {
    // The hops floor's stand-ins are this program started again.
    std::string hopsAgent = bench::textOption(argc, argv, "hops-agent", "");
    if (!hopsAgent.empty()) return hops::agentMain(hopsAgent);
    std::string hopsClient = bench::textOption(argc, argv, "hops-client", "");
    if (!hopsClient.empty()) return hops::clientMain(hopsClient, (int)bench::option(argc, argv, "hops-port", 0));
    countIsDelta = bench::option(argc, argv, "delta", 0) != 0;
    taskFormula = bench::option(argc, argv, "formula", 0) != 0;
    provagentPath = bench::textOption(argc, argv, "provagent", PROVAGENT);
    if (bench::option(argc, argv, "order-memory", 0) != 0) {
        std::vector<long> order = sizesOption(bench::textOption(argc, argv, "order-sizes", "1000,5000,20000,50000,100000"));
        return orderMemoryFigures(order, (unsigned)bench::option(argc, argv, "seed", 20261216)) ? 0 : 1;
    }

    std::vector<long> listed = sizesOption(bench::textOption(argc, argv, "sizes", "100,1000,20000"));
    std::set<long> sizes(listed.begin(), listed.end());
    int runs = (int)bench::option(argc, argv, "runs", 5);
    int clients = (int)bench::option(argc, argv, "clients", 16);
    long loadRows = bench::option(argc, argv, "load-rows", 1000);
    long loadSeconds = bench::option(argc, argv, "load-seconds", 60);
    bool action = bench::option(argc, argv, "action", 1) != 0;
    std::set<long> all = sizes;
    all.insert(loadRows);

    bench::Agent agent;
    pid_t client = -1;
    if (!startAgent(&agent, all, &client)) return 1;
    bool ok = true;
    pauseMs(1000);
    long idle = bench::procStatus(agent.pid(), "VmRSS");
    long largest = 0;
    for (long n : sizes) {
        ok = ok && sampleFigure(agent.socket(), agent.pid(), client, agent.dir().string(), n, runs);
        largest = std::max(largest, n);
        if (ok) memoryFigure(bench::format("after the %ld-row samples", n), agent.pid(), idle, largest);
    }
    long connections = bench::option(argc, argv, "connections", 0);
    if (ok && connections > 0)
        ok = connectionNote(agent.socket(), agent.pid(), (int)connections, bench::option(argc, argv, "connection-pause", 5));
    // A delta or formula run measures its samples only.
    if (!countIsDelta && !taskFormula && action) ok = ok && actionFigure(agent.socket(), std::max(runs, 20));
    if (ok && loadSeconds > 0) {
        ok = loadFigure(agent.socket(), agent.pid(), client, loadRows, clients, loadSeconds);
        if (ok)
            memoryFigure(bench::format("after the load of %d clients", clients), agent.pid(), idle,
                         std::max(largest, loadRows));
    }
    bench::control(agent.socket(), "SHUTDOWN");
    agent.waitExit(10000);
    return ok ? 0 : 1;
}
