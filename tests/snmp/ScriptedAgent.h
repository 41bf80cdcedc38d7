// A scripted SNMP agent for the manager's tests: on a UDP socket, on a
// thread of its own, it answers every request with the varbind its script
// makes of the OID asked for (or stays silent), in the request's version and
// with its request-id, community "public", and notes the request-ids. A row
// script answers requests of several varbinds: one answer per OID asked (the
// first answer's status is the response's, and its error index, when it
// gives one, else 1 for an error status and 0 without), or none for silence.
// MovedClock lets a script's answers move the engine's clock on;
// OneSecondWaits shortens the exchange's wait limit.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "snmp_dp/engine/snmp_manager.h"
#include "snmp_dp/engine/snmp_settings.h"
#include "tests/snmp/SnmpMessageTestSupport.h"

struct Answer {
    std::string oid;
    Bytes value;
    long status = 0;
    bool silent = false;
    std::optional<long> errorIndex = std::nullopt;  // the response's, when this is its first answer
    std::optional<Bytes> errorIndexBer = std::nullopt;  // the same as sent, in place of errorIndex: any octets
};
using Script = std::function<Answer(const std::string& asked)>;
using RowScript = std::function<std::vector<Answer>(const std::vector<std::string>& asked)>;

// The next datagram on fd and who sent it, waiting 20 ms at most: false
// when none came (a peer's thread looks at its stop flag between calls).
inline bool nextDatagram(int fd, Bytes* wire, sockaddr_in* from, socklen_t* length) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) return false;
    uint8_t buffer[4096];
    ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(from), length);
    if (n <= 0) return false;
    wire->assign(buffer, buffer + n);
    return true;
}

class ScriptedAgent {
public:
    ScriptedAgent(int fd, Script script)
        : ScriptedAgent(fd, RowScript([script](const std::vector<std::string>& asked) {
              Answer a = script(asked[0]);
              return a.silent ? std::vector<Answer>() : std::vector<Answer>{a};
          })) {}
    ScriptedAgent(int fd, RowScript script) : fd_(fd), script_(std::move(script)), thread_([this] { run(); }) {}
    ~ScriptedAgent() {
        stop_ = true;
        thread_.join();
    }
    ScriptedAgent(const ScriptedAgent&) = delete;
    ScriptedAgent& operator=(const ScriptedAgent&) = delete;
    int requests() const { return requests_; }
    // The request-id of every request answered or not, in order.
    std::vector<long> requestIds() const {
        std::lock_guard<std::mutex> hold(idsLock_);
        return ids_;
    }

private:
    // Decoding takes no engine lock: the thread never waits for the
    // exchange that waits for it.
    void run() {
        while (!stop_) {
            Bytes wire;
            sockaddr_in from = {};
            socklen_t length = sizeof from;
            if (!nextDatagram(fd_, &wire, &from, &length)) continue;
            requests_++;
            MessageRecord request(4096);  // as many bindings as a request of the engine may carry
            if (request.decode(wire, SNMP_BUFFER_NO_USM_CHECK) != 0 || request.m.pdu->varbind_count == 0) continue;
            {
                std::lock_guard<std::mutex> hold(idsLock_);
                ids_.push_back(request.m.pdu->request_id);
            }
            std::vector<std::string> asked;
            for (uint32_t i = 0; i < request.m.pdu->varbind_count; i++)
                asked.push_back(oidText(request.m.pdu->varbinds[i].name));
            std::vector<Answer> answers = script_(asked);
            if (answers.empty()) continue;
            Bytes varbinds;
            for (const Answer& a : answers) varbinds = cat({varbinds, varbind(a.oid, a.value)});
            long status = answers[0].status;
            Bytes index = answers[0].errorIndexBer.value_or(berInt(answers[0].errorIndex.value_or(status != 0 ? 1 : 0)));
            Bytes reply = v1Message(request.m.version, "public",
                                    tlv(SNMP_PDU_RESPONSE, cat({berInt(request.m.pdu->request_id), berInt(status), index,
                                                                tlv(0x30, varbinds)})));
            sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    }
    int fd_;
    RowScript script_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    mutable std::mutex idsLock_;
    std::vector<long> ids_;
    std::thread thread_;
};

// The exchange's wait limit at one second (one wait of 1 s) while it lives;
// then the defaults a session sets (make the session first: it sets them).
struct OneSecondWaits {
    OneSecondWaits() {
        resp_timeout = 1;
        max_retries = 0;
    }
    ~OneSecondWaits() {
        resp_timeout = 3;
        max_retries = 2;
    }
};

// The engine's clock while it lives: it stands still but for what a paced
// script's answers move it on, so that a walk takes minutes of the
// engine's time in a moment of real time, and however slowly a busy machine
// runs the exchanges, no wait runs out while an answer is on its way. A
// paced script that stays silent moves it on by silenceMs, past the
// exchange's wait limit (one second in the tests that let a peer fall
// silent), so that the wait for that answer ends; and the clock then runs
// in real time until the script is asked again, so that a wait whose
// deadline was taken after that move still ends.
class MovedClock {
public:
    explicit MovedClock(int64_t silenceMs = 1001) {
        ms().store(realNow());
        silentSince().store(0);
        silence().store(silenceMs);
        snmp_clock_for_tests(now);
    }
    ~MovedClock() { snmp_clock_for_tests(nullptr); }
    MovedClock(const MovedClock&) = delete;
    MovedClock& operator=(const MovedClock&) = delete;
    // Moves the clock on: a wait that nothing else would end runs out.
    void advance(int64_t byMs) {
        std::lock_guard<std::mutex> hold(lock());
        ms() += byMs;
    }
    // The script (a Script or a RowScript), each answer moving the clock on
    // by stepMs(its number, from 1) before it is made.
    template <class S>
    static S pacing(S script, long (*stepMs)(long answer)) {
        auto answers = std::make_shared<std::atomic<long>>(0);
        return [=](const auto& asked) {
            std::lock_guard<std::mutex> hold(lock());
            int64_t since = silentSince().exchange(0);
            if (since != 0) ms() += realNow() - since;
            ms() += stepMs(++*answers);
            auto answer = script(asked);
            if (silent(answer)) {
                ms() += silence().load();
                silentSince().store(realNow());
            }
            return answer;
        };
    }

private:
    static bool silent(const Answer& answer) { return answer.silent; }
    static bool silent(const std::vector<Answer>& answers) { return answers.empty(); }
    static std::atomic<int64_t>& ms() {
        static std::atomic<int64_t> value{0};
        return value;
    }
    // Since when (real) the clock runs in real time after a silence; 0: it stands.
    static std::atomic<int64_t>& silentSince() {
        static std::atomic<int64_t> value{0};
        return value;
    }
    static std::mutex& lock() {
        static std::mutex value;
        return value;
    }
    static std::atomic<int64_t>& silence() {
        static std::atomic<int64_t> value{0};
        return value;
    }
    static int64_t realNow() {
        struct timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    }
    static int64_t now() {
        std::lock_guard<std::mutex> hold(lock());
        int64_t since = silentSince().load();
        return ms().load() + (since != 0 ? realNow() - since : 0);
    }
};
