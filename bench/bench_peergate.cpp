// bench_peergate: the provider port's peer check (PeerCredentials::PeerGate)
// for every connection accepted, beside a process of the benchmark's user
// (root when run as root: a trusted user either way) that holds N TCP
// sockets, against a plain accept loop of the same connections.
//
// One process connects and accepts in turn on a loopback listener: the
// peers are its own sockets, as a client that connects again and again
// would be. The figure is the gate's connections a second once it knows
// the client's process; a second row shows the cost of a client it has not
// seen yet (a new gate for each connection: one pass over /proc, whose
// descriptors include the N sockets).
//
//   bench_peergate [--sockets=10000] [--connections=300] [--runs=5]
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "provider_server/PeerCredentials.h"
#include "tests/support/Loopback.h"

namespace {

// A child that holds count TCP sockets until it is killed; the number it
// could open goes back through the pipe.
pid_t startHolder(long count, long* held) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        struct rlimit limit;
        getrlimit(RLIMIT_NOFILE, &limit);
        if ((long)limit.rlim_cur < count + 64) {
            limit.rlim_cur = (rlim_t)(count + 64);
            if (limit.rlim_max < limit.rlim_cur) limit.rlim_max = limit.rlim_cur;
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
                getrlimit(RLIMIT_NOFILE, &limit);
                limit.rlim_cur = limit.rlim_max;
                setrlimit(RLIMIT_NOFILE, &limit);
            }
        }
        long opened = 0;
        while (opened < count && socket(AF_INET, SOCK_STREAM, 0) >= 0) opened++;
        (void)!write(ready[1], &opened, sizeof opened);
        for (;;) pause();
    }
    close(ready[1]);
    if (child < 0 || read(ready[0], held, sizeof *held) != (ssize_t)sizeof *held) *held = 0;
    close(ready[0]);
    return child;
}

}  // namespace

int main(int argc, char** argv) {
    const long sockets = bench::option(argc, argv, "sockets", 10000);
    const long connections = bench::option(argc, argv, "connections", 300);
    const int runs = (int)bench::option(argc, argv, "runs", 5);

    long held = 0;
    pid_t holder = startHolder(sockets, &held);
    if (holder < 0) {
        fprintf(stderr, "bench_peergate: cannot start the process that holds the sockets\n");
        return 1;
    }
    int port = 0;
    int listener = testsupport::listenLoopback(&port, 128);
    if (listener < 0) {
        fprintf(stderr, "bench_peergate: cannot listen on loopback\n");
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        return 1;
    }

    bool failed = false;
    // count connections, each accepted and handed to decide (null: the
    // plain loop), then closed.
    auto connectAndAccept = [&](long count, const std::function<bool(int)>& decide) {
        for (long i = 0; i < count && !failed; i++) {
            int client = testsupport::connectLoopback(port);
            int accepted = client >= 0 ? accept(listener, nullptr, nullptr) : -1;
            if (accepted < 0 || (decide && !decide(accepted))) failed = true;
            if (accepted >= 0) close(accepted);
            if (client >= 0) close(client);
        }
    };
    PeerCredentials::PeerGate gate;
    auto throughGate = [&](PeerCredentials::PeerGate* g, int accepted) {
        std::vector<PeerCredentials::Decision> decided;
        g->add(accepted, &decided);
        return decided.size() == 1 && decided[0].admitted;
    };

    double gateSeconds = 0, plainSeconds = 0;
    bench::medianPair(
        runs, [&] { connectAndAccept(connections, [&](int s) { return throughGate(&gate, s); }); },
        [&] { connectAndAccept(connections, nullptr); }, &gateSeconds, &plainSeconds);
    const unsigned long passes = gate.rescans();
    // A client the gate has not seen: a pass over /proc for each connection.
    const long newcomers = connections / 10 > 0 ? connections / 10 : 1;
    double newSeconds = bench::medianSeconds(runs, [&] {
        connectAndAccept(newcomers, [&](int s) {
            PeerCredentials::PeerGate fresh;
            return throughGate(&fresh, s);
        });
    });

    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(listener);
    if (failed) {
        fprintf(stderr, "bench_peergate: a connection failed or was not admitted\n");
        return 1;
    }

    auto rate = [](long count, double seconds) { return seconds > 0 ? (double)count / seconds : 0.0; };
    const std::string beside = bench::format("beside %ld sockets of uid %d", held, (int)geteuid());
    bench::row("provider port: connections a second, peer check of a known client, " + beside,
               bench::format("%.0f/s (%.1f us each)", rate(connections, gateSeconds), gateSeconds / connections * 1e6),
               bench::format("plain accept loop %.0f/s", rate(connections, plainSeconds)),
               bench::format("%.1fx", plainSeconds > 0 ? gateSeconds / plainSeconds : 0.0), "-", "-");
    bench::row("provider port: connections a second, peer check of a new client (a pass over /proc), " + beside,
               bench::format("%.0f/s (%.2f ms each)", rate(newcomers, newSeconds), newSeconds / newcomers * 1e3),
               bench::format("plain accept loop %.0f/s", rate(connections, plainSeconds)),
               bench::format("%.0fx", plainSeconds > 0 ? (newSeconds / newcomers) / (plainSeconds / connections) : 0.0),
               "-", "-");
    bench::note(bench::format("bench_peergate: %lu passes over /proc for the %ld known-client connections of %d runs "
                              "and the warm-up",
                              passes, connections * (runs + 1), runs));
    return 0;
}
