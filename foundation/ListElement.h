// ListElement and ListCursor: the intrusive doubly linked chain.
//
// ListElement is the base of every record kept in a chain (metrics, rows,
// values, query classes, return-code rows). The node carries its own links so
// that a record sits in its chain without a separate allocation. The links are
// plain pointers that the owner sets: setting one side never links the other
// back, and the destructor leaves the neighbours alone. A chain's owner keeps
// its head (and its tail where it appends), links forward with
// setNextElement, unlinks, and deletes the elements through the virtual
// destructor.
//
// ListCursor walks a chain from the head it was made with and never owns
// elements. Owners hand out cursors by value, made from the chain's head at
// the time of the call.
//
// Every operation emits the standard entry and exit trace events (but the one
// untraced read, for walks made while they are off).
//
// Tests: tests/foundation/ListTest.cpp.
#pragma once

class ListElement {
public:
    // Both links null.
    ListElement();
    // Does nothing to the neighbours.
    virtual ~ListElement();

    ListElement* getNextElement();
    ListElement* getPrevElement();
    // getPrevElement without the trace events, for a walk that runs only
    // while this unit's trace is off (results/ExpressionProgram.h).
    ListElement* getPrevElementUntraced() const { return prev_; }
    // Set one link; the other side is not linked back.
    void setNextElement(ListElement* element);
    void setPrevElement(ListElement* element);

private:
    ListElement* next_;
    ListElement* prev_;
};

// Loop form: setToFirst(); while (hasMoreElements()) { getCurrentElement(); setToNext(); }
class ListCursor {
public:
    // Starts at first; a null first gives an empty cursor.
    explicit ListCursor(ListElement* first);
    virtual ~ListCursor();

    void setToFirst();
    // Moves to the next element; stays at the end once there.
    void setToNext();
    // Whether there is a current element.
    bool hasMoreElements();
    // The current element, null past the end; borrowed from the chain.
    ListElement* getCurrentElement();

private:
    ListElement* first_;
    ListElement* current_;
};
