// The footprint's peers: two monitoring agents of other makers, run beside
// ours in the same minutes when installed, asked for their figures as their
// servers would ask, and measured from /proc as ours are.
//
//   prometheus-node-exporter  its default collectors on a free loopback port,
//                             /metrics fetched with a plain HTTP GET;
//   zabbix_agentd             in the foreground with a configuration of its
//                             own (a free loopback port, no active checks),
//                             seven items fetched in its agent protocol.
//
// A peer counts all its processes (zabbix_agentd forks its collector and
// listeners), each one's own CPU and resident memory, as the footprint sums
// provagent, svrmon and diskwatch.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/AgentBench.h"
#include "tests/e2e/AgentProcess.h"
#include "tests/support/TestProcess.h"

namespace bench {

// A loopback TCP port nobody listens on just now, below the ephemeral range
// (zabbix_agentd takes 1024 to 32767 only).
inline int freeLoopbackPort() {
    for (int attempt = 0; attempt < 100; attempt++) {
        int port = 20000 + (int)((getpid() * 7919L + attempt * 104729L) % 12000);
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons((uint16_t)port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool free = bind(fd, (struct sockaddr*)&address, sizeof address) == 0;
        close(fd);
        if (free) return port;
    }
    return -1;
}

// Sends request to the loopback port and reads the answer until the peer
// closes; "" when no connection could be made.
inline std::string askLoopback(int port, const std::string& request) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "";
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, (struct sockaddr*)&address, sizeof address) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == (ssize_t)request.size()) {
        answer = bench::readToEnd(fd);
    }
    close(fd);
    return answer;
}

class PeerAgent {
public:
    virtual ~PeerAgent() {
        process_.stop(SIGTERM, 5000);
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }
    const std::string& name() const { return name_; }
    const std::string& what() const { return what_; }
    // Asks for everything once; false when the answer was not whole.
    virtual bool fetch() = 0;
    long fetched = 0, failed = 0;

    void fetchCounted() {
        fetched++;
        if (!fetch()) failed++;
    }
    // Own CPU ticks and resident kB of all its processes; false when one
    // of them has gone.
    bool measure(long long* ticks, long* rss) const {
        *ticks = 0;
        *rss = 0;
        for (pid_t pid : pids_) {
            long long t = cpuTicks(pid);
            long r = procStatus(pid, "VmRSS");
            if (t < 0 || r < 0) return false;
            *ticks += t;
            *rss += r;
        }
        return !pids_.empty();
    }
    size_t processes() const { return pids_.size(); }
    // The end of what it printed, for a start that failed.
    std::string output() const {
        std::string text = readFile(dir_ + "/output");
        if (text.size() > 300) text = text.substr(text.size() - 300);
        for (char& c : text)
            if (c == '\n' || c == '|') c = ' ';
        return text;
    }

protected:
    // Starts argv with its output in the temporary directory and, once it
    // answers, takes note of its processes.
    bool launch(const std::vector<std::string>& argv) {
        testsupport::Launch how;
        how.outputFile = dir_ + "/output";
        how.joinErrors = true;
        how.ownGroup = true;
        if (!process_.start(argv, how)) return false;
        for (int i = 0; i < 200; i++) {
            if (process_.ended()) return false;
            if (fetch()) break;
            pauseMs(50);
        }
        pauseMs(500);  // forked workers settle
        pids_ = {process_.pid()};
        for (size_t at = 0; at < pids_.size(); at++) childrenOf(pids_[at], &pids_);
        return fetch();
    }
    bool makeDir() {
        char pattern[] = "/tmp/peer.XXXXXX";
        if (mkdtemp(pattern) == nullptr) return false;
        dir_ = pattern;
        return true;
    }

    std::string name_, what_, dir_;
    int port_ = -1;

private:
    static void childrenOf(pid_t parent, std::vector<pid_t>* into) {
        std::string list = readFile("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
        for (size_t at = 0; at < list.size();) {
            size_t end = list.find(' ', at);
            if (end == std::string::npos) end = list.size();
            if (end > at) into->push_back((pid_t)atol(list.c_str() + at));
            at = end + 1;
        }
    }

    testsupport::TestProcess process_;
    std::vector<pid_t> pids_;
};

class NodeExporter : public PeerAgent {
public:
    bool start(const std::string& program, long interval) {
        name_ = "node-exporter";
        what_ = format("prometheus-node-exporter, default collectors, /metrics every %lds", interval);
        port_ = freeLoopbackPort();
        return makeDir() && port_ > 0 &&
               launch({program, "--web.listen-address=127.0.0.1:" + std::to_string(port_)});
    }
    bool fetch() override {
        std::string answer = askLoopback(port_, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        return answer.compare(0, 12, "HTTP/1.1 200") == 0 && answer.find("node_load1 ") != std::string::npos;
    }
};

class ZabbixAgent : public PeerAgent {
public:
    bool start(const std::string& program, long interval) {
        name_ = "zabbix_agentd";
        what_ = format("zabbix_agentd, %zu items every %lds", items().size(), interval);
        port_ = freeLoopbackPort();
        if (!makeDir() || port_ <= 0) return false;
        std::ofstream config(dir_ + "/zabbix_agentd.conf");
        config << "LogType=console\nPidFile=" << dir_ << "/zabbix_agentd.pid\nServer=127.0.0.1\nListenIP=127.0.0.1\n"
               << "ListenPort=" << port_ << "\nHostname=bench\nAllowRoot=1\nTimeout=10\n";
        config.close();
        return launch({program, "-f", "-c", dir_ + "/zabbix_agentd.conf"});
    }
    bool fetch() override {
        for (const char* key : items()) {
            std::string request = "ZBXD\x01";
            uint64_t length = strlen(key);
            for (int i = 0; i < 8; i++) request += (char)((length >> (8 * i)) & 0xff);
            request += key;
            std::string answer = askLoopback(port_, request);
            if (answer.size() <= 13 || answer.compare(0, 5, "ZBXD\x01") != 0 ||
                answer.compare(13, 13, "ZBX_NOTSUPPORT") == 0)
                return false;
        }
        return true;
    }

private:
    static const std::vector<const char*>& items() {
        static const std::vector<const char*> keys = {
            "system.cpu.load",  "vm.memory.size[available]", "vfs.fs.size[/,pfree]",   "proc.num",
            "net.if.in[lo]",    "system.uptime",             "vfs.fs.inode[/,pfree]"};
        return keys;
    }
};

// The peers installed on this machine, started; none when neither is.
inline std::vector<std::unique_ptr<PeerAgent>> startPeers(long interval) {
    std::vector<std::unique_ptr<PeerAgent>> peers;
    for (const char* program : {"/usr/bin/prometheus-node-exporter", "/usr/sbin/zabbix_agentd"}) {
        if (access(program, X_OK) != 0) continue;
        std::unique_ptr<PeerAgent> peer;
        bool started;
        if (strstr(program, "node") != nullptr) {
            auto exporter = std::make_unique<NodeExporter>();
            started = exporter->start(program, interval);
            peer = std::move(exporter);
        } else {
            auto agent = std::make_unique<ZabbixAgent>();
            started = agent->start(program, interval);
            peer = std::move(agent);
        }
        if (started)
            peers.push_back(std::move(peer));
        else
            note(format("footprint: %s is installed but did not start: %s", program, peer->output().c_str()));
    }
    return peers;
}

}  // namespace bench
