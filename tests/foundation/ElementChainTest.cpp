// The chain helpers and the owning chain: order, links, ownership through
// moves, and that every element is deleted once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "foundation/ElementChain.h"

namespace {

// An element that counts the live ones and carries a name.
class Named : public ListElement {
public:
    explicit Named(char name) : name(name) { live++; }
    ~Named() override { live--; }
    char name;
    static int live;
};
// Shared by all the tests, which check absolute counts, so each test has to bring it back to 0.
int Named::live = 0;

// Follows only the next links; backward follows only the previous ones, so a link broken in one
// direction shows up.
template <typename Chain>
std::string forward(const Chain& chain) {
    std::string text;
    for (Named* e = chain.first(); e != nullptr; e = Chain::next(e)) text += e->name;
    return text;
}

template <typename Chain>
std::string backward(const Chain& chain) {
    std::string text;
    for (Named* e = chain.last(); e != nullptr; e = static_cast<Named*>(e->getPrevElement())) text += e->name;
    return text;
}

TEST(ElementChainTest, DeleteChainFreesEveryElementAndEmptiesBothEnds) {
    Named* first = nullptr;
    Named* last = nullptr;
    // These helpers work on two bare pointers with no owner, so nothing but deleteChain frees the
    // elements.
    for (char c : std::string("abc")) appendToChain(first, last, new Named(c));
    EXPECT_EQ(Named::live, 3);
    deleteChain(first, last);
    EXPECT_EQ(Named::live, 0);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(last, nullptr);
}

// The steps share one chain and each starts from what the one before left, so their order matters:
// b, bc, abc, ac, a, empty, d.
TEST(ElementChainTest, OwnedChainKeepsOrderAndLinksBothWays) {
    struct Step {
        const char* what;
        void (*apply)(OwnedChain<Named>&);
        const char* order;
    };
    const Step steps[] = {
        {"append", [](OwnedChain<Named>& c) { c.append(new Named('b')); }, "b"},
        {"append again", [](OwnedChain<Named>& c) { c.append(new Named('c')); }, "bc"},
        {"prepend", [](OwnedChain<Named>& c) { c.prepend(new Named('a')); }, "abc"},
        {"remove the middle", [](OwnedChain<Named>& c) { c.remove(OwnedChain<Named>::next(c.first())); }, "ac"},
        {"remove the last", [](OwnedChain<Named>& c) { c.remove(c.last()); }, "a"},
        {"remove the only one", [](OwnedChain<Named>& c) { c.remove(c.first()); }, ""},
        {"append to an emptied chain", [](OwnedChain<Named>& c) { c.append(new Named('d')); }, "d"},
    };
    OwnedChain<Named> chain;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.apply(chain);
        std::string order = step.order;
        EXPECT_EQ(forward(chain), order);
        // For "abc" the backward walk has to give "cba".
        EXPECT_EQ(backward(chain), std::string(order.rbegin(), order.rend()));
        EXPECT_EQ(chain.count(), (int)order.size());
        EXPECT_EQ(chain.empty(), order.empty());
        // Shows that remove deletes the element and does not merely unlink it.
        EXPECT_EQ(Named::live, (int)order.size());
    }
    chain.clear();
    EXPECT_EQ(Named::live, 0);
}

TEST(ElementChainTest, AnUnlinkedElementIsTheCallersAndKeepsNoLinks) {
    std::unique_ptr<Named> taken;
    {
        OwnedChain<Named> chain;
        for (char c : std::string("xyz")) chain.append(new Named(c));
        // Takes y from the middle, so x and z must be joined to each other; the unique_ptr is now
        // its owner.
        taken.reset(chain.unlink(OwnedChain<Named>::next(chain.first())));
        EXPECT_EQ(taken->getNextElement(), nullptr);
        EXPECT_EQ(taken->getPrevElement(), nullptr);
        EXPECT_EQ(forward(chain), "xz");
        EXPECT_EQ(chain.unlink(nullptr), nullptr);
    }
    // The chain's destructor has deleted x and z, leaving y. Had the chain kept y, the count would
    // be 0 and the reset below would delete it a second time.
    EXPECT_EQ(Named::live, 1);
    taken.reset();
    EXPECT_EQ(Named::live, 0);
}

TEST(ElementChainTest, AMoveHandsTheElementsOverOnce) {
    {
        OwnedChain<Named> a;
        a.append(new Named('p'));
        a.append(new Named('q'));
        OwnedChain<Named> b(std::move(a));
        // Reading a after the move is deliberate: a moved-from chain has to be empty, or its
        // destructor would delete p and q again.
        EXPECT_TRUE(a.empty());
        EXPECT_EQ(a.count(), 0);
        EXPECT_EQ(forward(b), "pq");
        OwnedChain<Named> c;
        c.append(new Named('r'));
        c = std::move(b);  // c's own element goes
        // Three were alive before the assignment; r is deleted, p and q remain.
        EXPECT_EQ(Named::live, 2);
        EXPECT_EQ(forward(c), "pq");
        EXPECT_TRUE(b.empty());
    }
    // Only c still held elements at the end of the scope; a second delete by a or b would take the
    // count below 0.
    EXPECT_EQ(Named::live, 0);
}

}  // namespace
