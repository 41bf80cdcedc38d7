/*
 * Exercises an array of untyped pointers that grows as it fills, and a chain of objects linked
 * through a base class, each with its own cursor type. The array tests store addresses inside one
 * static array, so an element is known by its index there and contents() can turn a walk back into
 * plain numbers. The chain tests derive a named element from the link class, link it by hand and
 * read the names back through walk().
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/List.h"
#include "foundation/ListElement.h"

namespace {

int slots[40];

// The subtraction turns a stored address back into its index, so the list may hold only pointers
// into slots.
std::vector<int> contents(const List& list) {
    std::vector<int> out;
    ListIterator it = list.iterator();
    while (it.hasNext()) out.push_back((int)(static_cast<const int*>(it.next()) - slots));
    return out;
}

TEST(ListTest, AddInsertAndRemoveKeepTheOrder) {
    List list;
    EXPECT_EQ(list.getCount(), 0);
    for (int i = 0; i < 25; i++) list.add(&slots[i]);  // grows past 10 and 20
    EXPECT_EQ(list.getCount(), 25);
    EXPECT_EQ(list.get(24), &slots[24]);

    // From 25 elements the first two inserts bring the count to 27, so index 27 is exactly the
    // end, and 100 lies past the 28 then held.
    list.insert(0, &slots[30]);
    list.insert(5, &slots[31]);
    list.insert(27, &slots[32]);   // at the count: appends
    list.insert(100, &slots[33]);  // beyond: appends
    list.insert(-1, &slots[34]);   // ignored
    EXPECT_EQ(list.getCount(), 29);
    std::vector<int> expected = {30, 0, 1, 2, 3, 31};
    for (int i = 4; i < 25; i++) expected.push_back(i);
    expected.push_back(32);
    expected.push_back(33);
    EXPECT_EQ(contents(list), expected);

    // Index 5 goes first, because removing index 0 would move slots[31] down to index 4.
    EXPECT_EQ(list.remove(5), &slots[31]);
    EXPECT_EQ(list.remove(0), &slots[30]);
    EXPECT_EQ(list.remove(list.getCount()), nullptr);
    EXPECT_EQ(list.remove(-1), nullptr);
    EXPECT_EQ(list.getCount(), 27);
    EXPECT_EQ(list.get(0), &slots[0]);
    EXPECT_EQ(list.get(26), &slots[33]);
}

TEST(ListTest, PeekPopAndClear) {
    List list;
    EXPECT_EQ(list.peek(), nullptr);
    EXPECT_EQ(list.pop(), nullptr);
    list.add(&slots[1]);
    list.add(&slots[2]);
    EXPECT_EQ(list.peek(), &slots[2]);
    EXPECT_EQ(list.pop(), &slots[2]);
    EXPECT_EQ(list.getCount(), 1);
    list.clear();
    EXPECT_EQ(list.getCount(), 0);
    EXPECT_EQ(list.pop(), nullptr);
    list.add(&slots[3]);  // the kept array is used again
    EXPECT_EQ(contents(list), std::vector<int>{3});
}

// Room made ahead keeps what the list holds, and a smaller request changes
// nothing; elements added after it (past the room too) keep their order.
TEST(ListTest, ReserveKeepsTheElements) {
    List list;
    EXPECT_TRUE(list.reserve(0));
    list.add(&slots[1]);
    list.add(&slots[2]);
    EXPECT_TRUE(list.reserve(3));
    EXPECT_TRUE(list.reserve(1));
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(contents(list), (std::vector<int>{1, 2}));
    for (int i = 3; i < 8; i++) list.add(&slots[i]);
    EXPECT_EQ(contents(list), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
}

TEST(ListTest, IteratorSeesTheCurrentCount) {
    List list;
    list.add(&slots[0]);
    ListIterator it = list.iterator();
    EXPECT_EQ(it.next(), &slots[0]);
    EXPECT_FALSE(it.hasNext());
    // The iterator is already at the end; it must notice this element although it was created
    // before the add.
    list.add(&slots[1]);
    ASSERT_TRUE(it.hasNext());
    EXPECT_EQ(it.next(), &slots[1]);
    EXPECT_EQ(it.next(), nullptr);
}

struct Named : ListElement {
    explicit Named(const char* n) : name(n) {}
    std::string name;
};

// The cursor comes by value, so moving it leaves the caller's alone. setToFirst() returns to the
// element the cursor was built on, not to the head of the chain: from b the names are b, c. The
// cast is unchecked, so the chain may hold only Named elements.
std::vector<std::string> walk(ListCursor cursor) {
    std::vector<std::string> names;
    cursor.setToFirst();
    while (cursor.hasMoreElements()) {
        names.push_back(static_cast<Named*>(cursor.getCurrentElement())->name);
        cursor.setToNext();
    }
    return names;
}

TEST(ListElementTest, LinksAreSetOneSideAtATime) {
    Named a("a"), b("b"), c("c");
    EXPECT_EQ(a.getNextElement(), nullptr);
    EXPECT_EQ(a.getPrevElement(), nullptr);
    a.setNextElement(&b);
    b.setNextElement(&c);
    EXPECT_EQ(b.getPrevElement(), nullptr) << "the other side is not linked back";
    c.setPrevElement(&b);
    EXPECT_EQ(c.getPrevElement(), &b);
    EXPECT_EQ(walk(ListCursor(&a)), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(walk(ListCursor(&b)), (std::vector<std::string>{"b", "c"}));
}

TEST(ListElementTest, CursorStaysAtTheEnd) {
    ListCursor empty(nullptr);
    EXPECT_FALSE(empty.hasMoreElements());
    empty.setToNext();
    EXPECT_EQ(empty.getCurrentElement(), nullptr);

    Named a("a");
    ListCursor one(&a);
    EXPECT_EQ(one.getCurrentElement(), &a);
    one.setToNext();
    one.setToNext();
    EXPECT_FALSE(one.hasMoreElements());
    one.setToFirst();
    EXPECT_EQ(one.getCurrentElement(), &a);
}

TEST(ListElementTest, ElementsAreDeletedThroughTheBase) {
    ListElement* head = new Named("x");
    head->setNextElement(new Named("y"));
    while (head != nullptr) {  // how owners free a chain; leaks show under the sanitizer build
        // The link lives in the element about to be deleted, so it is read first.
        ListElement* next = head->getNextElement();
        delete head;
        head = next;
    }
}

}  // namespace
