// Footprint: the Siebel demonstration installation (examples/siebel-demo,
// prepared by its prepare.sh) with provagent, the product svrmon and
// diskwatch at their production intervals, every table sampled through the
// control socket each --interval seconds for --seconds. Reports the peak
// resident memory of the three, their own CPU (children such as su, sh and
// srvrmgr not counted) and the growth of memory and open descriptors from
// --from seconds to the end. Beside them, in the same minutes, the peers
// installed here (bench/PeerAgents.h: prometheus-node-exporter and
// zabbix_agentd, asked as often as our tables), measured the same way.
//
//   bench_footprint [--seconds=600] [--interval=5] [--from=120]
#include <signal.h>
#include <sys/stat.h>

#include <map>
#include <vector>

#include "bench/AgentBench.h"
#include "bench/BenchSupport.h"
#include "bench/PeerAgents.h"
#include "query_classes/availability/ps_table.h"
#include "tests/e2e/AgentProcess.h"

namespace {

const char kPassword[] = "bench Pw1";

struct Reading {
    double at;  // seconds since the first reading
    long rss[3];
    long fds[3];
    long long ticks[3];
    long machineProcesses;  // on the whole machine: the availability table reads them all
    std::vector<long> peerRss;
    std::vector<long long> peerTicks;
};

// The parent of pid, or 0.
pid_t parentOf(pid_t pid) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) return 0;
    return (pid_t)atoi(stat.c_str() + close + 4);
}

// The live descendant of ancestor nearest to it whose command name is comm,
// or 0: a collector's own children carry its name until they exec.
pid_t descendantNamed(pid_t ancestor, const std::string& comm) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return 0;
    pid_t found = 0;
    int nearest = 99;
    while (struct dirent* e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::string stat = readFile(std::string("/proc/") + e->d_name + "/stat");
        size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
        if (stat[close + 2] == 'Z' || stat.substr(open + 1, close - open - 1) != comm) continue;
        pid_t up = (pid_t)atol(e->d_name);
        int depth = 0;
        for (; depth < 8 && up > 1 && up != ancestor; depth++) up = parentOf(up);
        if (up == ancestor && depth < nearest) {
            found = (pid_t)atol(e->d_name);
            nearest = depth;
        }
    }
    closedir(proc);
    return found;
}

double medianOf(const std::vector<Reading>& readings, double from, double to, long (*value)(const Reading&)) {
    std::vector<double> values;
    for (const Reading& r : readings)
        if (r.at >= from && r.at <= to) values.push_back((double)value(r));
    return bench::median(values);
}

long totalRss(const Reading& r) { return r.rss[0] + r.rss[1] + r.rss[2]; }
long agentRss(const Reading& r) { return r.rss[0]; }
long svrmonRss(const Reading& r) { return r.rss[1]; }
long diskwatchRss(const Reading& r) { return r.rss[2]; }
long totalFds(const Reading& r) { return r.fds[0] + r.fds[1] + r.fds[2]; }

long processesOnTheMachine() {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return 0;
    long n = 0;
    while (struct dirent* e = readdir(proc)) n += e->d_name[0] >= '1' && e->d_name[0] <= '9';
    closedir(proc);
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    long seconds = bench::option(argc, argv, "seconds", 600);
    long interval = bench::option(argc, argv, "interval", 5);
    long from = bench::option(argc, argv, "from", 120);
    if (interval < 1) interval = 1;

    char pattern[] = "/tmp/sbl.XXXXXX";  // short: srvrmgr command lines name the root four times
    if (mkdtemp(pattern) == nullptr) return 2;
    std::string root = pattern;
    bench::Agent agent;
    testsupport::Launch prepare;
    prepare.outputFile = (agent.dir() / "prepare.out").string();
    prepare.joinErrors = true;
    if (testsupport::run({std::string(SIEBEL_DEMO) + "/prepare.sh", agent.dir().string(), BUILD_DIR, root}, prepare)
            .status != 0) {
        fprintf(stderr, "bench_footprint: prepare.sh failed: %s\n", readFile(agent.dir() / "prepare.out").c_str());
        std::filesystem::remove_all(root);
        return 1;
    }
    for (const std::string& line : lines(readFile(agent.dir() / "demo.env"))) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) agent.setEnv(line.substr(0, eq), line.substr(eq + 1));
    }
    // Production pacing: the product svrmon (srvrmgr every
    // XSG_SRVRMGR_POLL_MINUTES real minutes) and diskwatch's real minutes.
    for (const char* name : {"XSG_SIEBEL_GATEWAY_NS_ROOT", "XSG_LOCAL_DEBUG", "XSG_FILESYS_AVERAGE_TERM_COUNT",
                             "XSG_FILESYS_AVERAGE_IS_WEIGHTED", "CP_PORT", "TASKLOGNAME", "SVRMON_DEMO_SPEEDUP",
                             "XSG_SECONDS_PER_MINUTE"})
        agent.unsetEnv(name);
    std::filesystem::path svrmon = agent.dir() / "bin" / "svrmon";
    std::filesystem::remove(svrmon);
    std::filesystem::create_symlink(SVRMON, svrmon);
    agent.setEnv("XSG_SIEBEL_ADMINPASSWORD", kPassword);
    agent.setEnv("DEMO_PASSWORD", kPassword);

    bool ok = agent.start(PROVAGENT, {"inst1", "TEST"}) && agent.waitLoaded();
    pid_t pids[3] = {agent.pid(), 0, 0};
    for (int i = 0; ok && i < 3000 && (pids[1] == 0 || pids[2] == 0); i++, pauseMs(20)) {
        pids[1] = descendantNamed(agent.pid(), "svrmon");
        pids[2] = descendantNamed(agent.pid(), "diskwatch");
    }
    if (!ok || pids[1] == 0 || pids[2] == 0) {
        fprintf(stderr, "bench_footprint: the agent or its collectors did not start: %s\n", agent.err().c_str());
        std::filesystem::remove_all(root);
        return 1;
    }
    std::vector<std::string> tables;
    for (const std::string& line : lines(bench::control(agent.socket(), "TABLES"))) {
        size_t tab = line.find('\t');
        if (tab != std::string::npos && line.compare(0, 3, "END") != 0) tables.push_back(line.substr(tab + 1));
    }

    // The peers run in the same minutes, asked as often as our tables.
    std::vector<std::unique_ptr<bench::PeerAgent>> peers = bench::startPeers(interval);

    std::vector<Reading> readings;
    long samples = 0, failed = 0;
    bool restarted = false;
    double start = bench::now();
    for (long k = 0;; k++) {
        double due = start + (double)(k * interval);
        while (bench::now() < due) pauseMs(10);
        // At least two readings: on a loaded machine one round of samples
        // can outlast a tiny run.
        if (bench::now() - start > (double)seconds + 0.5 && readings.size() >= 2) break;
        for (const std::string& table : tables) {
            std::string reply = bench::control(agent.socket(), "SAMPLE KZYAGENT " + table);
            samples++;
            if (!bench::replyOk(reply)) failed++;
        }
        for (auto& peer : peers) peer->fetchCounted();
        Reading r;
        r.at = bench::now() - start;
        for (int p = 0; p < 3; p++) {
            r.rss[p] = bench::procStatus(pids[p], "VmRSS");
            r.fds[p] = bench::openDescriptors(pids[p]);
            r.ticks[p] = bench::cpuTicks(pids[p]);
            if (r.rss[p] < 0 || r.ticks[p] < 0) restarted = true;
        }
        r.machineProcesses = processesOnTheMachine();
        for (auto& peer : peers) {
            r.peerTicks.push_back(0);
            r.peerRss.push_back(0);
            if (!peer->measure(&r.peerTicks.back(), &r.peerRss.back())) restarted = true;
        }
        if (restarted) break;
        readings.push_back(r);
    }
    bench::control(agent.socket(), "SHUTDOWN");
    agent.waitExit(30000);
    for (int p = 1; p < 3; p++)
        if (pids[p] > 0 && kill(pids[p], 0) == 0) kill(pids[p], SIGKILL);
    std::filesystem::remove_all(root);
    if (restarted) {
        fprintf(stderr, "bench_footprint: a process ended during the run\n");
        return 1;
    }

    const Reading& first = readings.front();
    const Reading& last = readings.back();
    long peak = 0;
    Reading atPeak = first;
    for (const Reading& r : readings)
        if (totalRss(r) > peak) {
            peak = totalRss(r);
            atPeak = r;
        }
    double elapsed = last.at - first.at;
    double tick = 1.0 / (double)sysconf(_SC_CLK_TCK);
    double cpu[3];
    for (int p = 0; p < 3; p++) cpu[p] = elapsed > 0 ? (double)(last.ticks[p] - first.ticks[p]) * tick / elapsed * 100 : 0;
    double cpuTotal = cpu[0] + cpu[1] + cpu[2];
    // Growth: the median of the minute from --from against the median of
    // the last minute (a single reading may catch a sample in flight).
    double window = std::min(60.0, (elapsed - (double)from) / 2);
    if (window < 0) window = 0;
    double rssFrom = medianOf(readings, (double)from, (double)from + window, totalRss);
    double rssEnd = medianOf(readings, last.at - window, last.at, totalRss);
    double fdsFrom = medianOf(readings, (double)from, (double)from + window, totalFds);
    double fdsEnd = medianOf(readings, last.at - window, last.at, totalFds);

    std::string span = bench::format("%lds every %lds", seconds, interval);
    bench::note(bench::format("footprint: %zu tables sampled %ld times, %ld failed; %zu readings", tables.size(), samples,
                              failed, readings.size()));
    bench::row("footprint RSS, provagent+svrmon+diskwatch, " + span,
               bench::format("peak %.1f MB (%ld + %ld + %ld kB)", peak / 1024.0, atPeak.rss[0], atPeak.rss[1],
                             atPeak.rss[2]),
               "12 MB", bench::format("%.2f", peak / 1024.0 / 12), "<= 12 MB", bench::verdict(peak <= 12 * 1024));
    bench::row("footprint CPU (own, srvrmgr excluded), " + span,
               bench::format("%.3f%% of a core (%.3f + %.3f + %.3f)", cpuTotal, cpu[0], cpu[1], cpu[2]), "1% of a core",
               bench::format("%.2f", cpuTotal), "<= 1%", bench::verdict(cpuTotal <= 1.0));
    // The peers, measured between the same readings.
    for (size_t i = 0; i < peers.size(); i++) {
        const bench::PeerAgent& peer = *peers[i];
        double theirs = elapsed > 0 ? (double)(last.peerTicks[i] - first.peerTicks[i]) * tick / elapsed * 100 : 0;
        long theirPeak = 0;
        for (const Reading& r : readings) theirPeak = std::max(theirPeak, r.peerRss[i]);
        std::vector<double> from0, end0;
        for (const Reading& r : readings) {
            if (r.at >= (double)from && r.at <= (double)from + window) from0.push_back((double)r.peerRss[i]);
            if (r.at >= last.at - window) end0.push_back((double)r.peerRss[i]);
        }
        bench::note(bench::format("footprint peer %s: %zu process(es), asked %ld times, %ld failed; RSS %+.0f kB "
                                  "from %lds to the end",
                                  peer.what().c_str(), peer.processes(), peer.fetched, peer.failed,
                                  bench::median(end0) - bench::median(from0), from));
        bench::row("footprint CPU against " + peer.what(), bench::format("%.3f%% of a core", cpuTotal),
                   bench::format("%.3f%% of a core", theirs), theirs > 0 ? bench::format("%.2f", cpuTotal / theirs) : "-",
                   "<= 1x", bench::verdict(cpuTotal <= theirs));
        bench::row("footprint RSS against " + peer.what(), bench::format("peak %.1f MB", peak / 1024.0),
                   bench::format("peak %.1f MB", theirPeak / 1024.0),
                   theirPeak > 0 ? bench::format("%.2f", (double)peak / (double)theirPeak) : "-", "-", "-");
    }
    long (*const each[3])(const Reading&) = {agentRss, svrmonRss, diskwatchRss};
    double grew[3];
    for (int p = 0; p < 3; p++)
        grew[p] = medianOf(readings, last.at - window, last.at, each[p]) -
                  medianOf(readings, (double)from, (double)from + window, each[p]);
    bench::note(bench::format("footprint growth by program: provagent %+.0f kB, svrmon %+.0f kB, diskwatch %+.0f kB",
                              grew[0], grew[1], grew[2]));
    // The availability table keeps a row for every process of the machine
    // for its next reading, its room at the most processes seen (in steps
    // of PS_ROW_STEP rows). A machine that runs more processes than ever
    // before makes it take room for a whole new table, the old one left
    // free below it in the heap: up to a table of the new peak, which is
    // not growth of ours, is allowed for then. Otherwise, and beyond it,
    // the memory must stay within 64 kB.
    long before = 0, after = 0;
    for (const Reading& r : readings) {
        long& most = r.at < (double)from ? before : after;
        most = std::max(most, r.machineProcesses);
    }
    double rowKb = (double)(sizeof(ps_raw_data) + sizeof(ps_info)) / 1024;
    double allowed = after > before ? (double)(after + PS_ROW_STEP) * rowKb : 0;
    bench::note(bench::format("footprint: processes on the machine, most before %lds %ld, after %ld: %.0f kB of "
                              "process-table rows allowed for",
                              from, before, after, allowed));
    bool noGrowth = rssEnd - rssFrom <= 64 + allowed && fdsEnd <= fdsFrom && failed == 0;
    // A median of descriptors may fall between two counts: shown as it is.
    bench::row(bench::format("footprint growth, %lds to %.0fs", from, last.at),
               bench::format("RSS %+.0f kB (%.0f -> %.0f), fds %+g (%g -> %g)", rssEnd - rssFrom, rssFrom, rssEnd,
                             fdsEnd - fdsFrom, fdsFrom, fdsEnd),
               "no growth", "-", "none (RSS within 64 kB, and a process table when the machine's processes peak), no failed sample",
               bench::verdict(noGrowth));
    return failed == 0 ? 0 : 1;
}
