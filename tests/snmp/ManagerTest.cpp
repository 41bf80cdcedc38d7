// The engine as a manager over real UDP sockets on the loopback: sessions,
// the exchange and which responses it takes (the right id from the address
// asked, nothing else, nothing late, nothing twice; in SNMPv3 only one made
// with the request's security), ids nobody can count on, walks and the
// checks that end them, with agents scripted by the test: queued answers,
// or a thread that answers each request.
#include <gtest/gtest.h>

#include <functional>

#include <set>

#include "snmp_dp/engine/snmp_ids.h"
#include "snmp_dp/engine/snmp_local_engine.h"
#include "snmp_dp/engine/snmp_manager.h"
#include "snmp_dp/engine/snmp_manager_init.h"
#include "snmp_dp/engine/snmp_mpd.h"
#include "snmp_dp/engine/snmp_msg_generator.h"
#include "snmp_dp/engine/snmp_response.h"
#include "snmp_dp/engine/snmp_walk.h"
#include "tests/snmp/SnmpMessageTestSupport.h"
#include "tests/snmp/ScriptedAgent.h"
#include "tests/snmp/SnmpMibTestSupport.h"
#include "tests/snmp/SnmpV3TestSupport.h"

namespace {

const char kSysDescr[] = "1.3.6.1.2.1.1.1.0";
const char kIfDescr[] = "1.3.6.1.2.1.2.2.1.2";

// A response datagram (SNMPv2c, community "public").
Bytes response(long id, const std::string& oid, const Bytes& value, long status = 0, long version = 1) {
    // The error index follows the status: 1, the one varbind sent, when the status is an error,
    // and 0 otherwise. The version is the number carried in the message, 0 for SNMPv1 and 1 for
    // SNMPv2c.
    return v1Message(version, "public", pdu(SNMP_PDU_RESPONSE, id, status, status != 0 ? 1 : 0, varbind(oid, value)));
}

// A tag with a length of zero: an SNMPv2 exception such as endOfMibView stands in the value's
// place and has no content.
Bytes exception(uint8_t tag) { return {tag, 0x00}; }

// Engine and agent share one thread in the plain tests: UDP keeps a datagram in the receiving
// socket, so a test builds the request, queues the answers to its id, and then runs the exchange
// that reads them.
class Manager : public testing::Test {
protected:
    Wire wire;  // the engine's socket, and the agent's (peer)
    // A socket with an address other than the agent's, to send answers that carry the right id but
    // come from the wrong place.
    int stranger = -1;
    snmp_session* session = nullptr;
    sockaddr_in engineAddress = {};

    void SetUp() override {
        startMibEngine();
        ASSERT_EQ(snmp_init_message_handler(), 0);
        ASSERT_EQ(snmp_init_message_generator(), 0);
        snmp_init_authorization();
        storeCommunity("public", 0xD4);
        sec_proto_p = "noauth";
        user_p = nullptr;
        snmp_net_addr any = loopback(0);
        stranger = snmp_udp_open(&any);
        socklen_t length = sizeof engineAddress;
        getsockname(wire.engineSocket, reinterpret_cast<sockaddr*>(&engineAddress), &length);
        // The destination is the agent socket's own port, so what the engine sends can be read
        // back from the wire and answers from the peer come from the address asked.
        session = snmp_make_session("127.0.0.1", wire.peerAddress.u.ip.port, SNMP_VERSION_2C);
        ASSERT_NE(session, nullptr);
        // Set after the session is made, because making one sets resp_timeout to 3. With 1 second
        // and no retries, an exchange without an answer sends one datagram and gives up after
        // about a second.
        resp_timeout = 1;
        max_retries = 0;
        snmp_reset_dropped_responses();
    }
    void TearDown() override {
        close_session(session);
        close(stranger);
        snmp_init_authorization();
        // These settings are globals of the engine and outlive the fixture, so they are put back
        // for the tests that run next.
        resp_timeout = 6;
        max_retries = 2;
        sec_proto_p = "noauth";
    }

    // A datagram from fd (the agent's socket, or a stranger's) to the engine.
    void send(int fd, const Bytes& datagram) {
        // A fatal assertion returns from this helper alone; after a failed send the test itself
        // goes on, and its later checks fail too.
        ASSERT_EQ(sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&engineAddress),
                         sizeof engineAddress),
                  static_cast<ssize_t>(datagram.size()));
    }
    // The request-id is set while the request is built, so a test must call this before it can
    // queue a response with the matching id.
    Request get(uint8_t type = SNMP_PDU_GET, const char* oid = kSysDescr) {
        Request r(snmp_build_request(session, type, 1));
        snmp_set_get_varBind_string(r.get(), oid, 0);
        return r;
    }
    // Gives nullptr both when no node has the request's id and when the node has no response yet.
    // The record still belongs to the node's side: use take() to own it.
    const snmp_request* answer(const snmp_request* r) {
        snmp_request_node* node = find_request(session, r->request_id);
        return node != nullptr ? node->response : nullptr;
    }
    // The response's record taken from its node (the caller's, as in a sample).
    Request take(const snmp_request* r) {
        // Ownership moves here before the node goes. This relies on remove_request leaving the
        // response record alone; if it freed the record too, the record would be freed twice.
        Request taken(const_cast<snmp_request*>(answer(r)));
        remove_request(session, r->request_id);
        return taken;
    }
};

TEST_F(Manager, OnlyTheRequestsIdFromTheAddressAskedIsTakenAndTheRestIsDroppedAndCounted) {
    struct Reply {
        bool fromStranger;
        // XORed into the id: 0 keeps it, and another value is sure to give a different id, with no
        // overflow at the top of the range as an addition could have.
        int idOffset;
    };
    struct Case {
        const char* name;
        std::vector<Reply> replies;  // queued before the exchange
        int rc;
        // Datagrams read and refused during the exchange. A refused one does not end the wait: in
        // the cases with two replies the second is still taken, giving rc 0 with a count of 1.
        uint32_t dropped;
    } cases[] = {
        {"the agent's answer", {{false, 0}}, 0, 0},
        {"another id", {{false, 1}}, SNMP_RC_NOT_FOUND, 1},
        {"another address", {{true, 0}}, SNMP_RC_NOT_FOUND, 1},
        {"another address, then the agent", {{true, 0}, {false, 0}}, 0, 1},
        {"another id, then the right one", {{false, 7}, {false, 0}}, 0, 1},
        {"nothing at all", {}, SNMP_RC_NOT_FOUND, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        snmp_reset_dropped_responses();
        Request r = get();
        for (const Reply& reply : c.replies)
            send(reply.fromStranger ? stranger : wire.peer,
                 response(r->request_id ^ reply.idOffset, kSysDescr, berOctets("agent")));
        EXPECT_EQ(send_and_process_request(session, r.get(), 0), c.rc);
        EXPECT_EQ(snmp_dropped_responses(), c.dropped);
        // Holds for answered and unanswered cases alike: an exchange that has ended leaves nothing
        // pending that a later datagram could match.
        EXPECT_EQ(snmp_pending_count(), 0u);
        // Reading the request off the agent's socket also keeps it from being mistaken for the
        // next case's.
        EXPECT_FALSE(wire.receive(200).empty());  // the request went out once
        if (c.rc == 0) {
            Request got = take(r.get());
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got->pdu_type, SNMP_PDU_GETNEXT);  // ready to go on as a walk's next request
            // The record gets an id of its own, so sending it as the next request cannot be
            // confused with the exchange just answered.
            EXPECT_NE(got->request_id, r->request_id);
            EXPECT_EQ(valueText(got->varbinds[0].value), "agent");
            // The request holds its own community and destination.
            EXPECT_EQ(std::string(r->community, r->community_len), "public");
            EXPECT_EQ(r->address->u.ip.port, wire.peerAddress.u.ip.port);
        } else {
            EXPECT_EQ(find_request(session, r->request_id), nullptr);  // given up: nothing left registered
        }
    }
}

TEST_F(Manager, ALateOrRepeatedResponseIsDroppedAndCountedAndNeverReachesAFreedRequest) {
    Request first = get();
    int32_t firstId = first->request_id;
    // No reply is queued, so this runs into the time limit, and SNMP_RC_NOT_FOUND is the result of
    // a wait that ended without an answer.
    EXPECT_EQ(send_and_process_request(session, first.get(), 0), SNMP_RC_NOT_FOUND);
    first.reset();  // the caller lets go of a request that timed out

    Request second = get();
    // Its request is already freed. If the timed-out exchange had left its registration behind,
    // this id would lead the engine to freed memory.
    send(wire.peer, response(firstId, kSysDescr, berOctets("late")));
    send(wire.peer, response(second->request_id, kSysDescr, berOctets("second")));
    // Same id as the answer before it, which has used up the registration. Whichever exchange
    // reads this one, it adds one to the count, so the total is checked once, after the third
    // exchange.
    send(wire.peer, response(second->request_id, kSysDescr, berOctets("again")));
    EXPECT_EQ(send_and_process_request(session, second.get(), 0), 0);
    EXPECT_EQ(valueText(take(second.get())->varbinds[0].value), "second");

    Request third = get();
    send(wire.peer, response(third->request_id, kSysDescr, berOctets("third")));
    EXPECT_EQ(send_and_process_request(session, third.get(), 0), 0);
    EXPECT_EQ(valueText(take(third.get())->varbinds[0].value), "third");
    EXPECT_EQ(snmp_dropped_responses(), 2u);  // the late one and the repeated one
    EXPECT_EQ(snmp_pending_count(), 0u);
}

TEST_F(Manager, TheResponseRecordKeepsTheErrorStatusAndEveryVarbindOfABulkAnswer) {
    Request error = get();
    send(wire.peer, response(error->request_id, kSysDescr, berNull(), SNMP_ERR_GENERR));
    // An answer with an error status is still an answer: the exchange returns 0 and the error is
    // found in the record.
    ASSERT_EQ(send_and_process_request(session, error.get(), 0), 0);
    EXPECT_EQ(take(error.get())->error_status, SNMP_ERR_GENERR);

    Request bulk = get(SNMP_PDU_GETBULK, kIfDescr);
    Bytes three = cat({varbind(std::string(kIfDescr) + ".1", berOctets("lo")),
                       varbind(std::string(kIfDescr) + ".2", berOctets("eth0")),
                       varbind(std::string(kIfDescr) + ".3", berOctets("eth1"))});
    // The three encoded varbinds are joined end to end and go in as the content of one varbind
    // list.
    send(wire.peer, v1Message(1, "public", pdu(SNMP_PDU_RESPONSE, bulk->request_id, 0, 0, three)));
    ASSERT_EQ(send_and_process_request(session, bulk.get(), 0), 0);
    Request got = take(bulk.get());
    // Fatal, because the next line reads the third varbind and must not run with fewer.
    ASSERT_EQ(got->varbind_count, 3u);
    EXPECT_EQ(oidText(got->varbinds[2].name), std::string(kIfDescr) + ".3");
}

// Some agents write 2^31 as an INTEGER of five octets: the answer is taken,
// with the number's last four octets.
TEST_F(Manager, AnIntegerOfFiveOctetsStillAnswers) {
    Request r = get();
    // Tag 02 (INTEGER), length 5, then 00 80 00 00 00, which is 2^31 with the leading zero octet
    // that keeps it positive in BER.
    send(wire.peer, response(r->request_id, kSysDescr, Bytes{0x02, 0x05, 0x00, 0x80, 0x00, 0x00, 0x00}));
    ASSERT_EQ(send_and_process_request(session, r.get(), 0), 0);
    // The last four octets, 80 00 00 00, read as a signed 32-bit number give -2^31.
    EXPECT_EQ(valueText(take(r.get())->varbinds[0].value), "-2147483648");
}

TEST_F(Manager, ARequestThatCannotBeSentFailsAtOnceWithNothingRegistered) {
    sec_proto_p = "V1";  // SNMPv1 has no GetBulk
    Request bulk = get(SNMP_PDU_GETBULK, kIfDescr);
    int rc = send_and_process_request(session, bulk.get(), 0);
    EXPECT_NE(rc, 0);
    // SNMP_RC_NOT_FOUND would mean the engine had waited for an answer; another error shows that
    // it stopped before sending.
    EXPECT_NE(rc, SNMP_RC_NOT_FOUND);
    EXPECT_EQ(find_request(session, bulk->request_id), nullptr);
    EXPECT_EQ(snmp_pending_count(), 0u);
    EXPECT_TRUE(wire.receive(100).empty());

    // Without a socket nothing is sent and nothing is watched.
    int socket = LOCKED(snmp_request_socket);
    // Just the global changes; the descriptor stays open and is put back below. The check in
    // between is an EXPECT, which goes on after a failure, so the line that restores the socket
    // still runs.
    LOCKED(snmp_request_socket = -1);
    Request plain = get();
    EXPECT_EQ(send_and_process_request(session, plain.get(), 0), SNMP_RC_NO_CONNECTION);
    LOCKED(snmp_request_socket = socket);
}

TEST_F(Manager, TheVersionFollowsTheEnginesRuleAndAnAnswerMustComeInTheSameVersion) {
    for (const char* proto : {"v1", "V1", "noauth", "HMACSHA"}) {
        sec_proto_p = proto;
        // What does not compare equal to v1 is expected to go out as SNMPv2c, HMACSHA included.
        // The session was made with SNMP_VERSION_2C throughout, so it is sec_proto_p that changes
        // the version here.
        long version = ustrcmp(proto, "v1") == 0 ? 0 : 1;
        Request r = get();
        // Right id and right address, with the version number alone swapped (1 - 0 = 1, 1 - 1 =
        // 0). If the engine took it, the value checked below would be "other version" instead of
        // "agent".
        send(wire.peer, response(r->request_id, kSysDescr, berOctets("other version"), 0, 1 - version));
        send(wire.peer, response(r->request_id, kSysDescr, berOctets("agent"), 0, version));
        EXPECT_EQ(send_and_process_request(session, r.get(), 0), 0) << proto;
        EXPECT_EQ(valueText(take(r.get())->varbinds[0].value), "agent");
        MessageRecord sent;
        Bytes out = wire.receive();
        // Decoded without the USM check, as the test looks at the header of what the engine sent
        // and not at its security.
        ASSERT_EQ(sent.decode(out, SNMP_BUFFER_NO_USM_CHECK), 0);
        EXPECT_EQ(sent.m.version, static_cast<uint32_t>(version)) << proto;
    }
}

// ---------------------------------------------------------------- SNMPv3 answers

const char kSha[] = "1.3.6.1.6.3.10.1.1.3";
const char kAgentEngine[] = "agent-engine-1";

// An SNMPv3 manager asking as "ops" (authNoPriv) an agent whose engine it
// knows; the engine also knows a second user, "other".
class ManagerV3 : public Manager {
protected:
    // Time stands still for the whole test, so the engine's idea of the agent's time stays equal
    // to the time that answerTo() writes.
    FixedClock clock;
    void SetUp() override {
        // The base goes first: it sets user_p to null, which would undo the user chosen further
        // down.
        Manager::SetUp();
        snmp_destroy_remote_engines();
        snmp_generator_reset_msgID();
        LOCKED(engine_roles = SNMP_ROLE_AUTHORITATIVE | SNMP_ROLE_NON_AUTHORITATIVE);
        LOCKED(engine_discovery = 1);
        addUsmUser("ops", kSha, "", "ops-password-1");
        // The engine has this user's key and can verify its signature, so a refusal of its answer
        // comes from the comparison with the request's user and not from a failed lookup.
        addUsmUser("other", kSha, "", "other-password-1");
        user_p = "ops";
        contextName_p = nullptr;
        snmp_secLevel = SNMP_SEC_LEVEL_AUTH;
        // The 3 and the 500 are the boots and time that answerTo() puts in its answers. Change
        // them together: an answer whose boots or time do not fit falls outside USM's time window
        // and is refused for that reason instead of the one under test.
        snmp_discovery_data agent = {&wire.peerAddress, static_cast<uint8_t>(strlen(kAgentEngine)),
                                     reinterpret_cast<const uint8_t*>(kAgentEngine), 1500, 3,
                                     static_cast<int32_t>(FixedClock::now()) - 500, 500};
        ASSERT_EQ(snmp_add_remote_engine(&agent), 0);
    }
    void TearDown() override {
        // 0 ends the known ids, so later tests draw theirs again.
        snmp_ids_for_tests(0);
        user_p = nullptr;
        LOCKED(engine_roles = 0);
        snmp_destroy_remote_engines();
        Manager::TearDown();
    }
    // The agent's answer to the request whose ids are known, as the case
    // shapes it.
    V3Outline answerTo(int32_t requestId, int32_t msgID, const char* value) {
        // Everything here agrees with the request and with the agent registered in SetUp. A case
        // changes one aspect of it, so a refusal can be put down to that aspect.
        V3Outline o;
        o.type = SNMP_PDU_RESPONSE;
        o.reportable = false;
        o.user = "ops";
        // The engine that signs and the engine whose context is asked are the same by default; the
        // cases set them apart to test each.
        o.engine = o.contextEngine = kAgentEngine;
        o.boots = 3;
        o.time = 500;
        o.msgID = msgID;
        o.requestId = requestId;
        o.value = value;
        return o;
    }
};

TEST_F(ManagerV3, AnAnswerNotMadeWithTheRequestsSecurityIsDroppedAndCounted) {
    struct Case {
        const char* name;
        std::function<void(V3Outline*)> forge;  // nullptr: no forged answer first
        // Without a genuine answer the exchange has to run to its time limit, which shows that the
        // forged one did not end the wait.
        bool genuineToo;
    } cases[] = {
        {"the agent's signed answer", nullptr, true},
        {"unsigned", [](V3Outline* o) { o->level = SNMP_SEC_LEVEL_NOAUTH; }, false},
        {"signed by another user the engine knows", [](V3Outline* o) { o->user = "other"; }, false},
        {"signed naming another engine",
         [](V3Outline* o) { o->engine = o->contextEngine = "stranger-engine"; }, false},
        {"for another context engine", [](V3Outline* o) { o->contextEngine = "stranger-engine"; }, false},
        {"in another context", [](V3Outline* o) { o->context = "admin"; }, false},
        {"unsigned, then the agent's signed answer", [](V3Outline* o) { o->level = SNMP_SEC_LEVEL_NOAUTH; }, true},
    };
    // Each case has ids of its own: 1000 for the request and 1001 for its message, then 2000 and
    // 2001, and so on. An answer left over from one case cannot match the next.
    int32_t first = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        snmp_reset_dropped_responses();
        snmp_mpd_reset_mpdStats();
        // Known ids: the request-id, then the msgID of the one message sent.
        snmp_ids_for_tests(first);
        Request r = get();
        ASSERT_EQ(r->request_id, first);
        if (c.forge) {
            // It has the right address, request-id and msgID, so the security it was made with is
            // all that tells it from the agent's answer.
            V3Outline forged = answerTo(first, first + 1, "SPOOFED-DESCR");
            c.forge(&forged);
            // The message is made from the changed outline, not altered afterwards, so a signed
            // case carries a signature that fits its changed fields.
            send(wire.peer, signedV3Message(forged));
        }
        if (c.genuineToo) send(wire.peer, signedV3Message(answerTo(first, first + 1, "agent")));
        int rc = send_and_process_request(session, r.get(), 0);
        MessageRecord sent;
        Bytes out = wire.receive();
        ASSERT_EQ(sent.decode(out, SNMP_BUFFER_NO_USM_CHECK), 0);
        // Makes sure that the answers queued beforehand carried the msgID really used; otherwise
        // they would be dropped for a wrong id and the case would prove nothing.
        ASSERT_EQ(sent.m.msgID, first + 1);
        EXPECT_EQ(sent.m.securityLevel, SNMP_SEC_LEVEL_AUTH);
        uint32_t forgedCount = c.forge ? 1 : 0;
        EXPECT_EQ(snmp_dropped_responses(), forgedCount);
        // A refused answer is counted twice over: among the dropped responses and as
        // snmpUnknownPDUHandlers in the message processing statistics.
        EXPECT_EQ(LOCKED(mpdStats_a[SNMP_MPD_UNKNOWN_PDU_HANDLERS]), forgedCount);
        EXPECT_EQ(snmp_pending_count(), 0u);
        if (c.genuineToo) {
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(valueText(take(r.get())->varbinds[0].value), "agent");
        } else {
            EXPECT_EQ(rc, SNMP_RC_NOT_FOUND);
            EXPECT_EQ(answer(r.get()), nullptr);
        }
        first += 1000;
    }
}

// ---------------------------------------------------------------- ids

TEST_F(ManagerV3, RequestIdsAndMsgIDsAreDrawnNotCounted) {
    // A second manager (a second session here) does not go on from where
    // the first one is.
    snmp_session* second = snmp_make_session("127.0.0.1", wire.peerAddress.u.ip.port, SNMP_VERSION_3);
    ASSERT_NE(second, nullptr);
    resp_timeout = 1;  // a new session sets 3
    Request a = get();
    Request b(snmp_build_request(second, SNMP_PDU_GET, 1));
    // Widened to 64 bits because adding 1 to the largest 31-bit id would overflow an int32_t.
    EXPECT_NE(int64_t{b->request_id}, int64_t{a->request_id} + 1);
    EXPECT_NE(b->request_id, a->request_id);
    // The request b is freed after its session, at the end of the test; a request holds its own
    // community and destination.
    close_session(second);
    // Every id is 31 bits, never 0, and they do not follow one another.
    std::set<int32_t> ids;
    int64_t previous = 0;
    int consecutive = 0;
    for (int i = 0; i < 64; i++) {
        Request r = get();
        EXPECT_GT(r->request_id, 0);
        // Counts the ids that are exactly one more than the id before.
        consecutive += r->request_id == previous + 1;
        previous = r->request_id;
        ids.insert(r->request_id);
    }
    // With ids spread evenly over 31 bits, 64 of them make 2016 pairs, so a repeat by chance comes
    // about once in a million runs.
    EXPECT_EQ(ids.size(), 64u);
    // One such neighbour may happen by chance; a counter would give 63 or more.
    EXPECT_LT(consecutive, 2);
    // The msgIDs of the messages sent likewise; and the tests' seam gives
    // known ones.
    std::vector<int32_t> msgIDs;
    // 0 draws the ids and 7000 fixes them, to 7000 for the request and 7001 for its message. The
    // last 0 checks that drawing resumes afterwards and does not go on to 7002.
    for (int32_t fixed : {0, 0, 7000, 0}) {
        snmp_ids_for_tests(fixed);
        Request r = get();
        // Nothing answers, so each round waits out its second; the message that went out is what
        // matters.
        EXPECT_EQ(send_and_process_request(session, r.get(), 0), SNMP_RC_NOT_FOUND);
        MessageRecord sent;
        Bytes out = wire.receive();
        ASSERT_EQ(sent.decode(out, SNMP_BUFFER_NO_USM_CHECK), 0);
        EXPECT_GT(sent.m.msgID, 0);
        if (fixed != 0) {
            EXPECT_EQ(r->request_id, fixed);
            EXPECT_EQ(sent.m.msgID, fixed + 1);
        }
        msgIDs.push_back(sent.m.msgID);
    }
    // The step from the second to the third is left out, because the third msgID is the fixed one.
    EXPECT_NE(int64_t{msgIDs[1]}, int64_t{msgIDs[0]} + 1);
    EXPECT_NE(int64_t{msgIDs[3]}, int64_t{msgIDs[2]} + 1);
}

TEST(ManagerSessions, SessionsTakeEveryPortAndRefuseWhatCannotBeOne) {
    struct Case {
        const char* host;
        // Wider than a port so that values out of range can be passed. Cut to 16 bits, 65536 would
        // become 0 and -1 would become 65535, so the range has to be checked before the number is
        // narrowed.
        long port;
        int version;
        bool made;
        // The number the message will carry, 0, 1 or 3; it has no meaning in the rows where no
        // session is made.
        uint32_t madeVersion;
    } cases[] = {
        {"127.0.0.1", 161, SNMP_VERSION_1, true, 0},   {"127.0.0.1", 40000, SNMP_VERSION_2C, true, 1},
        {"127.0.0.1", 65535, SNMP_VERSION_3, true, 3}, {"127.0.0.1", 2, 2, true, 0},  // illegal version: SNMPv1
        {"localhost", 162, SNMP_VERSION_1, true, 0},   {"127.0.0.1", 0, 0, false, 0},
        {"127.0.0.1", 65536, 0, false, 0},             {"127.0.0.1", -1, 0, false, 0},
        {nullptr, 161, 0, false, 0},                   {"", 161, 0, false, 0},
    };
    for (const Case& c : cases) {
        // A value other than 3, so that the check below sees the session set it.
        resp_timeout = 6;
        snmp_session* s = snmp_make_session(c.host, c.port, c.version);
        EXPECT_EQ(s != nullptr, c.made) << (c.host != nullptr ? c.host : "(null)") << " " << c.port;
        if (s == nullptr) continue;
        EXPECT_EQ(s->destination->u.ip.port, static_cast<uint16_t>(c.port));
        EXPECT_EQ(s->version, c.madeVersion);
        EXPECT_STREQ(s->community, "public");
        EXPECT_EQ(resp_timeout, 3);
        const uint8_t loopbackAddress[4] = {127, 0, 0, 1};
        EXPECT_EQ(find_session(loopbackAddress, static_cast<uint16_t>(c.port)), s);
        close_session(s);
    }
    resp_timeout = 6;
}

TEST(ManagerSessions, NodesAreFoundNewestFirstAndClosingASessionRetiresItsPendingRequests) {
    snmp_session* s = snmp_make_session("127.0.0.1", 161, SNMP_VERSION_1);
    ASSERT_NE(s, nullptr);
    Request older(snmp_build_request(s, SNMP_PDU_GET, 1));
    Request newer(snmp_build_request(s, SNMP_PDU_GET, 1));
    // Two requests are given the same id on purpose, to show which node a lookup finds.
    newer->request_id = older->request_id;
    snmp_add_session_request(s, older.get());
    snmp_add_session_request(s, newer.get());
    EXPECT_EQ(find_request(s, older->request_id)->request, newer.get());
    // Removes one node, the newest with that id; the older one then comes into view again.
    EXPECT_EQ(remove_request(s, older->request_id), 0);
    EXPECT_EQ(find_request(s, older->request_id)->request, older.get());
    EXPECT_EQ(find_request(nullptr, 1), nullptr);
    EXPECT_EQ(remove_request(nullptr, 1), SNMP_RC_NOT_FOUND);

    ASSERT_EQ(snmp_add_pending_request(s, older.get()), 0);
    snmp_session* found = nullptr;
    snmp_request* request = nullptr;
    EXPECT_EQ(find_pending_request(older->request_id, &found, &request, 0), 0);
    EXPECT_EQ(found, s);
    EXPECT_EQ(request, older.get());
    // The id differs in one bit and is unknown. The pending table answers SNMP_RC_NOK here,
    // whereas remove_request answers SNMP_RC_NOT_FOUND.
    EXPECT_EQ(find_pending_request(older->request_id ^ 0x100, &found, &request, 0), SNMP_RC_NOK);
    // Closed while the older request is still on the session's list and still pending. Closing
    // takes it out of both, but the records belong to the two Request objects, which free them
    // after this.
    EXPECT_EQ(close_session(s), 0);
    EXPECT_EQ(snmp_pending_count(), 0u);
}

TEST(ManagerStart, InitialisesOnceAndOpensTheSocketsAgainAfterTerminate) {
    std::string out;
    // Each number returned names the step that failed, and 0 means that all of them passed.
    EXPECT_EQ(inChild([] {
                  host_p = "127.0.0.1";
                  community_p = "public";
                  if (snmp_init(1, 0) != 0 || LOCKED(snmp_request_socket) < 0) return 1;
                  int first = LOCKED(snmp_request_socket);
                  // A second call must keep the open socket; a new descriptor would mean that it
                  // had been opened again.
                  if (snmp_init(1, 0) != 0 || LOCKED(snmp_request_socket) != first) return 2;
                  snmp_terminate();
                  if (LOCKED(snmp_request_socket) != -1) return 3;
                  snmp_session* s = snmp_make_session("127.0.0.1", 9, SNMP_VERSION_1);
                  snmp_request* r = snmp_build_request(s, SNMP_PDU_GET, 1);
                  snmp_set_get_varBind_string(r, kSysDescr, 0);
                  // After terminate there is no socket, so the exchange is refused at once rather
                  // than waiting for an answer.
                  if (send_and_process_request(s, r, 0) != SNMP_RC_NO_CONNECTION) return 4;
                  // Opened again, configured only once: the boot count stays.
                  if (snmp_init(1, 0) != 0 || LOCKED(snmp_request_socket) < 0 || LOCKED(engine_boots) != 1) return 5;
                  snmp_free_snmp_request(r);
                  close_session(s);
                  return 0;
              }, &out),
              0)
        << out;
}

// ---------------------------------------------------------------- walks

TEST(WalkCheck, EachStepGoesOnOnlyInsideTheSubtreeAndForward) {
    const char* base = "1.3.6.1.2.1.2.2";
    const char* requested = "1.3.6.1.2.1.2.2.1.2.3";
    struct Case {
        const char* received;
        uint8_t valueTag;
        int32_t status;
        int rc;
    } cases[] = {
        {"1.3.6.1.2.1.2.2.1.3.1", ASN_INTEGER, 0, 0},
        {"1.3.6.1.2.1.3.1.1", ASN_INTEGER, 0, SNMP_RC_NOT_FOUND},      // left the subtree
        {"1.3.6.1.2.1.2.2.1.2.3", ASN_INTEGER, 0, SNMP_RC_NOT_FOUND},  // did not advance
        {"1.3.6.1.2.1.2.2.1.2.2", ASN_INTEGER, 0, SNMP_RC_NOT_FOUND},  // went back
        {"1.3.6.1.2.1.2.2.1.3.1", ASN_END_OF_MIB_VIEW, 0, SNMP_RC_NOT_FOUND},
        {"1.3.6.1.2.1.2.2.1.3.1", ASN_NO_SUCH_INSTANCE, 0, SNMP_RC_NOT_FOUND},
        {"1.3.6.1.2.1.2.2.1.3.1", ASN_NO_SUCH_OBJECT, 0, SNMP_RC_NOT_FOUND},
        {"1.3.6.1.2.1.2.2.1.2.3", ASN_NULL, SNMP_ERR_NOSUCHNAME, SNMP_RC_NOT_FOUND},
        {"1.3.6.1.2.1.2.2.1.3.1", ASN_INTEGER, SNMP_ERR_GENERR, SNMP_RC_NOK},
        {nullptr, ASN_INTEGER, 0, SNMP_RC_NOT_FOUND},
    };
    Container b(snmp_create_oid_container(base));
    Container asked(snmp_create_oid_container(requested));
    for (const Case& c : cases) {
        Container got(c.received != nullptr ? snmp_create_oid_container(c.received) : nullptr);
        int32_t one = 1;
        // An integer needs data; the exceptions and NULL are built from their tag alone.
        Container value(c.valueTag == ASN_INTEGER ? snmp_create_value_container(&one, sizeof one, ASN_INTEGER, 0)
                                                  : snmp_create_value_container(nullptr, 0, c.valueTag, 0));
        // Forward means later in OID order: after ...2.2.1.2.3, ...2.2.1.3.1 is an advance since 3
        // follows 2 in the tenth place, while ...2.2.1.2.2 goes back. The genErr row is inside and
        // forward too, yet fails on its status.
        EXPECT_EQ(match_oid_prefix(b.get(), asked.get(), got.get(), value.get(), c.status), c.rc)
            << (c.received != nullptr ? c.received : "(none)") << " " << static_cast<int>(c.valueTag);
    }
    EXPECT_EQ(match_oid_prefix(nullptr, asked.get(), asked.get(), nullptr, 0), SNMP_RC_NOT_FOUND);
}

// A walk over a column of rows 1 to n (their values "row<i>"), then the
// script's ending.
Script column(int n, std::function<Answer(const std::string& asked)> ending) {
    return [n, ending](const std::string& asked) {
        std::string prefix = std::string(kIfDescr) + ".";
        // The row asked after is the number behind the column's OID. The bare column, with which a
        // walk begins, has no such number and counts as row 0, so the answer is row 1. With n = 3,
        // asking after row 2 gives row 3, and asking after row 3 runs the ending.
        int row = asked.compare(0, prefix.size(), prefix) == 0 ? std::stoi(asked.substr(prefix.size())) : 0;
        if (row < n) return Answer{prefix + std::to_string(row + 1), berOctets("row" + std::to_string(row + 1))};
        return ending(asked);
    };
}

TEST_F(Manager, AWalkEndsAtTheSubtreesEndAtAnExceptionOnAnErrorAndAtAnAgentThatDoesNotAdvance) {
    struct Case {
        const char* name;
        Script script;
        // Rows received before the end. They are handed over even when the walk ends with an error
        // or in silence.
        size_t rows;
        // An agent that does not advance is reported as SNMP_RC_INVALID_OID, so the caller can
        // tell a broken table from one that has ended.
        int rc;
        // Kept in the session apart from rc: a walk ended by noSuchName returns 0, and the status
        // still shows how it ended.
        int32_t status;
    } cases[] = {
        {"the next column", column(3, [](const std::string&) { return Answer{"1.3.6.1.2.1.2.2.1.3.1", berInt(24)}; }),
         3, 0, 0},
        {"endOfMibView", column(2, [](const std::string& a) { return Answer{a, exception(ASN_END_OF_MIB_VIEW)}; }), 2,
         0, 0},
        {"noSuchInstance", column(2, [](const std::string& a) { return Answer{a + ".1", exception(ASN_NO_SUCH_INSTANCE)}; }),
         2, 0, 0},
        {"noSuchName", column(1, [](const std::string& a) { return Answer{a, berNull(), SNMP_ERR_NOSUCHNAME}; }), 1, 0,
         SNMP_ERR_NOSUCHNAME},
        {"genErr", column(1, [](const std::string& a) { return Answer{a, berNull(), SNMP_ERR_GENERR}; }), 1,
         SNMP_RC_NOK, SNMP_ERR_GENERR},
        {"the same OID again", column(2, [](const std::string& a) { return Answer{a, berOctets("again")}; }), 2,
         SNMP_RC_INVALID_OID, 0},
        {"an OID before", column(2, [](const std::string&) { return Answer{std::string(kIfDescr) + ".1", berOctets("x")}; }),
         2, SNMP_RC_INVALID_OID, 0},
        {"silence", column(2, [](const std::string&) { return Answer{"", {}, 0, true}; }), 2, SNMP_RC_NOT_FOUND, 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one case, so that each case has its own script and its own count of requests.
        ScriptedAgent agent(wire.peer, c.script);
        Request r = get(SNMP_PDU_GETNEXT, kIfDescr);
        // Not a result of the engine, so a walk that does not set rc shows up.
        int rc = 99;
        snmp_request_node* list = snmp_walk_table_synch(session, r.get(), &rc);
        std::vector<std::string> rows;
        // The texts are copied out before the list is freed.
        for (snmp_request_node* n = list; n != nullptr; n = n->next) rows.push_back(valueText(n->response->varbinds[0].value));
        snmp_free_request_list(list);
        EXPECT_EQ(rc, c.rc);
        ASSERT_EQ(rows.size(), c.rows);
        for (size_t i = 0; i < rows.size(); i++) EXPECT_EQ(rows[i], "row" + std::to_string(i + 1));
        EXPECT_EQ(session->walk_error_status, c.status);
        EXPECT_EQ(session->walk_state, 0);
        EXPECT_EQ(session->requests, nullptr);
        EXPECT_EQ(snmp_pending_count(), 0u);
        EXPECT_LE(agent.requests(), static_cast<int>(c.rows) + 1);  // one request per step, no more
    }
}

// An agent whose table never ends cannot hold a walk, or the memory of its
// rows, for ever: the walk stops after snmp_walk_max_rows rows or at its time
// bound (with a wait limit of 1 s: 3 s, 10 ms more a row, at most 15 s of
// the clock its answers move on), and keeps nothing; one that keeps
// answering a table gets it whole, however long that takes.
TEST_F(Manager, AWalkStopsAtItsBoundsAndKeepsNothing) {
    struct Case {
        const char* name;
        uint32_t maxRows;
        int rows;                     // the table's rows, or 1 << 30 for endless
        // The four cases work out as follows. At 5 ms an answer the row allowance of 10 ms outruns
        // the time spent, so the 15 s ceiling ends the walk, near 3000 answers. With 2k ms for
        // answer k, 60 answers take about 3.66 s against 3.6 s allowed. The 600 rows take 3.6 s,
        // more than the first 3 s but well under the 9 s allowed.
        long (*stepMs)(long answer);  // how far each answer moves the clock on
        int rc;
    } cases[] = {{"rows", 50, 1 << 30, [](long) { return 0L; }, SNMP_RC_EXCEEDED_LIMITS},
                 {"time: never ending", 100000000, 1 << 30, [](long) { return 5L; }, SNMP_RC_TIMEOUT},
                 {"time: ever more slowly", 100000000, 1 << 30, [](long k) { return 2 * k; }, SNMP_RC_TIMEOUT},
                 {"600 rows at 6 ms each", 100000000, 600, [](long) { return 6L; }, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        snmp_walk_max_rows = c.maxRows;
        // Declared before the agent and so destroyed after it: the agent's script moves this clock
        // on with its answers.
        MovedClock clock;
        ScriptedAgent agent(wire.peer, MovedClock::pacing(column(c.rows, [](const std::string&) {
                                                              return Answer{"1.3.6.1.2.1.3.1", berInt(1)};
                                                          }),
                                                          c.stepMs));
        Request r = get(SNMP_PDU_GETNEXT, kIfDescr);
        int rc = 99;
        snmp_request_node* list = snmp_walk_table_synch(session, r.get(), &rc);
        EXPECT_EQ(rc, c.rc);
        size_t rows = 0;
        for (snmp_request_node* n = list; n != nullptr; n = n->next) rows++;
        // A walk stopped at a bound hands over no rows at all, unlike one ended by an agent's
        // error, which keeps those it had.
        EXPECT_EQ(rows, c.rc == 0 ? 600u : 0u);
        snmp_free_request_list(list);
        EXPECT_EQ(session->walk_state, 0);
        EXPECT_EQ(session->requests, nullptr);
        EXPECT_EQ(snmp_pending_count(), 0u);
        if (c.rc == SNMP_RC_EXCEEDED_LIMITS) {
            // Fifty rows are within the limit; the answer to request 51 brings one too many.
            EXPECT_EQ(agent.requests(), 51);
        }
    }
    // The limit is a global, so the default is put back for other tests.
    snmp_walk_max_rows = SNMP_WALK_DEFAULT_MAX_ROWS;
    EXPECT_EQ(snmp_max_rows_setting(nullptr), 10000u);
    // Empty, zero, negative, with text behind the number, or too large for 32 bits: each falls
    // back to the default instead of being cut or read in part.
    for (const char* bad : {"", "0", "-5", "12x", "99999999999"}) EXPECT_EQ(snmp_max_rows_setting(bad), 10000u) << bad;
    EXPECT_EQ(snmp_max_rows_setting("25"), 25u);
}

// A walk that hands its rows on holds one step at a time, however long the
// table (and however slowly a busy machine runs its exchanges: the clock
// moves nothing between answers).
TEST_F(Manager, AWalkHandsEachRowOnAsItComesAndHoldsOneStep) {
    MovedClock clock;
    ScriptedAgent agent(wire.peer, MovedClock::pacing(column(200, [](const std::string&) {
                                                          return Answer{"1.3.6.1.2.1.3.1", berInt(1)};
                                                      }),
                                                      [](long) { return 0L; }));
    struct Seen {
        snmp_session* session;
        std::vector<std::string> rows;
        // The most nodes seen on the session's list during one callback; a walk that kept its
        // steps would reach 200.
        size_t mostNodes = 0;
    } seen = {session, {}, 0};
    Request r = get(SNMP_PDU_GETNEXT, kIfDescr);
    int rc = snmp_walk_table(
        session, r.get(),
        [](const snmp_request* response, void* data) {
            Seen* s = static_cast<Seen*>(data);
            s->rows.push_back(valueText(response->varbinds[0].value));
            size_t nodes = 0;
            for (snmp_request_node* n = s->session->requests; n != nullptr; n = n->next) nodes++;
            if (nodes > s->mostNodes) s->mostNodes = nodes;
            // 0 lets the walk go on to the next row.
            return 0;
        },
        &seen);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(seen.rows.size(), 200u);
    EXPECT_EQ(seen.rows[199], "row200");
    EXPECT_LE(seen.mostNodes, 1u);
    EXPECT_EQ(session->requests, nullptr);
    EXPECT_EQ(snmp_pending_count(), 0u);
}

TEST_F(Manager, AfterAWalkThePlainExchangesOfTheSessionAreNoWalkSteps) {
    {
        // The block ends the agent before the plain exchange below, in which the test itself
        // answers on the same socket.
        ScriptedAgent agent(wire.peer, column(1, [](const std::string&) { return Answer{"1.3.6.1.2.1.3", berInt(1)}; }));
        Request r = get(SNMP_PDU_GETNEXT, kIfDescr);
        int rc = 99;
        snmp_free_request_list(snmp_walk_table_synch(session, r.get(), &rc));
        ASSERT_EQ(rc, 0);
    }
    // The answer leaves the subtree of the walk that was: it is still an answer.
    Request r = get();
    // Answers with an OID other than the one asked for, and outside the walked column. If the
    // session still held the walk's state, this would be judged as a step and end as not found.
    send(wire.peer, response(r->request_id, "1.3.6.1.2.1.3.1", berInt(1)));
    EXPECT_EQ(send_and_process_request(session, r.get(), 2), 0);
    EXPECT_NE(answer(r.get()), nullptr);
    // Removes the node and frees the record at once, so nothing is left on the session when it is
    // closed.
    take(r.get());
}

}  // namespace
