// SNMP agent: snmp_agent_probe (the engine in the agent role) answering a
// bulk walk of its whole tree, against net-snmp's snmpd answering the same
// walk of its own tree, per varbind. Both walks are made by the same small
// SNMPv2c client in this process (GetBulk, 25 repetitions, over loopback),
// so no process start hides the agents' cost; the probe's tree is small, so
// it is walked several times for each walk of snmpd's.
//
//   bench_snmp_agent [--runs=5] [--repeat=40]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "tests/fixtures/snmp/NetSnmpFixture.h"
#include "tests/snmp/AgentProbe.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes tlv(uint8_t tag, const Bytes& content) {
    Bytes out = {tag};
    size_t n = content.size();
    if (n < 0x80) {
        out.push_back((uint8_t)n);
    } else {
        out.insert(out.end(), {0x82, (uint8_t)(n >> 8), (uint8_t)n});
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes integer(uint32_t v) { return tlv(0x02, {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v}); }

// One element of BER at p (before end): its tag and content.
bool element(const uint8_t*& p, const uint8_t* end, uint8_t* tag, const uint8_t** content, size_t* length) {
    if (end - p < 2) return false;
    *tag = p[0];
    size_t n = p[1];
    p += 2;
    if (n & 0x80) {
        int bytes = n & 0x7f;
        if (bytes > 3 || end - p < bytes) return false;
        n = 0;
        for (int i = 0; i < bytes; i++) n = n << 8 | *p++;
    }
    if ((size_t)(end - p) < n) return false;
    *content = p;
    *length = n;
    p += n;
    return true;
}

// Walks the whole tree of the agent on port with GetBulk; the varbinds it
// got, or 0 when an answer failed.
size_t bulkWalk(int sock, uint16_t port, uint32_t* requestId) {
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Bytes oid = {0x2b};  // 1.3
    size_t varbinds = 0;
    uint8_t answer[65536];
    for (;;) {
        uint32_t id = ++*requestId;
        Bytes pdu = tlv(0xa5, [&] {
            Bytes body = integer(id);
            Bytes rest = integer(0);
            body.insert(body.end(), rest.begin(), rest.end());
            rest = integer(25);
            body.insert(body.end(), rest.begin(), rest.end());
            Bytes bind = tlv(0x06, oid);
            bind.insert(bind.end(), {0x05, 0x00});
            rest = tlv(0x30, tlv(0x30, bind));
            body.insert(body.end(), rest.begin(), rest.end());
            return body;
        }());
        Bytes message = integer(1);
        Bytes community = tlv(0x04, {'p', 'u', 'b', 'l', 'i', 'c'});
        message.insert(message.end(), community.begin(), community.end());
        message.insert(message.end(), pdu.begin(), pdu.end());
        message = tlv(0x30, message);
        ssize_t got = -1;
        for (int attempt = 0; attempt < 3 && got < 0; attempt++) {
            sendto(sock, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            struct pollfd readable = {sock, POLLIN, 0};
            if (poll(&readable, 1, 2000) > 0) got = recv(sock, answer, sizeof answer, 0);
        }
        if (got <= 0) return 0;
        // Message, version, community, Response-PDU, request-id, error-status, error-index, varbinds.
        const uint8_t* p = answer;
        const uint8_t* end = answer + got;
        uint8_t tag;
        const uint8_t* content;
        size_t length;
        if (!element(p, end, &tag, &content, &length)) return 0;
        p = content;
        end = content + length;
        for (int skip = 0; skip < 2; skip++)
            if (!element(p, end, &tag, &content, &length)) return 0;
        if (!element(p, end, &tag, &content, &length) || tag != 0xa2) return 0;
        p = content;
        end = content + length;
        uint32_t status = 0;
        for (int field = 0; field < 3; field++) {
            if (!element(p, end, &tag, &content, &length)) return 0;
            if (field == 1) status = length > 0 ? content[length - 1] : 0;
        }
        if (status != 0 || !element(p, end, &tag, &content, &length)) return 0;
        p = content;
        end = content + length;
        size_t before = varbinds;
        while (p < end) {
            const uint8_t* q;
            size_t n;
            if (!element(p, end, &tag, &q, &n)) return 0;
            const uint8_t* qend = q + n;
            const uint8_t* name;
            size_t nameLength;
            const uint8_t* value;
            size_t valueLength;
            uint8_t valueTag;
            if (!element(q, qend, &tag, &name, &nameLength) || !element(q, qend, &valueTag, &value, &valueLength))
                return 0;
            if (valueTag == 0x82) return varbinds;  // endOfMibView
            oid.assign(name, name + nameLength);
            varbinds++;
        }
        if (varbinds == before) return varbinds;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = (int)bench::option(argc, argv, "runs", 5);
    const int repeat = (int)bench::option(argc, argv, "repeat", 40);
    const std::string figure = "SNMP agent, bulk walk of the whole tree, per varbind";
    if (!netsnmp::present("/usr/sbin/snmpd")) {
        bench::row(figure, "snmpd missing (scripts/setup.sh)", "-", "-", "-", "FAILED");
        return 1;
    }
    // A configured community reads the whole tree (the default one does not
    // see the security tables).
    AgentProbe probe({}, {"-c", "public"});
    netsnmp::Daemon daemon("/usr/sbin/snmpd", "agentAddress udp:127.0.0.1:$PORT\n"
                                              "rocommunity public 127.0.0.1\n"
                                              "dontLogTCPWrappersConnects yes\n");
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0 || !probe.start() || !daemon.start()) {
        fprintf(stderr, "%s\n%s", probe.log().c_str(), daemon.log().c_str());
        bench::row(figure, "snmp_agent_probe or snmpd did not start", "-", "-", "-", "FAILED");
        return 1;
    }
    uint32_t requestId = 0;
    size_t ours = 0, theirs = 0;  // varbinds of one timed run
    bool ok = true;
    double oursSeconds = 0, theirsSeconds = 0;
    bench::medianPair(
        runs,
        [&] {
            ours = 0;
            for (int i = 0; i < repeat; i++) {
                size_t n = bulkWalk(sock, probe.port(), &requestId);
                ok = ok && n > 0;
                ours += n;
            }
        },
        [&] {
            // snmpd's tree follows the machine (processes, sockets): its
            // size may change a little from one walk to the next.
            theirs = bulkWalk(sock, daemon.port(), &requestId);
            ok = ok && theirs > 0;
        },
        &oursSeconds, &theirsSeconds);
    close(sock);
    if (!ok) {
        bench::row(figure, bench::format("a walk failed (%zu and %zu varbinds)", ours, theirs), "-", "-", "-", "FAILED");
        return 1;
    }
    const double perOurs = oursSeconds / (double)ours, perTheirs = theirsSeconds / (double)theirs;
    const double ratio = perOurs / perTheirs;
    bench::row(figure, bench::format("%.2f us (%d walks of %zu varbinds)", perOurs * 1e6, repeat, ours / repeat),
               bench::format("snmpd %.2f us (%zu varbinds)", perTheirs * 1e6, theirs), bench::format("%.2fx", ratio),
               "<= 2x snmpd", bench::verdict(ratio <= 2));
    bench::note("SNMP agent: both walked by one SNMPv2c GetBulk client in the benchmark (25 repetitions a request, "
                "loopback); the time per varbind includes the client's share, the same for both");
    return 0;
}
