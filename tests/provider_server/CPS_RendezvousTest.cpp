// The two rendezvous of the socket layer on their own: only the answer to
// the request awaited, from its connection, while it waits, reaches the
// asking thread; an ended wait gets nothing (data) or -2 (task).
#include <gtest/gtest.h>

#include <string>

#include "foundation/Parser.h"
#include "provider_server/CPCDataResponseXMLHandler.h"
#include "provider_server/CPS_DataRendezvous.h"
#include "provider_server/CPS_TaskRendezvous.h"
#include "provider_server/WaitClock.h"

namespace {

CPCDataResponseXMLHandler* response(const std::string& text) {
    CPCDataResponseXMLHandler* handler = new CPCDataResponseXMLHandler();
    std::string line = text;
    Parser parser(handler);
    parser.parse(&line[0]);
    return handler;
}

CPCDataResponseXMLHandler* dataAnswer(int id) {
    return response("<dataResponse id=\"" + std::to_string(id) + "\"><attrGroup name=\"G\"/></dataResponse>");
}

// A deadline already passed: await returns what has come, without waiting.
struct timespec past() { return WaitClock::after(0); }

TEST(CPS_DataRendezvousTest, OnlyTheAwaitedAnswerWhileItWaitsReachesTheAsker) {
    struct Case {
        const char* what;
        bool asked;    // expect(7) before the answer
        int answerId;  // -1: no answer
        bool cancelled;
        bool ended;    // endWaiting before the answer
        bool reaches;
    };
    const Case cases[] = {
        {"the awaited answer", true, 7, false, false, true},
        {"another id", true, 8, false, false, false},
        {"nothing asked", false, 7, false, false, false},
        {"the request was not sent", true, 7, true, false, false},
        {"the wait was ended", true, 7, false, true, false},
        {"no answer", true, -1, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPS_DataRendezvous rendezvous;
        rendezvous.enter();
        if (c.asked) rendezvous.expect(7);
        if (c.cancelled) rendezvous.cancel();
        if (c.ended) rendezvous.endWaiting();
        if (c.answerId >= 0) rendezvous.answer(dataAnswer(c.answerId), 3);
        CPCDataResponseXMLHandler* got = rendezvous.await(past());
        EXPECT_EQ(got != nullptr, c.reaches);
        if (got != nullptr) {
            EXPECT_EQ(got->getId(), 7);
        }
        delete got;
        rendezvous.leave();
    }
}

TEST(CPS_DataRendezvousTest, ALateAnswerNeverBecomesTheNextRequests) {
    CPS_DataRendezvous rendezvous;
    rendezvous.enter();
    rendezvous.expect(1);
    EXPECT_EQ(rendezvous.await(past()), nullptr);
    rendezvous.leave();
    rendezvous.answer(dataAnswer(1), 3);  // after its collection ended
    rendezvous.enter();
    rendezvous.expect(2);
    rendezvous.answer(dataAnswer(1), 3);  // still the old one
    EXPECT_EQ(rendezvous.await(past()), nullptr);
    rendezvous.leave();
}

TEST(CPS_TaskRendezvousTest, TheTaskAnswerComesOnlyFromItsConnection) {
    CPCDataResponseXMLHandler* answer = response("<taskResponse id=\"5\" rc=\"4\"/>");
    struct Case {
        const char* what;
        unsigned from;  // the connection the answer comes on
        int id;
        bool endFirst;
        int result;
    };
    const Case cases[] = {
        {"its answer", 9, 5, false, answer->getTaskRC()},
        {"another connection", 8, 5, false, -2},
        {"another id", 9, 6, false, -2},
        {"its connection closed", 9, 5, true, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPS_TaskRendezvous rendezvous;
        if (!rendezvous.enter()) FAIL() << "the gate was refused";
        rendezvous.expect(c.id, 9);
        if (c.endFirst) rendezvous.endFor(9);
        rendezvous.deliver(c.from, *answer);
        EXPECT_EQ(rendezvous.await(0), c.result);
        rendezvous.leave();
    }
    delete answer;
}

}  // namespace
